# One static library per module, with only its own headers on the include path
# of whoever links it.
#
#   tarnwick_module(<target> DIR <dir under src>
#     SOURCES <files> HEADERS <public headers> [PRIVATE_HEADERS <files>]
#     [GENERATED_HEADERS <public headers written from <name>.in>]
#     [DEPS <targets linked PUBLIC>] [PRIVATE_DEPS <targets linked PRIVATE>])
#
# Every header in HEADERS is linked into build/modules/<target>/<dir>/, and that
# folder, not src/, is the include root: `#include "<dir>/<header>"` finds a
# header only in a target that links the module, so an include the
# architecture does not allow fails to compile. PRIVATE_HEADERS are linked
# into build/modules/<target>.private/<dir>/, the include root of the module's
# own sources and of `<target>_internals`, which only tests link.
# GENERATED_HEADERS are public headers that configure_file writes from
# src/<dir>/<header>.in (its @VARIABLE@ references: the caller's variables and
# the project's), into build/generated/<dir>/, linked like the others.
# Links each header of <from_dir> under <root>/${M_DIR}/ and lists the source
# paths in <out_var>.
macro(_tarnwick_link_headers root from_dir out_var)
  set(${out_var} "")
  foreach(header IN ITEMS ${ARGN})
    set(from ${from_dir}/${header})
    if(NOT EXISTS ${from})
      message(FATAL_ERROR "tarnwick_module(${target}): no header ${from}")
    endif()
    set(to ${root}/${M_DIR}/${header})
    cmake_path(GET to PARENT_PATH to_dir)
    file(MAKE_DIRECTORY ${to_dir})
    file(CREATE_LINK ${from} ${to} SYMBOLIC)
    list(APPEND ${out_var} ${from})
  endforeach()
endmacro()

function(tarnwick_module target)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "DIR"
    "SOURCES;HEADERS;PRIVATE_HEADERS;GENERATED_HEADERS;DEPS;PRIVATE_DEPS")
  if(NOT M_DIR)
    message(FATAL_ERROR "tarnwick_module(${target}): DIR is required")
  endif()
  set(src_dir ${CMAKE_SOURCE_DIR}/src/${M_DIR})
  set(root ${CMAKE_BINARY_DIR}/modules/${target})
  set(private_root ${CMAKE_BINARY_DIR}/modules/${target}.private)
  set(generated_dir ${CMAKE_BINARY_DIR}/generated/${M_DIR})
  file(REMOVE_RECURSE ${root} ${private_root})
  _tarnwick_link_headers(${root} ${src_dir} paths ${M_HEADERS})
  _tarnwick_link_headers(${private_root} ${src_dir} private_paths ${M_PRIVATE_HEADERS})
  # Written only when their text changes, so a new configure rebuilds nothing.
  foreach(header IN LISTS M_GENERATED_HEADERS)
    configure_file(${src_dir}/${header}.in ${generated_dir}/${header} @ONLY)
  endforeach()
  _tarnwick_link_headers(${root} ${generated_dir} generated_paths ${M_GENERATED_HEADERS})
  list(APPEND paths ${generated_paths})
  set(sources "")
  foreach(file IN LISTS M_SOURCES)
    list(APPEND sources ${src_dir}/${file})
  endforeach()

  set_property(GLOBAL APPEND PROPERTY TARNWICK_MODULES ${target})
  set_property(GLOBAL PROPERTY TARNWICK_MODULE_DEPS_${target} ${M_DEPS} ${M_PRIVATE_DEPS})

  if(M_SOURCES)
    add_library(${target} STATIC ${sources} ${paths} ${private_paths})
    target_include_directories(${target} PUBLIC ${root} PRIVATE ${private_root})
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    if(M_PRIVATE_HEADERS)
      add_library(${target}_internals INTERFACE)
      target_include_directories(${target}_internals INTERFACE ${private_root})
      target_link_libraries(${target}_internals INTERFACE ${target} ${M_PRIVATE_DEPS})
    endif()
  else()
    add_library(${target} INTERFACE ${paths})
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# Writes the links between the modules (and the targets given, e.g. the
# executable) to `out`, one "<target>: <modules it links>" line each, sorted;
# stops the configure step when the modules link in a cycle.
function(tarnwick_module_graph out)
  get_property(modules GLOBAL PROPERTY TARNWICK_MODULES)
  set(lines "")
  set(remaining "")
  foreach(target IN LISTS modules ARGN)
    if(target IN_LIST modules)
      get_property(deps GLOBAL PROPERTY TARNWICK_MODULE_DEPS_${target})
    else()
      get_target_property(deps ${target} LINK_LIBRARIES)
    endif()
    set(linked "")
    foreach(dep IN LISTS deps)
      if(dep IN_LIST modules)
        list(APPEND linked ${dep})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES linked)
    list(SORT linked)
    list(JOIN linked " " joined)
    string(STRIP "${target}: ${joined}" line)
    list(APPEND lines "${line}")
    if(target IN_LIST modules)
      set(deps_of_${target} ${linked})
      list(APPEND remaining ${target})
    endif()
  endforeach()

  # Peel off modules whose module links are all peeled already; what is left is a cycle.
  set(done "")
  set(progress TRUE)
  while(remaining AND progress)
    set(progress FALSE)
    foreach(target IN LISTS remaining)
      set(ready TRUE)
      foreach(dep IN LISTS deps_of_${target})
        if(NOT dep IN_LIST done)
          set(ready FALSE)
        endif()
      endforeach()
      if(ready)
        list(APPEND done ${target})
        list(REMOVE_ITEM remaining ${target})
        set(progress TRUE)
      endif()
    endforeach()
  endwhile()
  if(remaining)
    message(FATAL_ERROR "the modules link in a cycle: ${remaining}")
  endif()

  list(SORT lines)
  list(JOIN lines "\n" text)
  file(WRITE ${out} "${text}\n")
endfunction()
