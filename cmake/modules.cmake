# One static library per module, with only its own headers on the include path
# of whoever links it.
#
#   tarnwick_module(<target> DIR <dir under src>
#     SOURCES <files> HEADERS <public headers> [PRIVATE_HEADERS <files>]
#     [DEPS <targets linked PUBLIC>] [PRIVATE_DEPS <targets linked PRIVATE>])
#
# Every header in HEADERS is linked into build/modules/<target>/<dir>/, and that
# folder, not src/, is the include root: `#include "<dir>/<header>"` finds a
# header only in a target that links the module, so an include the
# architecture does not allow fails to compile.
function(tarnwick_module target)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "DIR" "SOURCES;HEADERS;PRIVATE_HEADERS;DEPS;PRIVATE_DEPS")
  if(NOT M_DIR)
    message(FATAL_ERROR "tarnwick_module(${target}): DIR is required")
  endif()
  set(src_dir ${CMAKE_SOURCE_DIR}/src/${M_DIR})
  set(root ${CMAKE_BINARY_DIR}/modules/${target})
  file(REMOVE_RECURSE ${root})
  set(paths "")
  foreach(header IN LISTS M_HEADERS)
    set(from ${src_dir}/${header})
    if(NOT EXISTS ${from})
      message(FATAL_ERROR "tarnwick_module(${target}): no header ${from}")
    endif()
    set(to ${root}/${M_DIR}/${header})
    cmake_path(GET to PARENT_PATH to_dir)
    file(MAKE_DIRECTORY ${to_dir})
    file(CREATE_LINK ${from} ${to} SYMBOLIC)
    list(APPEND paths ${from})
  endforeach()
  set(sources "")
  foreach(file IN LISTS M_SOURCES M_PRIVATE_HEADERS)
    list(APPEND sources ${src_dir}/${file})
  endforeach()

  if(M_SOURCES)
    add_library(${target} STATIC ${sources} ${paths})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE ${paths})
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()
