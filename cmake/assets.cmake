# vexlo_pack_assets(<target> NAMESPACE <ns> [DIR <folder>] [FILES <file>...]): compiles every file
# of <folder> and its sub-folders (and the extra files) into a Brotli-compressed table with the
# content-security hashes of its scripts, as a static library defining <ns>::assets. A file is
# served at its path under <folder>; an extra file from ui/ at its path under ui/, one given as
# <path>=<file> at <path>, any other at its name.
function(vexlo_pack_assets target)
  cmake_parse_arguments(ARG "" "DIR;NAMESPACE" "FILES" ${ARGN})
  set(_files ${ARG_FILES})
  if(ARG_DIR)
    file(GLOB_RECURSE _dir_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ARG_DIR}/*")
    # Every file of a page folder is served: a test of a page module lives in tests/ui/.
    set(_tests ${_dir_files})
    list(FILTER _tests INCLUDE REGEX "\\.test\\.[cm]?js$")
    if(_tests)
      message(FATAL_ERROR "${_tests}: a test doesn't belong with the served pages; move it to tests/ui/.")
    endif()
    list(APPEND _files ${_dir_files})
  endif()
  set(_pairs "")
  set(_inputs "")
  foreach(_file IN LISTS _files)
    if(_file MATCHES "^([^=]+)=(.+)$")
      list(APPEND _pairs "${_file}")
      list(APPEND _inputs "${CMAKE_MATCH_2}")
      continue()
    endif()
    list(APPEND _inputs "${_file}")
    string(FIND "${_file}" "${ARG_DIR}/" _in_dir)
    string(FIND "${_file}" "${PROJECT_SOURCE_DIR}/ui/" _in_ui)
    if(ARG_DIR AND _in_dir EQUAL 0)
      file(RELATIVE_PATH _url "${ARG_DIR}" "${_file}")
    elseif(_in_ui EQUAL 0)
      file(RELATIVE_PATH _url "${PROJECT_SOURCE_DIR}/ui" "${_file}")
    else()
      get_filename_component(_url "${_file}" NAME)
    endif()
    list(APPEND _pairs "${_url}=${_file}")
  endforeach()
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${_out}"
    COMMAND vexlo_pack_assets "${_out}" "${ARG_NAMESPACE}" ${_pairs}
    DEPENDS vexlo_pack_assets ${_inputs}
    COMMENT "Packing ${target}" VERBATIM)
  add_library(${target} STATIC "${_out}")
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
endfunction()
