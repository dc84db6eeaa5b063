// The icons' pixels: the coloured application icon and the generated files it
// comes from.
#include "platform/icon.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const fs::path kSource = TARNWICK_SOURCE_DIR;

// Standard output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, the same as a pipe that never
  // opened.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The committed files are what the script draws now.
TEST(IconFiles, AreWhatTheScriptDraws) {
  TempDir out;
  // The quotes keep paths with spaces whole. The script is told to draw into the temporary folder,
  // so that the committed files stay as they are for the comparison.
  auto [log, status] = run("python3 '" + (kSource / "scripts" / "make-icons.py").string() +
                           "' --out '" + out.path().string() + "'");
  ASSERT_EQ(status, 0) << log;
  const char* generated[] = {
      "icons/16x16.png",
      "icons/22x22.png",
      "icons/24x24.png",
      "icons/32x32.png",
      "icons/48x48.png",
      "icons/64x64.png",
      "icons/128x128.png",
      "icons/128x128@2x.png",
      "icons/icon.icns",
      "icons/icon.ico",
      "src/platform/icon_rgba.inc",
  };
  // Compared byte for byte, so a different PNG compression fails even with equal pixels.
  for (const char* file : generated) {
    EXPECT_EQ(read_file(out.path() / file), read_file(kSource / file))
        << file << " is not what scripts/make-icons.py draws";
  }
}

// Reads four bytes without a bounds check; callers make sure they lie inside. The bytes 00 00 01
// 00 give 256.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t k) {
    // char may be signed: without the step through uint8_t, 0x89 would widen to 0xffffff89.
    return static_cast<std::uint32_t>(std::uint8_t(bytes[at + k]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, shifting what it has by 8 each time: 2c 01 with width 2 gives
  // 0x01, then 0x012c, which is 300. A width above 4 would not fit the result.
  for (int k = width - 1; k >= 0; --k) value = value << 8 | std::uint8_t(bytes[at + k]);
  return value;
}

// An 8-bit RGBA, non-interlaced PNG, as the icon script writes them; every
// chunk's CRC checked.
std::expected<Rgba, std::string> decode_png(std::string_view png) {
  if (!png.starts_with("\x89PNG\r\n\x1a\n")) return std::unexpected("no PNG signature");
  Rgba image;
  std::string compressed;
  bool ended = false;
  // Starts after the 8-byte signature and ends normally at IEND; a file without one runs into the
  // cut-short error. Chunks of other kinds are skipped once their CRC holds.
  for (std::size_t at = 8; !ended;) {
    // A chunk is at least 12 bytes: length, kind and CRC, four each. This check also keeps the
    // subtraction in the next one from wrapping.
    if (at + 12 > png.size()) return std::unexpected("cut short at byte " + std::to_string(at));
    const std::uint32_t length = big_endian(png, at);
    if (length > png.size() - at - 12) return std::unexpected("a chunk runs past the end");
    const std::string_view kind = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    // The CRC covers the kind and the data but not the length field, hence at + 4 and length + 4.
    const auto crc = ::crc32(::crc32(0, nullptr, 0),
                             reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    if (crc != big_endian(png, at + 8 + length))
      return std::unexpected("bad CRC in " + std::string(kind));
    if (kind == "IHDR") {
      if (length != 13) return std::unexpected("IHDR of " + std::to_string(length) + " bytes");
      image.width = big_endian(data, 0);
      image.height = big_endian(data, 4);
      // The explicit 5 matters: the text holds zero bytes, and a view made from the pointer alone
      // would end at the first.
      if (data.substr(8, 5) != std::string_view("\x08\x06\0\0\0", 5))
        return std::unexpected("not 8-bit straight RGBA without interlacing");
    } else if (kind == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, so they are joined before inflating.
      compressed.append(data);
    } else if (kind == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  // The cap keeps a damaged header from asking for huge buffers: at most 4096 rows of 4096 * 4 + 1
  // bytes.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096)
    return std::unexpected("size " + std::to_string(image.width) + "x" +
                           std::to_string(image.height));

  const std::size_t stride = std::size_t{image.width} * 4;
  // A filter byte precedes the pixels of a row: a 16-pixel icon has 16 rows of 65 bytes, 1040 in
  // all.
  std::vector<std::uint8_t> raw(image.height * (stride + 1));
  uLongf raw_size = raw.size();
  // uncompress takes the buffer's size in raw_size and leaves the number of bytes written there,
  // so the second test catches a stream that ends early.
  if (::uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    return std::unexpected("the image data does not inflate to its rows");
  }
  image.pixels.resize(image.height * stride);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &image.pixels[y * stride];
    const std::uint8_t* up = y > 0 ? row - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the byte one pixel to the left, b the one above, c the one above a. They come from
      // bytes already rebuilt, not from raw, and count as 0 outside the image.
      const int a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = up && i >= 4 ? up[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          // Takes the neighbour closest to a + b - c, preferring a, then b, on ties. With a = 10,
          // b = 20, c = 5, p is 25 and the distances are 15, 5 and 20, so b is taken.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return std::unexpected("row " + std::to_string(y) + " has filter " +
                                 std::to_string(filter));
      }
      // The sum wraps at 256 as PNG filters require: 250 + 10 gives 4.
      row[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return image;
}

// The application icon at `size` pixels: the accent mark on a dark rounded
// square that fills the canvas. Positions are in the drawing's 32-unit box.
void expect_the_icon(const Rgba& image, std::uint32_t size) {
  // A failed ASSERT leaves this helper only, not the calling test. The size checks come first
  // because the lambda below indexes without bounds checks.
  ASSERT_EQ(image.width, size);
  ASSERT_EQ(image.height, size);
  ASSERT_EQ(image.pixels.size(), std::size_t{size} * size * 4);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const auto* p = &image.pixels[(std::size_t{y} * size + x) * 4];
    return std::vector<int>(p, p + 4);
  };
  const std::vector<int> accent{0x00, 0xe5, 0xa0, 0xff}, background{0x0a, 0x0b, 0x0d, 0xff};
  const std::uint32_t mid = size / 2, last = size - 1;
  EXPECT_EQ(at(mid, mid), accent) << "the dot in the middle";
  // Multiplied before dividing to keep the position: 10 of 32 units is row 5 at size 16 and row 6
  // at size 22.
  EXPECT_EQ(at(mid, size * 10 / 32), background) << "between the dot and the top bracket";
  for (auto [x, y] : {std::pair{mid, 0u}, {mid, last}, {0u, mid}, {last, mid}})
    EXPECT_EQ(at(x, y), background) << "the square reaches the edge at " << x << "," << y;
  for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}})
    EXPECT_EQ(at(x, y), (std::vector<int>{0, 0, 0, 0})) << "rounded corner at " << x << "," << y;
  // Smoothed edges blend the two colours and nothing else: a wrong colour or a
  // swapped channel shows here.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const auto* p = &image.pixels[i];
    if (p[3] == 0) continue;
    // From background to accent, red falls from 0a to 00 while green and blue rise, so exchanging
    // red and blue fails on either pure colour.
    ASSERT_TRUE(p[0] <= 0x0a && p[1] >= 0x0b && p[1] <= 0xe5 && p[2] >= 0x0d && p[2] <= 0xa0)
        << "pixel " << i / 4 << " is no blend of the two colours: " << int(p[0]) << "," << int(p[1])
        << "," << int(p[2]);
  }
}

TEST(IconFiles, ShowTheMarkOnTheRoundedSquareAtEverySize) {
  // What the executable carries: the sizes a panel asks for (twice the small
  // ones on a 2x panel), each the same pixels as the file of its size.
  const auto compiled = app_icon_images();
  std::vector<std::uint32_t> compiled_sizes;
  for (const Rgba& image : compiled) {
    compiled_sizes.push_back(image.width);
    const std::string name = std::to_string(image.width) + "x" + std::to_string(image.width);
    SCOPED_TRACE("the compiled-in icon at " + name);
    expect_the_icon(image, image.width);
    const auto file = decode_png(read_file(kSource / "icons" / (name + ".png")));
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->pixels == image.pixels) << "not the pixels of icons/" << name << ".png";
  }
  EXPECT_EQ(compiled_sizes, (std::vector<std::uint32_t>{16, 22, 24, 32, 48, 64}));
  EXPECT_TRUE(app_icon_rgba().pixels == compiled[3].pixels) << "the window icon is the 32 one";

  for (const auto& [file, size] : {std::pair{"icons/16x16.png", 16u},
                                   {"icons/22x22.png", 22u},
                                   {"icons/24x24.png", 24u},
                                   {"icons/32x32.png", 32u},
                                   {"icons/48x48.png", 48u},
                                   {"icons/64x64.png", 64u},
                                   {"icons/128x128.png", 128u},
                                   {"icons/128x128@2x.png", 256u}}) {
    SCOPED_TRACE(file);
    const auto image = decode_png(read_file(kSource / file));
    ASSERT_TRUE(image) << image.error();
    expect_the_icon(*image, size);
  }

  // The macOS bundle icon: a PNG per entry type, each at that type's size.
  const std::map<std::string, std::uint32_t> icns_sizes = {
      {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"ic12", 64},  {"ic07", 128},
      {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
  const std::string icns = read_file(kSource / "icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  ASSERT_EQ(icns.substr(0, 4), "icns");
  ASSERT_EQ(big_endian(icns, 4), icns.size());
  std::map<std::string, std::uint32_t> icns_found;
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    const std::string kind = icns.substr(at, 4);
    const std::uint32_t length = big_endian(icns, at + 4);
    // The length counts the entry's own 8-byte header. Requiring at least 8 keeps the loop moving
    // and the length - 8 below from wrapping.
    ASSERT_TRUE(length >= 8 && length <= icns.size() - at) << kind;
    SCOPED_TRACE("icon.icns " + kind);
    ASSERT_TRUE(icns_sizes.contains(kind));
    const auto image = decode_png(std::string_view(icns).substr(at + 8, length - 8));
    ASSERT_TRUE(image) << image.error();
    expect_the_icon(*image, icns_sizes.at(kind));
    icns_found[kind] = image->width;
    at += length;
  }
  // The loop rejects unknown types; this comparison catches missing ones.
  EXPECT_EQ(icns_found, icns_sizes);

  // The Windows icon: a directory of PNGs, 0 standing for 256.
  const std::string ico = read_file(kSource / "icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  ASSERT_EQ(little_endian(ico, 0, 2), 0u);
  ASSERT_EQ(little_endian(ico, 2, 2), 1u) << "an icon, not a cursor";
  const std::uint32_t count = little_endian(ico, 4, 2);
  // A 6-byte header, then 16 bytes per directory entry: seven entries end at byte 118.
  ASSERT_GE(ico.size(), 6 + 16 * count);
  std::vector<std::uint32_t> ico_sizes;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t entry = 6 + 16 * k;
    const std::uint32_t edge = std::uint8_t(ico[entry]) ? std::uint8_t(ico[entry]) : 256;
    const std::uint32_t length = little_endian(ico, entry + 8, 4);
    const std::uint32_t offset = little_endian(ico, entry + 12, 4);
    SCOPED_TRACE("icon.ico " + std::to_string(edge));
    // The offset is checked first so that the subtraction in the next check cannot wrap.
    ASSERT_LE(offset, ico.size());
    ASSERT_LE(length, ico.size() - offset);
    const auto image = decode_png(std::string_view(ico).substr(offset, length));
    ASSERT_TRUE(image) << image.error();
    expect_the_icon(*image, edge);
    ico_sizes.push_back(edge);
  }
  // Compared as a list, so the order of the directory counts as well.
  EXPECT_EQ(ico_sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace tarnwick::platform
