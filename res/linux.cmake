# The program's place on a Linux desktop: the desktop entry that puts it in the menu under
# Sound & Video, its AppStream metadata for software centres, and its manual page. The icons
# and the help page are installed by resources.cmake.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# AppStream finds the metadata under its component id.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME example.quenbrook.vantorel.metainfo.xml)

# Manual pages are installed compressed; -n keeps the name and time stamp out of the archive,
# so that the same page always gives the same bytes.
find_program(VANTOREL_GZIP gzip REQUIRED)
set(_vantorel_man ${CMAKE_CURRENT_BINARY_DIR}/linux/vantorel.1)
add_custom_command(OUTPUT ${_vantorel_man}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.1 ${_vantorel_man}
  COMMAND ${VANTOREL_GZIP} -9nf ${_vantorel_man}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.1
  COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(vantorel_manpage ALL DEPENDS ${_vantorel_man}.gz)
install(FILES ${_vantorel_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
