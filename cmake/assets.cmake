# vexlo_pack_assets(<target> DIR <folder> NAMESPACE <ns>): compiles every file of <folder> into a
# Brotli-compressed table, with the content-security hashes of its scripts, as a static library.
function(vexlo_pack_assets target)
  cmake_parse_arguments(ARG "" "DIR;NAMESPACE" "" ${ARGN})
  file(GLOB _files CONFIGURE_DEPENDS "${ARG_DIR}/*")
  list(FILTER _files EXCLUDE REGEX "/(node_modules|package(-lock)?\\.json)$")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${_out}"
    COMMAND vexlo_pack_assets "${_out}" "${ARG_NAMESPACE}" ${_files}
    DEPENDS vexlo_pack_assets ${_files}
    COMMENT "Packing ${target}" VERBATIM)
  add_library(${target} STATIC "${_out}")
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
endfunction()
