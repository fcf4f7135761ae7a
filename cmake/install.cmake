# `cmake --install <build>` puts Vexlo under a prefix, ~/.local unless --prefix names another:
# the program in bin/, its menu entry and its icon under share/, and the list of what it put
# there (share/vexlo/installed-files: each file's SHA-256, size and path below the prefix), by
# which an update knows the prefix is Vexlo's to update and which files the user changed since.
# scripts/uninstall removes what the list names. The default prefix is set in CMakeLists.txt,
# before anything reads it.

install(TARGETS vexlo RUNTIME DESTINATION bin)
install(FILES data/${VEXLO_IDENTIFIER}.svg DESTINATION share/icons/hicolor/scalable/apps)
# The menu entry, written when the prefix is known (cmake/desktop_entry.cmake).
install(CODE "
  set(VEXLO_PRODUCT_NAME [[${VEXLO_PRODUCT_NAME}]])
  set(VEXLO_IDENTIFIER [[${VEXLO_IDENTIFIER}]])
  set(VEXLO_ENTRY_TEMPLATE [[${PROJECT_SOURCE_DIR}/data/${VEXLO_IDENTIFIER}.desktop.in]])
  include([[${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake]])
")
# Last: the list of every file installed above.
install(CODE [[
  set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_list "")
  foreach(_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(RELATIVE_PATH _path "${CMAKE_INSTALL_PREFIX}" "${_file}")
    file(SHA256 "${_root}/${_path}" _sha256)
    file(SIZE "${_root}/${_path}" _size)
    string(APPEND _list "${_sha256} ${_size} ${_path}\n")
  endforeach()
  file(WRITE "${_root}/share/vexlo/installed-files" "${_list}")
  message(STATUS "Installing: ${_root}/share/vexlo/installed-files")
]])
