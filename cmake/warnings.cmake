add_library(vexlo_warnings INTERFACE)
target_compile_options(vexlo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(VEXLO_WERROR)
  target_compile_options(vexlo_warnings INTERFACE -Werror)
endif()
