# Writes the menu entry at install time, included by cmake/install.cmake's install code with
# VEXLO_PRODUCT_NAME, VEXLO_IDENTIFIER and VEXLO_ENTRY_TEMPLATE set. The entry names the program
# by its whole path, which is known only then: the prefix's bin folder need not be on PATH.
#
# Exec= takes the path as one quoted argument, escaped as the desktop-entry rules ask, so a
# prefix holding a blank, `%`, `$`, `"`, `` ` `` or `\` still starts this program: inside the
# quotes `"`, `` ` ``, `$` and `\` take a backslash; `%` is doubled (it starts a field code);
# then the value is escaped as any string value is (`\` doubled, line breaks and tabs written
# as `\n`, `\t`, `\r`).
set(_exec "${CMAKE_INSTALL_PREFIX}/bin/vexlo")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
foreach(_char IN ITEMS "\"" "`" "$")
  string(REPLACE "${_char}" "\\${_char}" _exec "${_exec}")
endforeach()
string(REPLACE "%" "%%" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "\n" "\\n" _exec "${_exec}")
string(REPLACE "\t" "\\t" _exec "${_exec}")
string(REPLACE "\r" "\\r" _exec "${_exec}")
set(VEXLO_EXEC "\"${_exec}\"")

set(_entry "share/applications/${VEXLO_IDENTIFIER}.desktop")
configure_file("${VEXLO_ENTRY_TEMPLATE}" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/${_entry}")
message(STATUS "Installing: $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_entry}")
