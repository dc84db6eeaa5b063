// The icons' pixels: the coloured application icon, the menu-bar template, and
// the generated files they come from.
#include "platform/icon.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const fs::path kSource = TARNWICK_SOURCE_DIR;

int alpha(const Rgba& image, unsigned x, unsigned y) {
  return image.pixels[(y * image.width + x) * 4 + 3];
}

double opaque_share(const Rgba& image) {
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) opaque += image.pixels[i] != 0;
  return static_cast<double>(opaque) / (image.width * image.height);
}

// Standard output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(TrayTemplate, IsBlackWithTheMarkInAlphaAlone) {
  const Rgba t = tray_template_rgba();
  ASSERT_EQ(t.width, 36u);
  ASSERT_EQ(t.height, 36u);
  ASSERT_EQ(t.pixels.size(), 36u * 36u * 4u);

  bool partial = false;
  for (std::size_t i = 0; i < t.pixels.size(); i += 4) {
    ASSERT_EQ(t.pixels[i] | t.pixels[i + 1] | t.pixels[i + 2], 0) << "colour at byte " << i;
    partial = partial || (t.pixels[i + 3] != 0 && t.pixels[i + 3] != 255);
  }
  EXPECT_TRUE(partial) << "the edges are smoothed through alpha";

  // The dot in the middle, the top bracket's stroke, the gap between them and
  // the corners, which the rounded square of the coloured icon covers.
  EXPECT_EQ(alpha(t, 17, 17), 255);
  EXPECT_EQ(alpha(t, 18, 18), 255);
  EXPECT_EQ(alpha(t, 18, 5), 255);
  EXPECT_EQ(alpha(t, 11, 17), 0);
  EXPECT_EQ(alpha(t, 18, 11), 0);
  for (unsigned x : {0u, 35u}) {
    for (unsigned y : {0u, 35u}) EXPECT_EQ(alpha(t, x, y), 0) << x << "," << y;
  }
  // The mark alone, without the square behind it.
  EXPECT_LT(opaque_share(t), 0.5);
  EXPECT_GT(opaque_share(app_icon_rgba()), 0.8);
}

TEST(TrayIcon, IsTheTemplateOnlyOnMacOS) {
  const Rgba shown = tray_icon_rgba();
#ifdef __APPLE__
  EXPECT_TRUE(kTrayIconIsTemplate);
  EXPECT_EQ(shown.pixels, tray_template_rgba().pixels);
#else
  EXPECT_FALSE(kTrayIconIsTemplate);
  EXPECT_EQ(shown.width, 32u);
  EXPECT_EQ(shown.pixels, app_icon_rgba().pixels) << "the coloured icon, as before";
#endif
}

// The committed files are what the script draws now, and the coloured ones
// are the very bytes the Linux package and tray have always shown.
TEST(IconFiles, AreWhatTheScriptDrawsAndTheColouredOnesAreUnchanged) {
  TempDir out;
  auto [log, status] = run("python3 '" + (kSource / "scripts" / "make-icons.py").string() +
                           "' --out '" + out.path().string() + "'");
  ASSERT_EQ(status, 0) << log;
  const char* generated[] = {
      "icons/32x32.png",
      "icons/128x128.png",
      "icons/128x128@2x.png",
      "icons/icon.icns",
      "icons/icon.ico",
      "src/platform/icon_rgba.inc",
      "src/platform/tray_template_rgba.inc",
  };
  for (const char* file : generated) {
    EXPECT_EQ(read_file(out.path() / file), read_file(kSource / file))
        << file << " is not what scripts/make-icons.py draws";
  }

  const struct {
    const char* file;
    const char* sha256;
  } coloured[] = {
      {"icons/32x32.png", "3cc5de5e4bd9a81fc140f68e75eb3570c8d57a92ddb9a1aa0bcf846bc2622f97"},
      {"icons/128x128.png", "e4ae4ad7b5cc51a437b97f7f30e20654d550d707ca171e04a6411ff555d917ac"},
      {"icons/128x128@2x.png", "bbb82eae2e93435fcd852bafb230a1262e23efd1bfe479dc64722130f89db096"},
      {"icons/icon.icns", "4ec6cef98ec599eca0ed0ca95d698c3c48a085caad351aa7c160acf466661517"},
      {"icons/icon.ico", "7e731d22fd693bddf64723d58663cf6c502ac8564a34d573666b25068db57455"},
      {"src/platform/icon_rgba.inc",
       "e15cd5c500721c259301135d27e175b281c9b1a365fe4d93c2e7edf163e5b68d"},
  };
  for (const auto& [file, sha256] : coloured) {
    auto [sum, ok] = run("sha256sum '" + (kSource / file).string() + "'");
    ASSERT_EQ(ok, 0) << sum;
    EXPECT_EQ(sum.substr(0, 64), sha256) << file << " changed";
  }
}

}  // namespace
}  // namespace tarnwick::platform
