# vexlo_lazy_libraries(<target> <what> PACKAGES <pkg-config prefix>... LIBRARIES <name>...)
#
# An interface target for the code that calls the packages' libraries: their headers, and in
# place of the libraries themselves a static library of stubs, one for each function the named
# libraries export. The program then starts without loading them (and the tens of libraries each
# of them needs); the first call of any stub opens them all (base/lazy_library.hpp) and binds that
# function, and each stub jumps straight to its function from then on. <what> names them in the
# log should they be missing. The stubs are written for x86-64; elsewhere, or with
# -DVEXLO_LAZY_LIBRARIES=OFF, the target links the libraries as usual.
#
# A library's data (as opposed to its functions) can't be reached through a stub: code that uses
# any fails to link, and then that library must be linked as usual.
#
# vexlo_lazy_stubs(<id> <what> SONAMES <soname>... SYMBOLS <function>...) makes the static library
# <id>_stubs of those stubs for libraries named outright, as the tests do for one of their own.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(_lazy_default ON)
else()
  set(_lazy_default OFF)
endif()
option(VEXLO_LAZY_LIBRARIES "Load the libraries for recording, text recognition and updates at their first use"
  ${_lazy_default})
if(VEXLO_LAZY_LIBRARIES)
  enable_language(ASM)
endif()

function(vexlo_lazy_libraries target what)
  cmake_parse_arguments(ARG "" "" "PACKAGES;LIBRARIES" ${ARGN})
  add_library(${target} INTERFACE)
  foreach(pkg IN LISTS ARG_PACKAGES)
    target_include_directories(${target} SYSTEM INTERFACE
      $<TARGET_PROPERTY:PkgConfig::${pkg},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} INTERFACE $<TARGET_PROPERTY:PkgConfig::${pkg},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
  if(NOT VEXLO_LAZY_LIBRARIES)
    foreach(pkg IN LISTS ARG_PACKAGES)
      target_link_libraries(${target} INTERFACE PkgConfig::${pkg})
    endforeach()
    return()
  endif()

  # Each named library's file as pkg-config found it, its soname and its functions (nm's T,
  # and i for those the loader picks by processor).
  set(files "")
  foreach(pkg IN LISTS ARG_PACKAGES)
    list(APPEND files ${${pkg}_LINK_LIBRARIES})
  endforeach()
  set(sonames "")
  set(symbols "")
  foreach(name IN LISTS ARG_LIBRARIES)
    set(file "")
    foreach(candidate IN LISTS files)
      if(candidate MATCHES "/lib${name}\\.so$")
        set(file "${candidate}")
      endif()
    endforeach()
    if(NOT file)
      message(FATAL_ERROR "lib${name}.so is not among the libraries of ${ARG_PACKAGES}")
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dump MATCHES "SONAME +([^\n ]+)")
      message(FATAL_ERROR "${file} has no soname")
    endif()
    list(APPEND sonames "${CMAKE_MATCH_1}")
    execute_process(COMMAND ${CMAKE_NM} -D --defined-only "${file}" OUTPUT_VARIABLE table COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ [Ti] [A-Za-z_][A-Za-z0-9_]*" found "${table}")
    foreach(line IN LISTS found)
      string(REGEX REPLACE "^[0-9a-f]+ [Ti] " "" symbol "${line}")
      list(APPEND symbols "${symbol}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  list(REMOVE_DUPLICATES symbols)
  vexlo_lazy_stubs(${target} "${what}" SONAMES ${sonames} SYMBOLS ${symbols})
  target_link_libraries(${target} INTERFACE ${target}_stubs)
endfunction()

function(vexlo_lazy_stubs id what)
  cmake_parse_arguments(ARG "" "" "SONAMES;SYMBOLS" ${ARGN})
  set(sonames ${ARG_SONAMES})
  # The stubs: `jmp *slot`, where the slot first holds a few lines that push the function's
  # number and go on to the common binder. That one keeps every register an argument may be in,
  # asks the C++ side for the function's address (which also fills the slot) and jumps there
  # as if called directly.
  set(asm ".section .note.GNU-stack,\"\",@progbits\n.text\n")
  set(slots "")
  set(binders "")
  set(names "")
  set(i 0)
  foreach(symbol IN LISTS ARG_SYMBOLS)
    string(APPEND asm ".p2align 3\n.globl ${symbol}\n.hidden ${symbol}\n.type ${symbol},@function\n"
      "${symbol}:\n  jmp *(${id}_slots+${i}*8)(%rip)\n")
    string(APPEND binders ".Lbind${i}:\n  pushq $${i}\n  jmp .Lbind\n")
    string(APPEND slots "  .quad .Lbind${i}\n")
    string(APPEND names "    \"${symbol}\",\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(saved rdi rsi rdx rcx r8 r9 rax)
  set(restored rax r9 r8 rcx rdx rsi rdi)
  string(APPEND asm "${binders}.Lbind:\n")
  foreach(reg IN LISTS saved)
    string(APPEND asm "  pushq %${reg}\n")
  endforeach()
  # The number and 7 registers are on the stack, above the return address: 136 more bytes keep
  # it 16-aligned for the xmm registers and the call.
  string(APPEND asm "  subq $136, %rsp\n")
  foreach(n RANGE 7)
    math(EXPR at "${n} * 16")
    string(APPEND asm "  movdqa %xmm${n}, ${at}(%rsp)\n")
  endforeach()
  string(APPEND asm "  movq 192(%rsp), %rdi\n  call ${id}_bind@PLT\n  movq %rax, %r11\n")
  foreach(n RANGE 7)
    math(EXPR at "${n} * 16")
    string(APPEND asm "  movdqa ${at}(%rsp), %xmm${n}\n")
  endforeach()
  string(APPEND asm "  addq $136, %rsp\n")
  foreach(reg IN LISTS restored)
    string(APPEND asm "  popq %${reg}\n")
  endforeach()
  string(APPEND asm "  addq $8, %rsp\n  jmp *%r11\n"
    ".data\n.p2align 3\n.globl ${id}_slots\n.hidden ${id}_slots\n${id}_slots:\n${slots}")

  list(TRANSFORM sonames PREPEND "\"")
  list(TRANSFORM sonames APPEND "\"")
  list(JOIN sonames ", " soname_list)
  string(CONCAT cpp "// Written by cmake/lazy_libraries.cmake.\n#include \"base/lazy_library.hpp\"\n\n"
    "extern \"C\" void* ${id}_slots[];\n\nnamespace {\n\nconst char* const names[] = {\n${names}};\n\n"
    "vexlo::LazyLibrary& library() {\n    static vexlo::LazyLibrary lazy(\"${what}\", {${soname_list}});\n"
    "    return lazy;\n}\n\n} // namespace\n\n"
    "extern \"C\" __attribute__((visibility(\"hidden\"))) void* ${id}_bind(unsigned long i) {\n"
    "    return library().bind(names[i], &${id}_slots[i]);\n}\n")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${id})
  # Written afresh only when they change, so a new configure rebuilds nothing.
  file(WRITE ${dir}/stubs.S.new "${asm}")
  file(WRITE ${dir}/bind.cpp.new "${cpp}")
  configure_file(${dir}/stubs.S.new ${dir}/stubs.S COPYONLY)
  configure_file(${dir}/bind.cpp.new ${dir}/bind.cpp COPYONLY)
  add_library(${id}_stubs STATIC ${dir}/stubs.S ${dir}/bind.cpp)
  set_target_properties(${id}_stubs PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${id}_stubs PRIVATE vexlo_base ${CMAKE_DL_LIBS})
endfunction()
