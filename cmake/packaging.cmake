# Install rules, the macOS application bundle and the Debian package.
#
# Linux, under the prefix (/usr in the package):
#   bin/TarnwickApp
#   lib/tarnwick-app/                the resource directory (<exe dir>/../lib/tarnwick-app),
#                                    where the bundled server goes as "tarnwick"
#   share/applications/dev.tarnwick.desktop.desktop
#   share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/
#                                    dev.tarnwick.desktop.png
# macOS:
#   Tarnwick.app/Contents/MacOS/TarnwickApp
#   Tarnwick.app/Contents/Info.plist
#   Tarnwick.app/Contents/Resources/icon.icns
#   Tarnwick.app/Contents/Resources/tarnwick   (the bundled server)
#
# The Info.plist is generated on every platform (build/bundle/Info.plist) so
# that it is checked where the tests run.

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH TARNWICK_PACKAGING_ROOT)
include(${CMAKE_CURRENT_LIST_DIR}/macos_minimum.cmake)

set(TARNWICK_BUNDLED_SERVER "" CACHE FILEPATH
  "Server executable to ship in the resource directory, installed as 'tarnwick'; empty ships none")
set(TARNWICK_PACKAGE_MAINTAINER "Tarnwick desktop maintainers <desktop@tarnwick.dev>" CACHE STRING
  "Maintainer field of the Debian package")

if(TARNWICK_BUNDLED_SERVER AND
   (NOT EXISTS "${TARNWICK_BUNDLED_SERVER}" OR IS_DIRECTORY "${TARNWICK_BUNDLED_SERVER}"))
  message(FATAL_ERROR "TARNWICK_BUNDLED_SERVER is not a file: ${TARNWICK_BUNDLED_SERVER}")
endif()

# The names and the description the code uses too; the version is PROJECT_VERSION.
include(${CMAKE_CURRENT_LIST_DIR}/app_info.cmake)

tarnwick_macos_minimum(TARNWICK_MACOS_MINIMUM "${Qt6_VERSION}" "${CMAKE_OSX_DEPLOYMENT_TARGET}")
if(Qt6_VERSION)
  message(STATUS "Bundle minimum macOS: ${TARNWICK_MACOS_MINIMUM} (Qt ${Qt6_VERSION})")
else()
  message(STATUS "Bundle minimum macOS: ${TARNWICK_MACOS_MINIMUM} (Qt not found)")
endif()

# configure_file does no escaping of its own, and these land in XML text.
function(tarnwick_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
tarnwick_xml_text(TARNWICK_PLIST_NAME "${TARNWICK_PRODUCT_NAME}")
tarnwick_xml_text(TARNWICK_PLIST_EXECUTABLE "${TARNWICK_EXECUTABLE_NAME}")
tarnwick_xml_text(TARNWICK_PLIST_IDENTIFIER "${TARNWICK_IDENTIFIER}")
tarnwick_xml_text(TARNWICK_PLIST_VERSION "${PROJECT_VERSION}")
tarnwick_xml_text(TARNWICK_PLIST_DESCRIPTION "${TARNWICK_DESCRIPTION}")
tarnwick_xml_text(TARNWICK_PLIST_MINIMUM_SYSTEM "${TARNWICK_MACOS_MINIMUM}")
set(TARNWICK_INFO_PLIST ${CMAKE_BINARY_DIR}/bundle/Info.plist)
configure_file(${TARNWICK_PACKAGING_ROOT}/cmake/Info.plist.in ${TARNWICK_INFO_PLIST} @ONLY)

if(APPLE)
  set(_tarnwick_icns ${TARNWICK_PACKAGING_ROOT}/icons/icon.icns)
  target_sources(TarnwickApp PRIVATE ${_tarnwick_icns})
  set_source_files_properties(${_tarnwick_icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  # CMake fills its own placeholders in this file too; the generated one has none left.
  set_target_properties(TarnwickApp PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${TARNWICK_INFO_PLIST}
    XCODE_ATTRIBUTE_PRODUCT_BUNDLE_IDENTIFIER ${TARNWICK_IDENTIFIER})
  # CMake names the bundle after its executable (TarnwickApp.app in the build
  # tree); the installed bundle carries the product name.
  install(DIRECTORY $<TARGET_BUNDLE_DIR:TarnwickApp>/ DESTINATION ${TARNWICK_PRODUCT_NAME}.app
    USE_SOURCE_PERMISSIONS)
  if(TARNWICK_BUNDLED_SERVER)
    install(PROGRAMS ${TARNWICK_BUNDLED_SERVER}
      DESTINATION ${TARNWICK_PRODUCT_NAME}.app/Contents/Resources RENAME tarnwick)
  endif()
else()
  install(TARGETS TarnwickApp RUNTIME DESTINATION bin)
  # Not GNUInstallDirs' LIBDIR: the shell looks exactly at <exe dir>/../lib/tarnwick-app.
  set(_tarnwick_resources lib/${TARNWICK_PACKAGE_NAME})
  install(DIRECTORY DESTINATION ${_tarnwick_resources})
  if(TARNWICK_BUNDLED_SERVER)
    install(PROGRAMS ${TARNWICK_BUNDLED_SERVER} DESTINATION ${_tarnwick_resources} RENAME tarnwick)
  endif()
  install(FILES ${TARNWICK_PACKAGING_ROOT}/packaging/linux/${TARNWICK_IDENTIFIER}.desktop
    DESTINATION share/applications)
  # Every size a panel or a notification may ask for; the icon theme scales
  # the nearest one for any other.
  foreach(_tarnwick_icon "16x16;16x16.png" "22x22;22x22.png" "24x24;24x24.png" "32x32;32x32.png"
                         "48x48;48x48.png" "64x64;64x64.png" "128x128;128x128.png"
                         "256x256;128x128@2x.png")
    list(GET _tarnwick_icon 0 _size)
    list(GET _tarnwick_icon 1 _file)
    install(FILES ${TARNWICK_PACKAGING_ROOT}/icons/${_file}
      DESTINATION share/icons/hicolor/${_size}/apps RENAME ${TARNWICK_IDENTIFIER}.png)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME ${TARNWICK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${TARNWICK_PRODUCT_NAME})
set(CPACK_PACKAGE_CONTACT ${TARNWICK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TARNWICK_DESCRIPTION})
# Without it CPack puts its generic template text into the package description.
set(CPACK_PACKAGE_DESCRIPTION
  "A tray application that starts the tarnwick server shipped with it, watches\nit, restarts it after a crash and shows its web console in a webview window.")
set(CPACK_STRIP_FILES ON)
if(NOT APPLE)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNWICK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Depends computed from the linked libraries by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
