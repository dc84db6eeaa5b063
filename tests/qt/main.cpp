// The Qt tests share one QApplication. With --scenario=NAME the executable
// instead becomes a child that runs the real event loop (run_scenarios.cpp).
#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <string_view>
#include <vector>

#include "qt_shell/language.h"

namespace tarnwick::qt_test {
[[noreturn]] void run_scenario(std::string_view name, int argc, char** argv);
}

int main(int argc, char** argv) {
  constexpr std::string_view kScenario = "--scenario=";
  if (argc > 1 && std::string_view(argv[1]).starts_with(kScenario)) {
    tarnwick::qt_test::run_scenario(std::string_view(argv[1]).substr(kScenario.size()), argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // In the shell's language, as TarnwickApp starts.
  tarnwick::qt_shell::prefer_chinese();
  std::vector<char*> qt_argv(argv, argv + argc);
  static char web_engine_args[] = "--webEngineArgs";
  static std::string language = tarnwick::qt_shell::kEngineLanguageArgument;
  qt_argv.insert(qt_argv.end(), {web_engine_args, language.data(), nullptr});
  int qt_argc = static_cast<int>(qt_argv.size()) - 1;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(qt_argc, qt_argv.data());
  tarnwick::qt_shell::install_qt_translations();
  return RUN_ALL_TESTS();
}
