# What the application calls itself, read by the code (platform/app_info.h,
# written from src/platform/app_info.h.in) and by the packages (cmake/packaging.cmake).
# The version is the project's: project(VERSION) in CMakeLists.txt.
set(TARNWICK_PRODUCT_NAME "Tarnwick")
set(TARNWICK_EXECUTABLE_NAME "TarnwickApp")
set(TARNWICK_IDENTIFIER "dev.tarnwick.desktop")
set(TARNWICK_PACKAGE_NAME "tarnwick-app")
set(TARNWICK_DESCRIPTION "Tarnwick 桌面壳：启动并监控 tarnwick，在 webview 中打开其控制台")
