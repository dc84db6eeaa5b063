#include "supervisor/process/explain.h"

#include "base/text.h"

namespace tarnwick::supervisor {
namespace {

// Bytes a POSIX shell reads literally in an unquoted word.
bool shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there
// starts none.
std::size_t utf8_length(std::string_view bytes, std::size_t i) {
  std::size_t end = i;
  const char32_t c = next_code_point(bytes, end);
  // A U+FFFD that was written as such is text; one made up for bad bytes is not.
  if (c == 0xFFFD && bytes.substr(i, end - i) != "\xEF\xBF\xBD") return 0;
  return end - i;
}

// `word` as one word for a POSIX shell, so the command can be pasted: as it
// is when nothing in it is special, else in single quotes. Bytes that are not
// UTF-8 cannot be shown, so printf writes them (octal escapes) and the word
// still names the real folder.
std::string shell_word(std::string_view word) {
  bool safe = !word.empty();
  for (char c : word) safe = safe && shell_safe(c);
  if (safe) return std::string(word);
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < word.size();) {
    if (utf8_length(word, i) == 0) {
      if (quoted) out += "'";
      quoted = false;
      out += "\"$(printf '";
      for (; i < word.size() && utf8_length(word, i) == 0; ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        out += '\\';
        out += static_cast<char>('0' + (byte >> 6));
        out += static_cast<char>('0' + ((byte >> 3) & 7));
        out += static_cast<char>('0' + (byte & 7));
      }
      out += "')\"";
      continue;
    }
    if (!quoted) out += "'";
    quoted = true;
    const std::size_t len = utf8_length(word, i);
    if (word[i] == '\'') {
      out += "'\\''";
    } else {
      out.append(word.substr(i, len));
    }
    i += len;
  }
  if (quoted) out += "'";
  return out.empty() ? "''" : out;
}

}  // namespace

std::optional<std::string_view> failure_hint(std::optional<Failure> failure) {
  if (!failure) return std::nullopt;
  switch (*failure) {
    case Failure::MissingExecutable:
      return "找不到随包分发的服务程序。常见原因：安装包下载不完整、解压时漏了文件、被杀毒软件隔离"
             "。建议重新下载安装包并安装。";
    case Failure::NotExecutable:
      return "内置的服务程序缺少执行权限，通常是解压方式导致。建议重新安装。";
    case Failure::SpawnRefused:
      return "系统拒绝启动内置服务程序，详情见下方。";
    case Failure::PortInUse:
      return "监听端口已被其他进程占用。请关闭占用该端口的程序后点「重试」；若占用者是另一个 "
             "tarnwick，说明上次没有正常退出。";
    case Failure::PrivilegedPort:
      return "1000 以下的端口（如 80/443）需要特权。请改用 1024 以上的端口，或调整运行权限。";
    case Failure::Exited:
      return "服务进程异常退出，日志末尾见下方。";
    case Failure::Timeout:
      return "等待超时仍未收到监听事件，日志末尾见下方。";
    case Failure::LogUnavailable:
      return "无法写入数据目录中的服务日志 tarnwick.log，服务没有启动。它必须是普通文件：若那里是"
             "文件夹、管道或设备，请删除或移走它；若是权限不足或磁盘已满，请先解决。然后点「重试」"
             "。详情见下方。";
  }
  return std::nullopt;
}

std::string describe_bind_failure(const std::filesystem::path& data_root,
                                  const std::map<std::string, std::string>& fields) {
  const auto field = [&](const char* key) -> const std::string* {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
  };
  const std::string* addr = field("addr");
  const std::string* kind = field("kind");
  const std::string* pid = field("holder_pid");
  const std::string* comm = field("holder_comm");
  const std::string shown_addr = addr ? *addr : "?";

  std::string text;
  if (pid && comm) {
    text = "端口 " + shown_addr + " 已被占用（" + *comm + "，pid " + *pid + "）";
  } else {
    text = "无法监听 " + shown_addr + "（" + (kind ? *kind : std::string("bind-error")) + "）";
  }
  text +=
      "\n\n请释放该端口，或用 --listen "
      "指定其他端口后重启。\n如需在界面里修改端口，可先手动启动：\n  tarnwick ";
  // The command names the folder's real bytes; the line below only shows it.
  text += shell_word(data_root.native());
  text += " --listen 127.0.0.1:<其他端口> --mode standalone\n\ndata_root: ";
  text += display_path(data_root);
  return text;
}

}  // namespace tarnwick::supervisor
