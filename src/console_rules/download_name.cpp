#include "console_rules/download_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/text.h"
#include "platform/os_error.h"

namespace tarnwick::console_rules {
namespace {

constexpr std::string_view kFallbackName = "download";
// Longer tails are not extensions but part of the name.
constexpr std::size_t kMaxExtension = 16;
constexpr int kMaxNumber = 9999;

// C0, DEL and C1 controls, and the marks that reorder text, which can make
// "txt.exe" read as "exe.txt".
bool unwanted(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool blank(char32_t c) { return c == ' ' || c == 0x3000 || c == 0xA0; }

// The longest prefix of `text` of at most `limit` bytes that ends between code points.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Splits "stem.ext" at the last dot; a dot at the start, or a long or
// spaced tail, is no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtension ||
      name.find(' ', dot) != std::string_view::npos) {
    return {name, {}};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

// Shortens to `limit` bytes, cutting the stem and keeping the extension.
std::string fit(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  auto [stem, ext] = split_extension(name);
  if (ext.size() >= limit) return std::string(utf8_prefix(name, limit));
  return std::string(utf8_prefix(stem, limit - ext.size())) + std::string(ext);
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::string text = lossy_utf8(suggested);
  // Only the last component: "../../x" is "x", "a\\b" is "b".
  const auto slash = text.find_last_of("/\\");
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(text)
                                    : std::string_view(text).substr(slash + 1);

  std::string clean;
  for (std::size_t i = 0; i < last.size();) {
    const char32_t c = next_code_point(last, i);
    if (!unwanted(c)) append_utf8(clean, c);
  }
  // No hidden files, no names that start or end in blanks.
  std::u32string chars = decode_utf8(clean);
  std::size_t begin = 0;
  while (begin < chars.size() && (chars[begin] == '.' || blank(chars[begin]))) ++begin;
  std::size_t end = chars.size();
  while (end > begin && (blank(chars[end - 1]) || chars[end - 1] == '.')) --end;
  std::string trimmed;
  for (std::size_t i = begin; i < end; ++i) append_utf8(trimmed, chars[i]);

  if (trimmed.empty()) return std::string(kFallbackName);
  return fit(trimmed, kMaxDownloadName);
}

std::string numbered_name(std::string_view name, int n) {
  if (n <= 0) return std::string(name);
  auto [stem, ext] = split_extension(name);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

std::string first_free_name(std::string_view name,
                            const std::function<bool(const std::string&)>& taken) {
  for (int n = 0; n <= kMaxNumber; ++n) {
    auto candidate = numbered_name(name, n);
    if (!taken(candidate)) return candidate;
  }
  // Ten thousand copies: the pid makes one more unlikely to clash.
  return numbered_name(name, static_cast<int>(::getpid()));
}

std::array<std::string, 3> names_held(std::string_view name) {
  const std::string partial = std::string(name) + std::string(kPartialSuffix);
  return {std::string(name), partial, partial + std::string(kEngineSuffix)};
}

bool name_in_use(const std::filesystem::path& dir, const std::string& name) {
  for (const auto& held : names_held(name)) {
    if (entry_exists(dir / held)) return true;
  }
  return false;
}

std::string NameBook::take(const std::filesystem::path& dir, std::string_view name) {
  auto taken = [&](const std::string& candidate) {
    for (const auto& held : names_held(candidate)) {
      if (held_.contains(dir / held) || entry_exists(dir / held)) return true;
    }
    return false;
  };
  std::string free = first_free_name(name, taken);
  for (const auto& held : names_held(free)) held_.insert(dir / held);
  return free;
}

void NameBook::release(const std::filesystem::path& dir, std::string_view name) {
  for (const auto& held : names_held(name)) held_.erase(dir / held);
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool remove_written(const std::filesystem::path& path, const std::optional<FileId>& written) {
  const auto found = file_id(path);
  if (!found || (written && *found != *written)) return false;
  return ::unlink(path.c_str()) == 0;
}

Result<std::filesystem::path> commit_download(const std::filesystem::path& partial,
                                              const std::filesystem::path& dir,
                                              const std::string& name) {
  for (int n = 0; n <= kMaxNumber; ++n) {
    const auto target = dir / numbered_name(name, n);
    // link() fails on an existing name where rename() would replace it.
    if (::link(partial.c_str(), target.c_str()) == 0) {
      ::unlink(partial.c_str());
      return target;
    }
    int err = errno;
    if (err == EEXIST) continue;
    // Some file systems have no hard links: rename, once the name is seen free.
    if (err == EPERM || err == EOPNOTSUPP || err == EXDEV || err == EMLINK) {
      if (entry_exists(target)) continue;
      if (std::rename(partial.c_str(), target.c_str()) == 0) return target;
      err = errno;
    }
    return fail(failure_text("保存", target, platform::OsError(err).text()));
  }
  return fail(failure_text("保存", dir / name, platform::OsError(EEXIST).text()));
}

std::string download_failure_reason(int engine_reason) {
  switch (engine_reason) {
    case 1:
      return "写入文件失败";
    case 2:
      return "没有写入下载文件夹的权限";
    case 3:
      return "磁盘空间不足";
    case 5:
      return "文件名过长";
    case 6:
      return "文件过大";
    case 7:
      return "文件被判定含有病毒";
    case 10:
      return "写入文件时暂时出错";
    case 11:
      return "文件被系统策略阻止";
    case 12:
      return "文件未通过安全检查";
    case 13:
      return "文件比预期的短";
    case 14:
      return "文件内容校验不符";
    case 15:
      return "下载的目标就是来源文件";
    case 20:
    case 22:
    case 23:
      return "与服务器的连接中断";
    case 21:
      return "连接服务器超时";
    case 24:
      return "网络请求无效";
    case 30:
      return "服务器出错";
    case 31:
      return "服务器不支持断点续传";
    case 33:
      return "服务器给出的内容无效";
    case 34:
      return "服务器要求先登录";
    case 35:
      return "服务器的证书有问题";
    case 36:
      return "服务器拒绝访问";
    case 37:
      return "无法连接服务器";
    case 38:
      return "服务器发送的数据不完整";
    case 39:
      return "下载被转到了另一个站点";
    case 40:
      return "下载被取消";
    case 41:
      return "程序退出时中断";
    case 50:
      return "下载进程意外结束";
    default:
      return "未知原因（代码 " + std::to_string(engine_reason) + "）";
  }
}

}  // namespace tarnwick::console_rules
