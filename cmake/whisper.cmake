# whisper.cpp and its tensor library ggml, built from third_party/whisper.cpp (put there by
# scripts/setup) as static libraries, CPU only, for a fixed instruction set: AVX, AVX2, FMA and
# F16C (and, by ggml's defaults with GGML_NATIVE off, SSE 4.2 and BMI2). The transcription
# worker checks the processor for exactly these before it loads a model.
set(VEXLO_WHISPER_DIR ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp)
if(NOT EXISTS ${VEXLO_WHISPER_DIR}/CMakeLists.txt OR NOT EXISTS ${VEXLO_WHISPER_DIR}/include/whisper.h)
  message(FATAL_ERROR "third_party/whisper.cpp is missing: run scripts/setup")
endif()

# A function scope keeps these settings away from the rest of the project.
function(vexlo_add_whisper)
  # whisper's top level asks for an old CMake, where option() would drop the values below.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  set(GGML_NATIVE OFF)
  set(GGML_SSE42 ON)
  set(GGML_AVX ON)
  set(GGML_AVX2 ON)
  set(GGML_BMI2 ON)
  set(GGML_FMA ON)
  set(GGML_F16C ON)
  set(GGML_ALL_WARNINGS OFF)
  set(GGML_CCACHE OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_SDL2 OFF)
  # Built only as far as our targets need it; SYSTEM keeps its headers out of our warnings.
  add_subdirectory(${VEXLO_WHISPER_DIR} ${CMAKE_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
endfunction()
vexlo_add_whisper()

# The library's own command line, from the same source and libraries, for bench/transcribe.
set(_ex ${VEXLO_WHISPER_DIR}/examples)
add_library(vexlo_whisper_common STATIC EXCLUDE_FROM_ALL
  ${_ex}/common.cpp ${_ex}/common-ggml.cpp ${_ex}/common-whisper.cpp ${_ex}/grammar-parser.cpp)
target_include_directories(vexlo_whisper_common SYSTEM PUBLIC ${_ex})
target_link_libraries(vexlo_whisper_common PUBLIC whisper ${CMAKE_DL_LIBS})
add_executable(whisper-cli EXCLUDE_FROM_ALL ${_ex}/cli/cli.cpp)
target_link_libraries(whisper-cli PRIVATE vexlo_whisper_common whisper Threads::Threads)
set_target_properties(whisper-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
unset(_ex)
