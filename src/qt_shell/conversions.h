// The shell's plain values as Qt values, checked where Qt would take anything.
#pragma once

#include <QIcon>
#include <QSize>
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace tarnwick::qt_shell {

QString qstr(std::string_view text);

// An absolute address.
Result<QUrl> parse_url(const std::string& text);

// A window's inner size in logical pixels, rounded to whole ones.
Result<QSize> logical_size(double width, double height);

// 1 to 4096 pixels a side, with exactly the bytes that size needs.
bool valid_image(const platform::Rgba& image);

// Main thread only (a pixmap inside).
// One icon with a pixmap per image: Qt hands each place the size that suits
// it. Main thread only.
QIcon icon_from(const std::vector<platform::Rgba>& images);

}  // namespace tarnwick::qt_shell
