# The Debian package: `cpack -G DEB` in a build tree configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package does both) gives build-*/vantorel_<version>_<arch>.deb. Included last from
# the top-level CMakeLists.txt, once every install() rule is known.
#
# Everything lands under /usr: the program in bin/, its help page and its translations
# (translations/vantorel_<lang>.qm) in share/vantorel/, the desktop entry, AppStream metadata,
# icons and manual page in their places under share/, and the copyright file and changelog in
# share/doc/vantorel/.

set(_vantorel_debian_dir ${CMAKE_CURRENT_LIST_DIR}/debian)
set(_vantorel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vantorel)

# The package is native (its version has no Debian revision), so its changelog is changelog.gz,
# compressed without name or time stamp. Its newest entry names the version being packaged.
file(STRINGS ${_vantorel_debian_dir}/changelog _vantorel_changelog_top LIMIT_COUNT 1)
if(NOT _vantorel_changelog_top MATCHES "^vantorel \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog has no entry for version ${PROJECT_VERSION} on top; "
                  "the package's changelog will not match its version")
endif()
find_program(VANTOREL_GZIP gzip REQUIRED)
set(_vantorel_changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${_vantorel_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${_vantorel_debian_dir}/changelog ${_vantorel_changelog}
  COMMAND ${VANTOREL_GZIP} -9nf ${_vantorel_changelog}
  DEPENDS ${_vantorel_debian_dir}/changelog
  COMMENT "Compressing the package's changelog" VERBATIM)
add_custom_target(vantorel_changelog ALL DEPENDS ${_vantorel_changelog}.gz)
install(FILES ${_vantorel_debian_dir}/copyright ${_vantorel_changelog}.gz
  DESTINATION ${_vantorel_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VENDOR Quenbrook)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quenbrook <vantorel@quenbrook.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound recorder that never misses the start of a song")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Files keep the modes install() gives them (0644, 0755 for the program); directories that
# install() creates on its way are 0755 whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quenbrook <vantorel@quenbrook.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program links (Qt, libpulse, PortAudio, ALSA, the C++ runtime) come from
# dpkg-shlibdeps: libpulse0 is how the program captures from the desktop's sound server
# (PulseAudio, or PipeWire through pipewire-pulse). What it loads at run time it cannot see:
# Qt's xcb platform plugin, without which no window opens on an X11 or XWayland desktop, and
# ALSA's PulseAudio plugin, through which PortAudio's "default" capture device, the fall-back,
# still reaches a sound server that libpulse cannot.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libasound2-plugins")
# F1 opens the help page in a window of the program's own; a link there that leaves the page
# goes to the desktop through xdg-open. On a Wayland desktop Qt draws the window natively with
# its Wayland platform plugin. Qt's own texts (the standard buttons, the save dialog) come in the
# user's language from Qt's translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland, qt6-translations-l10n")
# The extended description, below the summary that CPack puts first; an empty line parts two
# paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Vantorel captures the sound card's input from the moment it starts and
keeps the last seconds of it in memory (30 unless chosen otherwise, up to
600). When you press Record, the WAV file begins with the music played
before the press and goes on until you press Stop, until the automatic
shut-off fires or until the disk fills up; then you name it. Recordings
are bit-exact 44100 Hz, 16-bit stereo PCM.

A 20-segment level meter shows the input level with a held peak, and the
Volume Optimizer recommends turning the input up or down from the peaks
it sees.")

include(CPack)
