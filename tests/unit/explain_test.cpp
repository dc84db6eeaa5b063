/*
 * Pins down the texts shown when start-up fails: one hint for a failure kind, and a longer detail
 * for an address that could not be bound. The detail's first line names the address and, if known,
 * the process holding it; its last line shows the data folder, and in between stands a command to
 * paste into a shell. The paste test cuts the quoted folder out of that command and has /bin/sh
 * read it back, so the quoting is checked both as text and by its effect.
 */
#include "supervisor/process/explain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/text.h"

namespace tarnwick::supervisor {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ hints

TEST(FailureHint, OneHintPerKindAndNoneOtherwise) {
  EXPECT_EQ(failure_hint(Failure::MissingExecutable),
            "找不到随包分发的服务程序。常见原因：安装包下载不完整、解压时漏了文件、被杀毒软件隔离。"
            "建议重新下载安装包并安装。");
  EXPECT_EQ(failure_hint(Failure::PortInUse),
            "监听端口已被其他进程占用。请关闭占用该端口的程序后点「重试」；若占用者是另一个 "
            "tarnwick，说明上次没有正常退出。");
  EXPECT_EQ(failure_hint(Failure::Timeout), "等待超时仍未收到监听事件，日志末尾见下方。");
  // Names the file that is in the way, not the server.
  const auto log_hint = failure_hint(Failure::LogUnavailable).value_or("");
  EXPECT_NE(log_hint.find("tarnwick.log"), std::string_view::npos) << log_hint;
  EXPECT_EQ(log_hint.find("拒绝启动"), std::string_view::npos) << log_hint;

  std::set<std::string_view> distinct;
  // Kinds run from 0 to 7 without gaps. A new kind moves this bound, the size below and the 8 that
  // stands for the first value past the end.
  for (int kind = 0; kind <= 7; ++kind) {
    auto hint = failure_hint(static_cast<Failure>(kind));
    ASSERT_TRUE(hint) << kind;
    distinct.insert(*hint);
  }
  EXPECT_EQ(distinct.size(), 8u);
  EXPECT_EQ(failure_hint(std::nullopt), std::nullopt);
  EXPECT_EQ(failure_hint(static_cast<Failure>(8)), std::nullopt);
}

// ------------------------------------------------------------------ bind failures

TEST(DescribeBindFailure, FullTextWithHolder) {
  const std::string text = describe_bind_failure("/Users/ann/Library/Application Support/tarnwick",
                                                 {{"addr", "127.0.0.1:8080"},
                                                  {"kind", "addr-in-use"},
                                                  {"holder_pid", "812"},
                                                  {"holder_comm", "nginx"}});
  EXPECT_EQ(text,
            "端口 127.0.0.1:8080 已被占用（nginx，pid 812）\n"
            "\n"
            "请释放该端口，或用 --listen 指定其他端口后重启。\n"
            "如需在界面里修改端口，可先手动启动：\n"
            "  tarnwick '/Users/ann/Library/Application Support/tarnwick' --listen "
            "127.0.0.1:<其他端口> --mode standalone\n"
            "\n"
            "data_root: /Users/ann/Library/Application Support/tarnwick");
}

TEST(DescribeBindFailure, FirstLineShapes) {
  using Fields = std::map<std::string, std::string>;
  // The holder appears when both holder_pid and holder_comm are given; one alone falls back to the
  // kind. A missing addr shows as ? and a missing kind as bind-error, while a kind that is present
  // but empty stays empty.
  const std::vector<std::pair<Fields, std::string>> cases = {
      {{{"addr", "127.0.0.1:8080"}, {"holder_pid", "812"}, {"holder_comm", "nginx"}},
       "端口 127.0.0.1:8080 已被占用（nginx，pid 812）"},
      {{{"addr", "0.0.0.0:80"}, {"kind", "permission-denied"}, {"holder_comm", "nginx"}},
       "无法监听 0.0.0.0:80（permission-denied）"},
      {{{"addr", "127.0.0.1:8080"}, {"holder_pid", "812"}},
       "无法监听 127.0.0.1:8080（bind-error）"},
      {{{"kind", "addr-in-use"}}, "无法监听 ?（addr-in-use）"},
      {{{"addr", "[::1]:9"}, {"kind", ""}}, "无法监听 [::1]:9（）"},
      {{}, "无法监听 ?（bind-error）"},
  };
  for (const auto& [fields, first_line] : cases) {
    SCOPED_TRACE(first_line);
    const std::string text = describe_bind_failure("/data", fields);
    EXPECT_EQ(text.substr(0, text.find('\n')), first_line);
    EXPECT_TRUE(text.ends_with("--mode standalone\n\ndata_root: /data"));
  }
}

// The detail is text: the line that shows the folder replaces what is not
// UTF-8, and the command still names the folder's real bytes.
TEST(DescribeBindFailure, DataRootShownWithInvalidBytesReplaced) {
  // The literal is split because a hex escape takes as many hex digits as follow, and b is one.
  const std::string text = describe_bind_failure(fs::path("/tmp/a\xff"
                                                          "b"),
                                                 {});
  EXPECT_NE(text.find("  tarnwick '/tmp/a'\"$(printf '\\377')\"'b' --listen"), std::string::npos)
      << text;
  // EF BF BD is U+FFFD, the replacement character, standing in for the byte ff; in the command the
  // same byte is octal 377.
  EXPECT_TRUE(
      text.ends_with("data_root: /tmp/a\xEF\xBF\xBD"
                     "b"))
      << text;
}

// The word as /bin/sh reads it back; the command reaches sh through the
// environment, so nothing but sh itself interprets the word.
std::string as_the_shell_reads_it(const std::string& word) {
  std::string out;
  // The %s format adds no newline, so the output is the word's bytes and nothing more.
  const std::string command = "printf '%s' " + word;
  ::setenv("TARNWICK_TEST_WORD_COMMAND", command.c_str(), 1);
  // The shell that popen starts expands the quoted variable into a single argument and does not
  // parse its content; the inner sh does. If no pipe opens, the result is empty and the caller's
  // comparison fails.
  if (FILE* pipe = ::popen("/bin/sh -c \"$TARNWICK_TEST_WORD_COMMAND\"", "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  ::unsetenv("TARNWICK_TEST_WORD_COMMAND");
  return out;
}

TEST(DescribeBindFailure, TheManualStartCommandCanBePasted) {
  // Plain names go bare; others sit in single quotes, with a quote inside written as '\''. Bytes
  // that are not UTF-8 move into a printf in octal: e9 is 3*64 + 5*8 + 1, so \351. A U+FFFD
  // already in the name is valid text and stays as it is.
  struct Case {
    std::string root;
    std::string shown;  // in the command line
  } cases[] = {
      {"/home/ann/.local/share/dev.tarnwick.desktop",
       "/home/ann/.local/share/dev.tarnwick.desktop"},
      {"/data/a-b_c.d/e+f@g%h=i:j,k", "/data/a-b_c.d/e+f@g%h=i:j,k"},
      {"/Users/ann/Library/Application Support/dev.tarnwick.desktop",
       "'/Users/ann/Library/Application Support/dev.tarnwick.desktop'"},
      {"/tmp/it's", R"('/tmp/it'\''s')"},
      {"/tmp/''", R"('/tmp/'\'''\''')"},
      {R"(/tmp/$HOME `x` "y" \ *?[a] ~ & | ; < > ( ) # !)",
       R"('/tmp/$HOME `x` "y" \ *?[a] ~ & | ; < > ( ) # !')"},
      {"/tmp/数据\t目录\n", "'/tmp/数据\t目录\n'"},
      // Bytes that are not UTF-8, alone, in a run, cut sequences, at the ends.
      {"/tmp/caf\xe9", R"w('/tmp/caf'"$(printf '\351')")w"},
      {"\xff\xfe/x", R"w("$(printf '\377\376')"'/x')w"},
      {"/tmp/\xe6\x95/\xef\xbf\xbd/it's\x80", R"w('/tmp/'"$(printf '\346\225')"'/)w"
                                              "\xef\xbf\xbd"
                                              R"w(/it'\''s'"$(printf '\200')")w"},
  };
  const std::string start = "  tarnwick ";
  const std::string end = " --listen 127.0.0.1:<其他端口> --mode standalone\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const std::string text = describe_bind_failure(c.root, {});
    const auto from = text.find(start);
    ASSERT_NE(from, std::string::npos);
    const auto to = text.find(end, from);
    ASSERT_NE(to, std::string::npos);
    // A folder may hold spaces, so the word is cut by the fixed text around it: it starts 11
    // characters after from and ends at to.
    const std::string word = text.substr(from + start.size(), to - from - start.size());
    EXPECT_EQ(word, c.shown);
    EXPECT_EQ(as_the_shell_reads_it(word), c.root);
    EXPECT_TRUE(text.ends_with("\n\ndata_root: " + display_path(c.root))) << "shown as text";
    EXPECT_TRUE(is_valid_utf8(text)) << "the splash page takes text only";
  }
}

}  // namespace
}  // namespace tarnwick::supervisor
