#include "url/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::url {
namespace {

using namespace std::string_view_literals;

struct Valid {
  std::string_view input;
  std::string_view href;
};

struct Invalid {
  std::string_view input;
  std::string_view message;  // empty: any message
};

// Each valid input must give the href, and the href must parse to itself.
void expect_valid(const std::vector<Valid>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto href = url::parse_absolute_url(c.input);
    if (!href) {
      ADD_FAILURE() << "refused: " << href.error();
      continue;  // the other cases still run
    }
    EXPECT_EQ(*href, c.href);
    const auto again = parse_absolute_url(*href);
    if (!again) {
      ADD_FAILURE() << "href refused: " << again.error();
      continue;
    }
    EXPECT_EQ(*again, *href);
  }
}

void expect_invalid(const std::vector<Invalid>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto href = url::parse_absolute_url(c.input);
    if (href) {
      ADD_FAILURE() << "parsed as " << *href;
      continue;
    }
    EXPECT_FALSE(href.error().empty());
    if (!c.message.empty()) {
      EXPECT_EQ(href.error(), c.message);
    }
  }
}

TEST(UrlScheme, SchemesWhitespaceAndSlashes) {
  expect_valid({
      {"HtTp://Example.COM", "http://example.com/"},
      {"a+b-c.d:x", "a+b-c.d:x"},
      {"git+ssh://git@host/repo", "git+ssh://git@host/repo"},
      {"  http://example.com/  ", "http://example.com/"},
      {"\x01\x1f http://example.com/\x7f\x00 "sv, "http://example.com/%7F"},
      {"h\tt\nt\rp://h\to\ns\rt:9\t0\n0\r/p\ta\nt\rh?q\tu\ne\rry#f\tr\na\rg",
       "http://host:900/path?query#frag"},
      // Special schemes need no slashes and accept any number of either kind.
      {"http:example.com/a", "http://example.com/a"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"http:////example.com", "http://example.com/"},
      {"ws:/\\/\\example.com", "ws://example.com/"},
      // Non-special schemes keep what follows the colon.
      {"sc:", "sc:"},
      {"sc://", "sc://"},
      {"sc:///", "sc:///"},
      {"sc:\\\\host", "sc:\\\\host"},
  });
  expect_invalid({
      {"", "relative URL without a base"},
      {" \t\n ", "relative URL without a base"},
      {"example.com/x", "relative URL without a base"},
      {"//example.com/", "relative URL without a base"},
      {"/path?x:y", "relative URL without a base"},
      {"1http://x", "invalid scheme"},
      {"ht tp://x", "invalid scheme"},
      {"ht^tp://x", "invalid scheme"},
      {"://x", "invalid scheme"},
  });
}

TEST(UrlAuthority, UserinfoIsSplitAndEncoded) {
  expect_valid({
      {"http://user:pass@example.com/", "http://user:pass@example.com/"},
      {"http://user@example.com", "http://user@example.com/"},
      {"http://:pass@example.com", "http://:pass@example.com/"},
      {"http://:@example.com", "http://example.com/"},
      {"http://@example.com", "http://example.com/"},
      {"http:a:@www.example.com", "http://a@www.example.com/"},
      // Only the last @ ends the userinfo; earlier ones are encoded.
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
      {"http://us er:p@ss@host/", "http://us%20er:p%40ss@host/"},
      {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
      {"http://a;b=c|d^e@x/", "http://a%3Bb%3Dc%7Cd%5Ee@x/"},
      {"http://foo:\xF0\x9F\x92\xA9@example.com/bar", "http://foo:%F0%9F%92%A9@example.com/bar"},
      // A backslash ends the authority of a special URL only.
      {"http://a\\b@c", "http://a/b@c"},
      {"sc://a\\b@c/", "sc://a%5Cb@c/"},
      {"sc://user:pass@host/", "sc://user:pass@host/"},
  });
  expect_invalid({
      {"http://user@/x", "empty host"},
      {"http://user:pass@", "empty host"},
      {"sc://@/", "empty host"},
      {"sc://te@s:t@/", "empty host"},
      {"http:@:www.example.com", "empty host"},
      {"http://:80/", "empty host"},
      {"http://#frag", "empty host"},
      {"http://?q", "empty host"},
      {"http:", "empty host"},
      {"https://", "empty host"},
  });
}

TEST(UrlPort, RangeAndDefaultPorts) {
  expect_valid({
      {"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
      {"https://h:443/", "https://h/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://h:443/", "http://h:443/"},
      {"https://h:80/", "https://h:80/"},
      {"ftp://h:80/", "ftp://h:80/"},
      {"sc://h:80/", "sc://h:80/"},
      {"sc://h:21", "sc://h:21"},
      {"http://h:0/", "http://h:0/"},
      {"http://h:65535", "http://h:65535/"},
      {"http://h:00000000000000000000080/", "http://h/"},
      {"http://h:0000000000000000/", "http://h:0/"},
      {"http://h:/", "http://h/"},
      {"sc://h:/", "sc://h/"},
      {"http://h:\n80/", "http://h/"},
      {"http://h:8080?q", "http://h:8080/?q"},
      {"http://h:8080#f", "http://h:8080/#f"},
      {"http://h:8080\\p", "http://h:8080/p"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
  });
  expect_invalid({
      {"http://h:65536/", "invalid port number"},
      {"sc://h:65536/", "invalid port number"},
      {"http://h:4294967377/", "invalid port number"},
      {"http://h:99999999999999999999999999/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"http://h: 80/", "invalid port number"},
      {"http://h:-1/", "invalid port number"},
      {"http://h:80:81/", "invalid port number"},
      {"sc://h:8\\0/", "invalid port number"},
  });
}

TEST(UrlPath, DotSegmentsAndEncoding) {
  expect_valid({
      {"http://example.com/foo/%2e%2E/bar", "http://example.com/bar"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/foo/%2e", "http://example.com/foo/"},
      {"http://example.com/foo/.%2E", "http://example.com/"},
      {"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
      {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", "http://example.com/%2e.bar"},
      {"http://example.com/foo/..bar/...", "http://example.com/foo/..bar/..."},
      {"http://example.com////../..", "http://example.com//"},
      {"http://example.com/foo/bar//../..", "http://example.com/foo/"},
      {"http://example.com/foo/bar//..", "http://example.com/foo/bar/"},
      {"http://example.com/..", "http://example.com/"},
      {"http://example.com/../../a", "http://example.com/a"},
      {"http://example.com/a\\b\\..\\c", "http://example.com/a/c"},
      {"http://example.com/.?q", "http://example.com/?q"},
      {"http://example.com/a/..#f", "http://example.com/#f"},
      {"http://example.com/ \"<>`{}^|", "http://example.com/%20%22%3C%3E%60%7B%7D%5E|"},
      {"http://example.com/\xC3\xBC\xE2\x82\xAC", "http://example.com/%C3%BC%E2%82%AC"},
      {"http://example.com/%zz%", "http://example.com/%zz%"},
      {"http://example.com/a\x00"
       "b\x7f"sv,
       "http://example.com/a%00b%7F"},
      {"http://example.com/@:;=$&+,!~*'()[]", "http://example.com/@:;=$&+,!~*'()[]"},
      // Non-special paths: a backslash is an ordinary code point.
      {"sc://h/a\\b/../c", "sc://h/c"},
      {"sc://h/a/../../b", "sc://h/b"},
      {"sc://h//p", "sc://h//p"},
      {"sc:/a/./b", "sc:/a/b"},
      {"sc://h", "sc://h"},
      // A path starting with an empty segment and no host is kept apart
      // from an authority.
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
      {"non-sp:/..//p", "non-sp:/.//p"},
      {"non-sp:/.//", "non-sp:/.//"},
  });
}

TEST(UrlPath, OpaquePaths) {
  expect_valid({
      {"mailto:a@b", "mailto:a@b"},
      {"urn:isbn:9780307476463", "urn:isbn:9780307476463"},
      {"javascript:alert(1) ", "javascript:alert(1)"},
      {"sc:\\../", "sc:\\../"},
      {"sc::a@example.net", "sc::a@example.net"},
      {"data:text/html,<b>\xC3\xA9</b>\"`{}", "data:text/html,<b>%C3%A9</b>\"`{}"},
      {"sc:a\x01"
       "b\x7f"sv,
       "sc:a%01b%7F"},
      {"sc:a b", "sc:a b"},
      // A space right before the query or fragment is encoded.
      {"data:space ?query", "data:space%20?query"},
      {"sc:a #f", "sc:a%20#f"},
      {"sc:a  ?q", "sc:a %20?q"},
      {"mailto:?q", "mailto:?q"},
      {"sc:#f", "sc:#f"},
  });
}

TEST(UrlQueryFragment, EncodeSets) {
  expect_valid({
      {"http://h/?a b\"<>'`{}", "http://h/?a%20b%22%3C%3E%27`{}"},
      {"sc://h/?a b\"<>'`{}", "sc://h/?a%20b%22%3C%3E'`{}"},
      {"http://h/#a b\"<>`'{}", "http://h/#a%20b%22%3C%3E%60'{}"},
      {"http://h/?\xC3\xA9#\xC3\xA9", "http://h/?%C3%A9#%C3%A9"},
      {"http://h/?\x00\x1f#\x00x"sv, "http://h/?%00%1F#%00x"},
      {"http://h/?#", "http://h/?#"},
      {"http://h?q", "http://h/?q"},
      {"sc://h?q", "sc://h?q"},
      {"sc://?", "sc://?"},
      {"sc://#", "sc://#"},
      {"http://h/?a?b/c\\d", "http://h/?a?b/c\\d"},
      {"http://h/#a#b?c", "http://h/#a#b?c"},
      {"http://h/?%zz#%zz", "http://h/?%zz#%zz"},
      {"http://www.google.com/foo?bar=baz#", "http://www.google.com/foo?bar=baz#"},
  });
}

TEST(UrlFile, DriveLettersAndHosts) {
  expect_valid({
      {"file:///C|/x", "file:///C:/x"},
      {"file:/C|/", "file:///C:/"},
      {"file://C|/", "file:///C:/"},
      {"file://c:", "file:///c:"},
      {"file:c:\\foo", "file:///c:/foo"},
      {"file:///C:/../..", "file:///C:/"},
      {"file:///C:/..", "file:///C:/"},
      {"file:///c|/a/../../b", "file:///c:/b"},
      {"file:///a/C|/x", "file:///a/C|/x"},
      {"file:///Cx/", "file:///Cx/"},
      {"file:///C|x", "file:///C|x"},
      {"file://localhost/etc", "file:///etc"},
      {"file://LOCALHOST/etc", "file:///etc"},
      {"file://loc%61lhost/", "file:///"},
      {"file://localhost////foo", "file://////foo"},
      {"file://example.net/C:/", "file://example.net/C:/"},
      {"file://1.2.3.4/x", "file://1.2.3.4/x"},
      {"file://0x7f.1/", "file://127.0.0.1/"},
      {"file://[1::8]/C:/", "file://[1::8]/C:/"},
      {"file:\\\\server\\share\\f", "file://server/share/f"},
      {"FILE://HOST/a b", "file://host/a%20b"},
      {"file:", "file:///"},
      {"file:?q=v", "file:///?q=v"},
      {"file:#frag", "file:///#frag"},
      {"file:.//p", "file:////p"},
      {"file:/.//p", "file:////p"},
      {"file:///%2e%2e/x", "file:///x"},
      {"file://xn--/", "file://xn--/"},
  });
  expect_invalid({
      {"file://h:80/", "invalid domain character"},
      {"file://a b/", "invalid domain character"},
      {"file://[1::8/", "invalid IPv6 address"},
      {"file://1.2.3.4.5/", "invalid IPv4 address"},
  });
}

TEST(UrlHost, IPv4) {
  expect_valid({
      {"http://192.168.0.1/", "http://192.168.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0x7F000001/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.1/", "http://127.0.0.1/"},
      {"http://1.0x100/", "http://1.0.1.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"https://0x.0x.0", "https://0.0.0.0/"},
      {"http://00000000000000000000001/", "http://0.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},
      // Not ending in a number: domains.
      {"http://09.com/", "http://09.com/"},
      {"http://1.2.3.4a/", "http://1.2.3.4a/"},
      {"http://0x7g/", "http://0x7g/"},
      // Non-special hosts are never numbers.
      {"sc://1.2.3.4/", "sc://1.2.3.4/"},
      {"sc://0x7f.1/", "sc://0x7f.1/"},
      {"sc://1.2.3.4.5/", "sc://1.2.3.4.5/"},
  });
  expect_invalid({
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://1.2.3.4.5./", "invalid IPv4 address"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://1.256.1.1/", "invalid IPv4 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.65536/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://999999999999999999999999999999/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://09/", "invalid IPv4 address"},
      {"http://foo.09", "invalid IPv4 address"},
      {"http://foo.09.", "invalid IPv4 address"},
      {"http://foo.0x4", "invalid IPv4 address"},
      {"http://a.0x/", "invalid IPv4 address"},
      {"http://0..0x300/", "invalid IPv4 address"},
      {"http://0xg.1/", "invalid IPv4 address"},
      {"http://1.2.3.4 hello", "invalid domain character"},
  });
}

TEST(UrlHost, IPv6) {
  expect_valid({
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0::1]/", "http://[::1]/"},
      {"http://[1:0::]", "http://[1::]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[2001:DB8::1]/", "http://[2001:db8::1]/"},
      {"http://[0001:0:0::1]", "http://[1::1]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      // The first longest run of at least two zero pieces is compressed.
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[0:1:0:1:0:1:0:1]/", "http://[0:1:0:1:0:1:0:1]/"},
      // Embedded IPv4 is serialized as hex pieces.
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]", "http://[1:2:3:4:5:6:102:304]/"},
      {"non-special://[1:2:0:0:5:0:0:0]/", "non-special://[1:2:0:0:5::]/"},
      {"sc://[::1]:80/", "sc://[::1]:80/"},
  });
  expect_invalid({
      {"http://[::1", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"sc://[/", "invalid IPv6 address"},
      {"http://[]", "invalid IPv6 address"},
      {"http://[:1]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8::]", "invalid IPv6 address"},
      {"http://[1::1::1]", "invalid IPv6 address"},
      {"http://[1:2:3!:4]", "invalid IPv6 address"},
      {"http://[1:2:3:]", "invalid IPv6 address"},
      {"http://[1:2:3]", "invalid IPv6 address"},
      {"http://[12345::]", "invalid IPv6 address"},
      {"http://[ffff::.0.0.1]", "invalid IPv6 address"},
      {"http://[ffff::127.0.xyz.1]", "invalid IPv6 address"},
      {"http://[ffff::127.0xyz]", "invalid IPv6 address"},
      {"http://[ffff::127.00.0.1]", "invalid IPv6 address"},
      {"http://[ffff::127.0.0.1.2]", "invalid IPv6 address"},
      {"http://[ffff::127.0.0.4000]", "invalid IPv6 address"},
      {"http://[ffff::127.0.0]", "invalid IPv6 address"},
      {"http://[1:1:1:1:1:1:1:127.0.0.1]", "invalid IPv6 address"},
      {"http://[::1.2.3.]", "invalid IPv6 address"},
      {"http://[::%31]", "invalid IPv6 address"},
      {"http://[www.google.com]/", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid IPv6 address"},
      {"http://%5B::1]/", "invalid domain character"},
  });
}

TEST(UrlHost, Domains) {
  expect_valid({
      {"http://EXAMPLE.COM/", "http://example.com/"},
      {"http://exam%70le.org", "http://example.org/"},
      {"https://fa\xC3\x9F.ExAmPlE/", "https://xn--fa-hia.example/"},
      {"http://\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD", "http://xn--6qqa088eba/"},
      {"http://\xE2\x98\x95.example/", "http://xn--53h.example/"},
      {"http://\xD8\xA5\xD8\xAE\xD8\xAA\xD8\xA8\xD8\xA7\xD8\xB1/", "http://xn--kgbechtv/"},
      {"http://\xEF\xBC\xA7\xEF\xBD\x8F.com", "http://go.com/"},
      {"http://www.foo\xE3\x80\x82"
       "bar.com",
       "http://www.foo.bar.com/"},
      {"http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com", "http://googoo.com/"},
      {"http://a\xC2\xAD"
       "b/",
       "http://ab/"},
      {"http://xn--zca.xn--zca/", "http://xn--zca.xn--zca/"},
      {"http://XN--ZCA/", "http://xn--zca/"},
      // Hyphens and lengths are not checked.
      {"http://ab--c/", "http://ab--c/"},
      {"http://-x.y-/", "http://-x.y-/"},
      {"http://a..b/", "http://a..b/"},
      {"http://x01234567890123456789012345678901234567890123456789012345678901x/",
       "http://x01234567890123456789012345678901234567890123456789012345678901x/"},
      {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
      {"http://./", "http://./"},
      {"http://../", "http://../"},
      {"http://a.b.c./", "http://a.b.c./"},
  });
  expect_invalid({
      {"http://ex ample.com", "invalid domain character"},
      {"https://exa%23mple.org", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"http://a^b/", "invalid domain character"},
      {"http://a|b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://a%00b/", "invalid domain character"},
      {"http://a%7Fb/", "invalid domain character"},
      {"http://a\x7f"
       "b/",
       "invalid domain character"},
      {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", "invalid domain character"},
      {"http://%zz%66%a.com", "invalid domain character"},
      {"http://xn--te\xC5\xA1la/", "invalid international domain name"},
      {"http://\xC2\xAD/", "invalid international domain name"},
      {"http://%C2%AD/", "invalid international domain name"},
      {"http://\xEF\xB7\x90zyx.com", "invalid international domain name"},
      {"http://%ef%b7%90zyx.com", "invalid international domain name"},
      {"http://\xE2\x80\x8D.example", "invalid international domain name"},
      {"http://\xD7\x90"
       "a/",
       "invalid international domain name"},
      {"http://\xFF/", "invalid international domain name"},
      {"http://%ff/", "invalid international domain name"},
  });
}

// An all-ASCII domain is only lowercased: its "xn--" labels are kept even when
// their Punycode is invalid or decodes to a label that fails validation. The
// first block holds the URL test data's own cases for such hosts; the rest
// come from the ToASCII and IDNA test data, given as hosts.
TEST(UrlHost, AsciiDomainsAreOnlyLowercased) {
  expect_valid({
      {"http://a.b.c.xn--pokxncvks", "http://a.b.c.xn--pokxncvks/"},
      {"http://10.0.0.xn--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
      {"http://a.b.c.XN--pokxncvks", "http://a.b.c.xn--pokxncvks/"},
      {"http://a.b.c.Xn--pokxncvks", "http://a.b.c.xn--pokxncvks/"},
      {"http://10.0.0.XN--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
      {"http://10.0.0.xN--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
      {"https://xn--/", "https://xn--/"},
      {"file://xn--/p", "file://xn--/p"},

      {"https://xn--a/x", "https://xn--a/x"},
      {"https://xn--a.xn--zca/x", "https://xn--a.xn--zca/x"},
      {"https://xn--ls8h=/x", "https://xn--ls8h=/x"},
      {"https://xn--ascii-/x", "https://xn--ascii-/x"},
      {"https://xn--.example/x", "https://xn--.example/x"},
      {"https://xn--8i7caa/x", "https://xn--8i7caa/x"},            // decodes to mapped code points
      {"https://xn--xn---epa/x", "https://xn--xn---epa/x"},        // decodes to an "xn--" label
      {"https://xn--1ug.example/x", "https://xn--1ug.example/x"},  // a lone joiner
      {"https://xn--a-yoc/x", "https://xn--a-yoc/x"},              // fails the Bidi rule
      {"https://xn--zn7c.com/x", "https://xn--zn7c.com/x"},        // U+FFFD
      {"https://xn--0.com/x", "https://xn--0.com/x"},
      {"https://XN--ZCA.Example/x", "https://xn--zca.example/x"},
      // Percent-decoding comes first: the decoded domain is what must be ASCII.
      {"https://%78%6e--/", "https://xn--/"},
      {"https://x%6E--a/", "https://xn--a/"},
  });
  expect_invalid({
      // Still an address when it ends in a number.
      {"https://xn--mhb.1/x", "invalid IPv4 address"},
      // Forbidden domain code points are refused as before.
      {"http://xn--a%25/", "invalid domain character"},
      {"http://xn--a b/", "invalid domain character"},
      {"http://xn--a%00/", "invalid domain character"},
      // A domain with anything beyond ASCII goes through ToASCII whole, so its
      // "xn--" labels are checked.
      {"https://xn--a.\xC3\x9F/x", "invalid international domain name"},
      {"https://\xC3\xA9.xn--pokxncvks/", "invalid international domain name"},
      {"https://%C3%A9.xn--/", "invalid international domain name"},
  });
}

TEST(UrlHost, BidiRuleSpansEveryLabel) {
  // Many labels: a right-to-left label at one end puts a digit-first label
  // at the other end under the Bidi rule.
  const auto join = [](std::string_view first, int middle, std::string_view last,
                       std::string_view separator) {
    std::string s(first);
    for (int i = 0; i < middle; ++i) {
      s += separator;
      s += "a";
    }
    s += separator;
    s += last;
    return s;
  };
  const std::string hebrew = "\xD7\x90";
  const std::string ideographic_stop = "\xE3\x80\x82";
  expect_valid({
      {"http://" + join("a", 1, hebrew, ".") + "/", "http://" + join("a", 1, "xn--4db", ".") + "/"},
      {"http://" + join("a", 100, hebrew, ".") + "/",
       "http://" + join("a", 100, "xn--4db", ".") + "/"},
      {"http://" + join("1", 100, "b", ".") + "/", "http://" + join("1", 100, "b", ".") + "/"},
      {"http://" + join("\xC3\xA9", 100, "\xC3\xA9", ideographic_stop) + "/",
       "http://" + join("xn--9ca", 100, "xn--9ca", ".") + "/"},
  });
  expect_invalid({
      {"http://" + join("1", 1, hebrew, ".") + "/", "invalid international domain name"},
      {"http://" + join("1", 100, hebrew, ".") + "/", "invalid international domain name"},
      {"http://" + join(hebrew, 100, "1", ".") + "/", "invalid international domain name"},
      {"http://" + join("1", 100, hebrew, ideographic_stop) + "/",
       "invalid international domain name"},
      {"http://" + join("\xC3\xA9", 100, "xn--1ug", ".") + "/",
       "invalid international domain name"},
  });
}

TEST(UrlHost, OpaqueHosts) {
  expect_valid({
      {"non-special://host/p", "non-special://host/p"},
      {"sc://EXAMPLE.COM/", "sc://EXAMPLE.COM/"},
      {"sc://example%2Ecom/", "sc://example%2Ecom/"},
      {"sc://fa\xC3\x9F.ExAmPlE/", "sc://fa%C3%9F.ExAmPlE/"},
      {"sc://\xC3\xB1", "sc://%C3%B1"},
      {"sc://%/", "sc://%/"},
      {"sc://xn--/", "sc://xn--/"},
      {"sc://\x1f!\"$&'()*+,-.;=_`{}~/", "sc://%1F!\"$&'()*+,-.;=_`{}~/"},
  });
  expect_invalid({
      {"sc://a b/", "invalid host character"},
      {"sc://a<b", "invalid host character"},
      {"sc://a^b/", "invalid host character"},
      {"sc://a|b/", "invalid host character"},
      {"sc://a\x00"
       "b/"sv,
       "invalid host character"},
      {"sc://]/", "invalid host character"},
      {"sc://\\/", "invalid host character"},
      {"sc://:/", "empty host"},
      {"sc://:12/", "empty host"},
  });
}

TEST(UrlComponents, AccessorsMatchTheHref) {
  const auto url = Url::parse("HTTPS://user:pa%20ss@EXAMPLE.com:8443/a/%2e/b?q=1#frag");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pa%20ss");
  EXPECT_EQ(url->host_kind(), HostKind::Domain);
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->href(), "https://user:pa%20ss@example.com:8443/a/b?q=1#frag");

  const auto mail = Url::parse("mailto:a@b?x");
  ASSERT_TRUE(mail.has_value()) << mail.error();
  EXPECT_FALSE(mail->is_special());
  EXPECT_EQ(mail->host_kind(), HostKind::None);
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_TRUE(mail->path_segments().empty());
  EXPECT_EQ(mail->path(), "a@b");
  EXPECT_EQ(mail->query(), "x");
  EXPECT_EQ(mail->fragment(), std::nullopt);

  const auto file = Url::parse("file:///C|/x");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->host_kind(), HostKind::Empty);
  EXPECT_EQ(file->host(), "");
  EXPECT_EQ(file->path_segments(), (std::vector<std::string>{"C:", "x"}));

  const auto v6 = Url::parse("http://[::1]:80/");
  ASSERT_TRUE(v6.has_value()) << v6.error();
  EXPECT_EQ(v6->host_kind(), HostKind::IPv6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->port(), std::nullopt);

  const auto v4 = Url::parse("http://127.1:8080");
  ASSERT_TRUE(v4.has_value()) << v4.error();
  EXPECT_EQ(v4->host_kind(), HostKind::IPv4);
  EXPECT_EQ(v4->host(), "127.0.0.1");
  EXPECT_EQ(v4->port(), std::optional<std::uint16_t>(8080));

  const auto opaque = Url::parse("sc://H%C3%B1:21");
  ASSERT_TRUE(opaque.has_value()) << opaque.error();
  EXPECT_EQ(opaque->host_kind(), HostKind::Opaque);
  EXPECT_EQ(opaque->host(), "H%C3%B1");
  EXPECT_EQ(opaque->port(), std::optional<std::uint16_t>(21));
  EXPECT_EQ(opaque->path(), "");
  EXPECT_EQ(opaque->query(), std::nullopt);

  EXPECT_EQ(Url::parse("sc://").value().host_kind(), HostKind::Empty);
}

TEST(UrlRobustness, InvalidUtf8BecomesReplacementCharacters) {
  const std::string_view fffd = "%EF%BF%BD";
  const auto times = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fffd;
    return s;
  };
  expect_valid({
      {"http://h/\xff", "http://h/" + times(1)},
      // A UTF-8 encoded lone surrogate is three ill-formed bytes.
      {"http://h/\xed\xa0\x80", "http://h/" + times(3)},
      {"http://h/\xed\xbf\xbf?\xed\xa0\x80#\xed\xa0\x80",
       "http://h/" + times(3) + "?" + times(3) + "#" + times(3)},
      {"http://h/\xe2\x82", "http://h/" + times(1)},
      {"http://h/\xe2\x82"
       "a",
       "http://h/" + times(1) + "a"},
      {"http://h/\xc0\xaf", "http://h/" + times(2)},
      {"http://h/\xf4\x90\x80\x80", "http://h/" + times(4)},
      {"http://h/\xf0\x9f\x92", "http://h/" + times(1)},
      {"http://\xed\xa0\x80"
       "@h/",
       "http://" + times(3) + "@h/"},
      {"sc://\xed\xa0\x80/", "sc://" + times(3) + "/"},
      {"sc:\xed\xa0\x80", "sc:" + times(3)},
  });
  expect_invalid({
      {"http://\xed\xa0\x80/", "invalid international domain name"},
      {"\xff"
       "http://h/",
       "invalid scheme"},
  });
}

TEST(UrlRobustness, NulBytes) {
  expect_valid({
      {"\x00http://h/\x00"sv, "http://h/"},
      {"http://h/\x00\x00?\x00#\x00\x01x"sv, "http://h/%00%00?%00#%00%01x"},
      {"sc:\x00"sv
       "x",
       "sc:%00x"},
      {"http://a\x00:b@h/"sv, "http://a%00:b@h/"},
  });
  expect_invalid({
      {"http://h\x00/"sv, "invalid domain character"},
      {"http\x00://h/"sv, "invalid scheme"},
      {std::string_view("\0\0\0\0\0\0\0\0", 8), "relative URL without a base"},
  });
}

TEST(UrlRobustness, RunsOfDotsAndSlashes) {
  const std::string dots(10'000, '.');
  std::string dot_segments = "http://h/";
  std::string double_dots = "http://h/";
  std::string numeric = "http://";
  for (int i = 0; i < 5'000; ++i) {
    dot_segments += "./";
    double_dots += "../";
    numeric += "1.";
  }
  numeric += "1/";
  const std::string slashes(100'000, '/');
  expect_valid({
      {"http://" + dots + "/", "http://" + dots + "/"},
      {"http://h/" + dots, "http://h/" + dots},
      {"sc:" + dots, "sc:" + dots},
      {dot_segments, "http://h/"},
      {double_dots + "x", "http://h/x"},
      {"http:" + slashes + "h/", "http://h/"},
      {"http://h" + slashes, "http://h" + slashes},
      {"sc:" + slashes, "sc:" + slashes},
      {"file:" + slashes, "file:" + slashes},
      {"http://h/?" + slashes + "#" + dots, "http://h/?" + slashes + "#" + dots},
  });
  expect_invalid({
      {numeric, "invalid IPv4 address"},
      {"http://[" + dots + "]/", "invalid IPv6 address"},
  });
}

TEST(UrlRobustness, OneMebibyteInputs) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string letters(kMiB, 'a');
  std::string accented;
  while (accented.size() < kMiB) accented += "\xC3\xA9";
  std::string encoded_accents;
  for (std::size_t i = 0; i < accented.size() / 2; ++i) encoded_accents += "%C3%A9";
  std::string labels;  // non-ASCII labels of modest length, as IDNA expects
  while (labels.size() < kMiB) labels += "\xC3\xA9t\xC3\xA9.";
  std::string ace_labels;
  for (std::size_t i = 0; i < labels.size() / 6; ++i) ace_labels += "xn--t-9fab.";
  const std::string at_signs(kMiB, '@');
  std::string escaped_at;
  for (std::size_t i = 0; i + 1 < kMiB; ++i) escaped_at += "%40";

  expect_valid({
      {"http://h/" + letters, "http://h/" + letters},
      {"http://h/?" + accented, "http://h/?" + encoded_accents},
      {"http://h/#" + accented, "http://h/#" + encoded_accents},
      {"sc:" + accented, "sc:" + encoded_accents},
      {"http://" + letters + "/", "http://" + letters + "/"},
      {"http://" + labels + "/", "http://" + ace_labels + "/"},
      {"http://" + at_signs + "h/", "http://" + escaped_at + "@h/"},
      {"sc://" + letters + "/", "sc://" + letters + "/"},
  });
  expect_invalid({
      {"http://h:" + std::string(kMiB, '9') + "/", "invalid port number"},
      {"http://" + std::string(kMiB, '1') + "/", "invalid IPv4 address"},
      {"http://[" + std::string(kMiB, ':') + "]/", "invalid IPv6 address"},
  });
}

TEST(UrlRobustness, RandomBytesAlwaysGiveAVerdict) {
  // Deterministic noise over the characters the parser treats specially.
  static constexpr std::string_view kAlphabet = "h:/\\?#@[]%.0x1fF \t\x00\xc3\xa9\xed\xa0\x80"sv;
  std::mt19937 rng(20240601);
  for (int round = 0; round < 2'000; ++round) {
    std::string input = round % 2 == 0 ? "http://" : "sc://";
    const int length = static_cast<int>(rng() % 64);
    for (int i = 0; i < length; ++i) input += kAlphabet[rng() % kAlphabet.size()];
    SCOPED_TRACE(input);
    const auto href = url::parse_absolute_url(input);
    if (!href) {
      EXPECT_FALSE(href.error().empty());
      continue;
    }
    const auto again = parse_absolute_url(*href);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *href);
  }
}

}  // namespace
}  // namespace tarnwick::url
