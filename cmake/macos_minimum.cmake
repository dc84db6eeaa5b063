# The lowest macOS release that the bundle can claim, from the "Supported
# Versions" table of each Qt release's "Qt for macOS" page: the bundle must not
# declare a system older than the Qt it links against runs on.
#
#   tarnwick_macos_minimum(<out-var> <qt-version> [<deployment-target>])
#
# An empty or unrecognised Qt version (Qt not found) gives 10.14, the floor of
# every Qt 6 release. A deployment target above the Qt floor wins, since the
# binaries then need that system anyway.
function(tarnwick_macos_minimum out qt_version)
  set(value "10.14")
  if(qt_version MATCHES "^6\\.([0-9]+)")
    set(minor ${CMAKE_MATCH_1})
    if(minor GREATER_EQUAL 12)
      set(value "14.4")
      if(minor GREATER 12)
        message(WARNING "Qt ${qt_version} is newer than the macOS minimum table; "
          "check its supported macOS versions and extend cmake/macos_minimum.cmake")
      endif()
    elseif(minor GREATER_EQUAL 10)
      set(value "13.0")
    elseif(minor GREATER_EQUAL 8)
      set(value "12.0")
    elseif(minor GREATER_EQUAL 5)
      set(value "11.0")
    endif()
  endif()
  if(ARGC GREATER 2 AND ARGV2 AND ARGV2 VERSION_GREATER value)
    set(value "${ARGV2}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
