// The Qt tests share one QApplication. With --scenario=NAME the executable
// instead becomes a child that runs the real event loop (run_scenarios.cpp).
#include <gtest/gtest.h>

#include <QApplication>
#include <string_view>

namespace tarnwick::qt_test {
[[noreturn]] void run_scenario(std::string_view name, int argc, char** argv);
}

int main(int argc, char** argv) {
  constexpr std::string_view kScenario = "--scenario=";
  if (argc > 1 && std::string_view(argv[1]).starts_with(kScenario)) {
    tarnwick::qt_test::run_scenario(std::string_view(argv[1]).substr(kScenario.size()), argc, argv);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
