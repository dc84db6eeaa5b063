#include "supervisor/explain.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

  std::set<std::string_view> distinct;
  for (int kind = 0; kind <= 6; ++kind) {
    auto hint = failure_hint(static_cast<Failure>(kind));
    ASSERT_TRUE(hint) << kind;
    distinct.insert(*hint);
  }
  EXPECT_EQ(distinct.size(), 7u);
  EXPECT_EQ(failure_hint(std::nullopt), std::nullopt);
  EXPECT_EQ(failure_hint(static_cast<Failure>(7)), std::nullopt);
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
            "  tarnwick /Users/ann/Library/Application Support/tarnwick --listen "
            "127.0.0.1:<其他端口> --mode standalone\n"
            "\n"
            "data_root: /Users/ann/Library/Application Support/tarnwick");
}

TEST(DescribeBindFailure, FirstLineShapes) {
  using Fields = std::map<std::string, std::string>;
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

TEST(DescribeBindFailure, DataRootShownWithInvalidBytesReplaced) {
  const std::string text = describe_bind_failure(fs::path("/tmp/a\xff"
                                                          "b"),
                                                 {});
  EXPECT_NE(text.find("  tarnwick /tmp/a\xEF\xBF\xBD"
                      "b --listen"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with("data_root: /tmp/a\xEF\xBF\xBD"
                     "b"))
      << text;
}

}  // namespace
}  // namespace tarnwick::supervisor
