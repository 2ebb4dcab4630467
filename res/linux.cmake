# The program's place on a Linux desktop: the desktop entry that puts it in the menu under
# Sound & Video, its AppStream metadata for software centres, and its manual page. The icons
# and the help page are installed by resources.cmake.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# AppStream finds the metadata under its component id.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME example.quenbrook.vantorel.metainfo.xml)

# Manual pages are installed compressed; -n keeps the name and time stamp out of the archive,
# so that the same page always gives the same bytes. The English page goes to man1, each
# translated one (linux/vantorel.<lang>.1) to <lang>/man1.
find_program(VANTOREL_GZIP gzip REQUIRED)
set(_vantorel_manpages)
foreach(_lang "" ${VANTOREL_LANGUAGES})
  if(_lang STREQUAL "")
    set(_source ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.1)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/linux)
    set(_destination ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    set(_source ${CMAKE_CURRENT_LIST_DIR}/linux/vantorel.${_lang}.1)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/linux/${_lang})
    set(_destination ${CMAKE_INSTALL_MANDIR}/${_lang}/man1)
  endif()
  add_custom_command(OUTPUT ${_dir}/vantorel.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${_source} ${_dir}/vantorel.1
    COMMAND ${VANTOREL_GZIP} -9nf ${_dir}/vantorel.1
    DEPENDS ${_source}
    COMMENT "Compressing the manual page ${_lang}" VERBATIM)
  list(APPEND _vantorel_manpages ${_dir}/vantorel.1.gz)
  install(FILES ${_dir}/vantorel.1.gz DESTINATION ${_destination})
endforeach()
add_custom_target(vantorel_manpage ALL DEPENDS ${_vantorel_manpages})
