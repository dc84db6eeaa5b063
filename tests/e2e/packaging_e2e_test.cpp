// The install rules, the macOS bundle's Info.plist and the Debian package,
// down to the packaged shell finding the server in its resource directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/app_info.h"
#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace info = platform::app_info;

const fs::path kSourceDir = TARNWICK_SOURCE_DIR;
const fs::path kBinaryDir = TARNWICK_BINARY_DIR;

struct Ran {
  int status = -1;     // exit status, or -1 when the command did not exit normally
  std::string output;  // standard output and standard error together
};

Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) ran.output.append(buf, n);
  int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
std::string quote(const fs::path& p) { return quote(p.string()); }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The XPath result as text, or "<error …>" when xmllint refuses.
std::string xpath(const fs::path& file, const std::string& expression) {
  Ran r = run("xmllint --nonet --xpath " + quote(expression) + " " + quote(file));
  if (r.status != 0) return "<error " + std::to_string(r.status) + ": " + r.output + ">";
  // xmllint ends the result with a line feed of its own.
  if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

// The element that follows <key>name</key> in the top-level dict: its tag and its text.
std::pair<std::string, std::string> plist_entry(const fs::path& file, const std::string& key) {
  const std::string value = "/plist/dict/key[.='" + key + "']/following-sibling::*[1]";
  return {xpath(file, "name(" + value + ")"), xpath(file, "string(" + value + ")")};
}

// Key=value lines of the [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (const auto& line : read_lines(file)) {
    if (!line.empty() && line[0] == '[') in_group = line == "[Desktop Entry]";
    auto eq = line.find('=');
    if (in_group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Width and height from a PNG's header chunk, or nothing when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const fs::path& file) {
  std::string bytes = read_file(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

bool executable_file(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) &&
         (st.st_mode & S_IXOTH);
}

// ---------------------------------------------------------------- Info.plist

// Well-formed XML, a property-list dict of key/value pairs, and each value of
// the application metadata, compared with the constants the shell itself uses
// and the version of the project that wrote it.
void expect_bundle_plist(const fs::path& plist, const std::string& minimum_system,
                         const std::string& version) {
  Ran lint = run("xmllint --noout --nonet " + quote(plist));
  ASSERT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(xpath(plist, "count(/plist[@version='1.0']/dict)"), "1");
  EXPECT_EQ(xpath(plist,
                  "count(/plist/dict/key[not(following-sibling::*[1]) or "
                  "following-sibling::*[1][self::key]])"),
            "0")
      << "every key needs a value";
  EXPECT_EQ(xpath(plist, "count(/plist/dict/key[. = preceding-sibling::key])"), "0")
      << "a key appears twice";

  const struct {
    std::string key;
    std::string value;
  } strings[] = {
      {"CFBundleName", std::string(info::kProductName)},
      {"CFBundleDisplayName", std::string(info::kProductName)},
      {"CFBundleExecutable", std::string(info::kExecutableName)},
      {"CFBundleIdentifier", std::string(info::kIdentifier)},
      {"CFBundleShortVersionString", version},
      {"CFBundleVersion", version},
      {"CFBundleGetInfoString", std::string(info::kDescription)},
      {"CFBundleIconFile", "icon.icns"},
      {"CFBundlePackageType", "APPL"},
      {"LSMinimumSystemVersion", minimum_system},
  };
  for (const auto& [key, value] : strings) {
    auto [tag, text] = plist_entry(plist, key);
    EXPECT_EQ(tag, "string") << key;
    EXPECT_EQ(text, value) << key;
  }
  EXPECT_EQ(plist_entry(plist, "NSHighResolutionCapable").first, "true");

  // An agent app: no Dock icon flashes up before the shell sets its activation policy.
  EXPECT_EQ(plist_entry(plist, "LSUIElement").first, "true");
  // Python's property-list reader is stricter than an XPath over the text,
  // and reads the value as the system's own reader would: a boolean.
  Ran parsed =
      run("python3 -c 'import plistlib, sys; "
          "print(repr(plistlib.load(open(sys.argv[1], \"rb\"))[\"LSUIElement\"]))' " +
          quote(plist));
  EXPECT_EQ(parsed.status, 0) << parsed.output;
  EXPECT_EQ(trim(parsed.output), "True");
}

TEST(BundleInfoPlist, IsAWellFormedPropertyListWithTheApplicationMetadata) {
  // Qt 6.4 (Debian 12) runs on macOS 10.14 and later, so the bundle may not claim 10.13.
  const std::string qt = trim(run("pkg-config --modversion Qt6Core").output);
  SCOPED_TRACE("Qt " + qt);
  expect_bundle_plist(kBinaryDir / "bundle" / "Info.plist", "10.14", std::string(info::kVersion));
  EXPECT_TRUE(fs::exists(kSourceDir / "icons" / "icon.icns")) << "CFBundleIconFile names it";
}

TEST(BundleInfoPlist, MinimumSystemIsTheLowestTheQtReleaseSupports) {
  const struct {
    const char* qt;
    const char* deployment_target;
    const char* expected;
  } cases[] = {
      {"", "", "10.14"},  // Qt not found
      {"6.0.0", "", "10.14"},
      {"6.4.2", "", "10.14"},
      {"6.5.0", "", "11.0"},
      {"6.7.3", "", "11.0"},
      {"6.8.0", "", "12.0"},
      {"6.9.2", "", "12.0"},
      {"6.10.0", "", "13.0"},
      {"6.11.1", "", "13.0"},
      {"6.12.0", "", "14.4"},
      // A deployment target above Qt's floor is what the binaries need; one below it is not.
      {"6.4.2", "12.0", "12.0"},
      {"6.4.2", "10.13", "10.14"},
      {"6.8.0", "11.0", "12.0"},
  };
  const fs::path script = kSourceDir / "tests" / "packaging" / "macos_minimum.cmake";
  for (const auto& c : cases) {
    Ran r = run("cmake -DQT_VERSION=" + quote(std::string(c.qt)) + " -DDEPLOYMENT_TARGET=" +
                quote(std::string(c.deployment_target)) + " -P " + quote(script));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(trim(r.output), c.expected)
        << "Qt '" << c.qt << "', target '" << c.deployment_target << "'";
  }
}

// ---------------------------------------------------------------- install rules

// The packaging rules in a small project of their own, configured with what the
// main build leaves at its defaults: a bundled server and another Qt release.
TEST(InstallRules, ShipTheGivenServerAsTarnwickInTheResourceDirectory) {
  TempDir tmp;
  const fs::path server = tmp.path() / "server-build" / "my-server";
  fs::create_directories(server.parent_path());
  std::ofstream(server) << "#!/bin/sh\nexit 0\n";
  fs::permissions(server, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);  // 0644: the install makes it runnable

  const fs::path build = tmp.path() / "build";
  const fs::path prefix = tmp.path() / "prefix";
  Ran configure =
      run("cmake -G Ninja -S " + quote(kSourceDir / "tests" / "packaging" / "fixture") + " -B " +
          quote(build) + " -DQt6_VERSION=6.8.1 -DTARNWICK_BUNDLED_SERVER=" + quote(server));
  ASSERT_EQ(configure.status, 0) << configure.output;
  Ran install = run("cmake --build " + quote(build) + " && cmake --install " + quote(build) +
                    " --prefix " + quote(prefix));
  ASSERT_EQ(install.status, 0) << install.output;

  const fs::path shipped = prefix / "lib" / "tarnwick-app" / "tarnwick";
  EXPECT_TRUE(executable_file(shipped)) << shipped;
  EXPECT_EQ(read_file(shipped), read_file(server));
  EXPECT_FALSE(fs::exists(prefix / "lib" / "tarnwick-app" / "my-server"));
  EXPECT_TRUE(executable_file(prefix / "bin" / "TarnwickApp"));
  // The Qt release found decides the minimum system written into the bundle,
  // the fixture's project(VERSION) its version.
  expect_bundle_plist(build / "bundle" / "Info.plist", "12.0", "2.4.1");
}

TEST(InstallRules, RefuseABundledServerThatIsNotAFile) {
  TempDir tmp;
  const fs::path servers[] = {tmp.path() / "missing" / "tarnwick", tmp.path()};
  for (size_t i = 0; i < std::size(servers); ++i) {
    const fs::path& server = servers[i];
    const fs::path build = tmp.path() / ("build-" + std::to_string(i));
    Ran configure =
        run("cmake -G Ninja -S " + quote(kSourceDir / "tests" / "packaging" / "fixture") + " -B " +
            quote(build) + " -DTARNWICK_BUNDLED_SERVER=" + quote(server));
    EXPECT_NE(configure.status, 0) << configure.output;
    EXPECT_NE(configure.output.find("TARNWICK_BUNDLED_SERVER is not a file"), std::string::npos)
        << configure.output;
  }
}

// ---------------------------------------------------------------- Debian package

// One package build per run: everything that needs the package is checked here.
TEST(DebianPackage, BuildsInstallsTheLayoutAndItsShellFindsTheServerInItsResourceDirectory) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  Ran cpack =
      run("cpack --config " + quote(kBinaryDir / "CPackConfig.cmake") + " -G DEB -B " + quote(out));
  ASSERT_EQ(cpack.status, 0) << cpack.output;
  const std::string arch = trim(run("dpkg --print-architecture").output);
  const fs::path deb = out / (std::string(info::kPackageName) + "_" + std::string(info::kVersion) +
                              "_" + arch + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << cpack.output;

  // Control fields.
  auto field = [&](const std::string& name) {
    return trim(run("dpkg-deb -f " + quote(deb) + " " + name).output);
  };
  EXPECT_EQ(field("Package"), info::kPackageName);
  EXPECT_EQ(field("Version"), info::kVersion);
  EXPECT_EQ(field("Architecture"), arch);
  EXPECT_NE(field("Maintainer").find('@'), std::string::npos) << field("Maintainer");
  const std::string depends = field("Depends");
  // Nothing names these by hand: they come from the libraries the shell links.
  for (const char* lib :
       {"libc6 (", "libstdc++6 (", "libqt6core6 (", "libqt6webenginewidgets6 ("}) {
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
  }
  EXPECT_EQ(field("Description").rfind(std::string(info::kDescription), 0), 0u)
      << field("Description");

  Ran listing = run("dpkg-deb -c " + quote(deb));
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find(" ./usr/"), std::string::npos) << "outside /usr: " << line;
  }

  // The layout, unpacked into a scratch root.
  const fs::path root = tmp.path() / "root";
  Ran unpack = run("dpkg -x " + quote(deb) + " " + quote(root));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  const fs::path usr = root / "usr";
  EXPECT_TRUE(executable_file(usr / "bin" / "TarnwickApp"));
  EXPECT_TRUE(fs::is_directory(usr / "lib" / "tarnwick-app"));

  const fs::path desktop = usr / "share" / "applications" / "dev.tarnwick.desktop.desktop";
  Ran validate = run("desktop-file-validate " + quote(desktop));
  EXPECT_EQ(validate.status, 0) << validate.output;
  EXPECT_EQ(validate.output, "") << "warnings or hints";
  auto entry = desktop_entry(desktop);
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], info::kProductName);
  EXPECT_EQ(entry["Exec"], info::kExecutableName);
  EXPECT_EQ(entry["Icon"], info::kIdentifier);
  // The class Qt gives the shell's X11 windows: the application's name.
  EXPECT_EQ(entry["StartupWMClass"], info::kProductName);
  EXPECT_EQ(entry["Comment"], info::kDescription);
  EXPECT_FALSE(entry["Categories"].empty());

  for (uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = usr / "share" / "icons" / "hicolor" / dir / "apps" /
                          (std::string(info::kIdentifier) + ".png");
    EXPECT_EQ(png_size(icon), (std::pair{size, size})) << icon;
  }

  // The packaged shell, with the stand-in copied where a distributor puts the
  // server and nothing on PATH to find instead.
  const fs::path server = usr / "lib" / "tarnwick-app" / "tarnwick";
  fs::copy_file(FAKE_TARNWICK_PATH, server);
  fs::permissions(server, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string path = "/usr/bin:/bin";
  for (const char* dir : {"/usr/bin", "/bin"}) {
    ASSERT_FALSE(fs::exists(fs::path(dir) / "tarnwick"))
        << "a tarnwick on PATH would be found first";
  }
  XDisplay display;
  ASSERT_TRUE(display.ok());
  AppOptions options;
  options.executable = usr / "bin" / "TarnwickApp";
  options.server_on_path = false;
  options.env["PATH"] = path;
  AppRun shell(display, tmp.path() / "work", options);

  // Started from the resource directory: the running server's own executable says so.
  const fs::path pid_log = shell.data_root() / "fake-pids.log";
  ASSERT_TRUE(eventually([&] { return !read_lines(pid_log).empty(); }))
      << "no server started; shell stderr:\n"
      << shell.stderr_text();
  auto pids = read_lines(pid_log);
  ASSERT_EQ(pids.size(), 1u) << read_file(pid_log);
  std::error_code ec;
  const fs::path started = fs::read_symlink("/proc/" + pids[0] + "/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(started, fs::canonical(server));

  // The console window loads the first-start link the stand-in hands out, or "/".
  const fs::path requests = shell.data_root() / "fake-requests.log";
  auto console_opened = [&] {
    for (const auto& line : read_lines(requests)) {
      if (line == "GET /" || line.rfind("GET /setup?token=", 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(console_opened)) << "requests:\n"
                                          << read_file(requests) << "\nshell stderr:\n"
                                          << shell.stderr_text();
  // It shows once its page has something to show.
  EXPECT_TRUE(eventually([&] { return !visible_windows(display, "Tarnwick").empty(); }));
}

}  // namespace
}  // namespace tarnwick::testing
