#include "qt_shell/conversions.h"

#include <QImage>
#include <QPixmap>
#include <cmath>
#include <cstddef>

namespace tarnwick::qt_shell {

QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Result<QUrl> parse_url(const std::string& text) {
  QUrl url(qstr(text));
  if (!url.isValid() || url.isRelative()) return fail("地址无效：" + text);
  return url;
}

Result<QSize> logical_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
      width > 100000 || height > 100000) {
    return fail("窗口尺寸无效");
  }
  return QSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

bool valid_image(const platform::Rgba& image) {
  return image.width > 0 && image.height > 0 && image.width <= 4096 && image.height <= 4096 &&
         image.pixels.size() == std::size_t{image.width} * image.height * 4;
}

namespace {

QPixmap pixmap_from(const platform::Rgba& image) {
  QImage pixels(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  return QPixmap::fromImage(pixels.copy());  // copy: the bytes are not ours to keep
}

}  // namespace

QIcon icon_from(const std::vector<platform::Rgba>& images) {
  QIcon icon;
  for (const auto& image : images) icon.addPixmap(pixmap_from(image));
  return icon;
}

}  // namespace tarnwick::qt_shell
