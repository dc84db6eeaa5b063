# Prints the bundle's minimum macOS for -DQT_VERSION=... [-DDEPLOYMENT_TARGET=...].
#   cmake -DQT_VERSION=6.4.2 -P macos_minimum.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/macos_minimum.cmake)
tarnwick_macos_minimum(value "${QT_VERSION}" "${DEPLOYMENT_TARGET}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${value}")
