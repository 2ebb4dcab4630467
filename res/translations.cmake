# The program's translations. res/translations/vantorel_<lang>.ts are what translators work on
# (Qt Linguist); the build compiles each into translations/vantorel_<lang>.qm beside the program,
# where the program finds it (platform/Translations.h), and installs it into
# share/vantorel/translations. The pseudo-translation (vantorel_pseudo.qm) is made from the
# German file's source texts for the tests and is not installed.
#
# `cmake --build BUILD --target vantorel_lupdate` takes every text of the sources into each .ts
# file (new ones unfinished, vanished ones dropped); tests/translations checks that none is
# missing or left over.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(VANTOREL_TS_DIR ${CMAKE_CURRENT_LIST_DIR}/translations CACHE INTERNAL "The .ts files")
set(VANTOREL_QM_DIR ${CMAKE_BINARY_DIR}/bin/translations CACHE INTERNAL "The built .qm files")
# The folders whose sources hold the program's texts, relative to the project's root.
set(VANTOREL_TEXT_DIRS app capture recording meter settings res platform
    CACHE INTERNAL "The folders lupdate reads")
# -locations none: a text's place in the sources is not kept, so that moving code leaves the
# .ts files as they are; the context (the class or file area) says where a text belongs.
set(VANTOREL_LUPDATE_OPTIONS -locations none -no-ui-lines -silent -I ${PROJECT_SOURCE_DIR}
    CACHE INTERNAL "How lupdate is run over the sources")

set(_vantorel_qm_files)
set(_vantorel_ts_files)
foreach(_lang IN LISTS VANTOREL_LANGUAGES)
  set(_ts ${VANTOREL_TS_DIR}/vantorel_${_lang}.ts)
  set(_qm ${VANTOREL_QM_DIR}/vantorel_${_lang}.qm)
  add_custom_command(OUTPUT ${_qm}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTOREL_QM_DIR}
    COMMAND Qt6::lrelease -silent ${_ts} -qm ${_qm}
    DEPENDS ${_ts} Qt6::lrelease
    COMMENT "Compiling the ${_lang} translation" VERBATIM)
  list(APPEND _vantorel_qm_files ${_qm})
  list(APPEND _vantorel_ts_files ${_ts})
endforeach()

add_executable(vantorel_make_pseudo ${VANTOREL_TS_DIR}/MakePseudoTranslation.cpp)
target_link_libraries(vantorel_make_pseudo PRIVATE Qt6::Core)
set(_pseudo_ts ${CMAKE_CURRENT_BINARY_DIR}/vantorel_pseudo.ts)
set(_pseudo_qm ${VANTOREL_QM_DIR}/vantorel_pseudo.qm)
list(GET VANTOREL_LANGUAGES 0 _pseudo_from)
add_custom_command(OUTPUT ${_pseudo_qm}
  COMMAND vantorel_make_pseudo ${VANTOREL_TS_DIR}/vantorel_${_pseudo_from}.ts ${_pseudo_ts}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTOREL_QM_DIR}
  COMMAND Qt6::lrelease -silent ${_pseudo_ts} -qm ${_pseudo_qm}
  DEPENDS ${VANTOREL_TS_DIR}/vantorel_${_pseudo_from}.ts vantorel_make_pseudo Qt6::lrelease
  COMMENT "Making the pseudo-translation" VERBATIM)

add_custom_target(vantorel_translations ALL DEPENDS ${_vantorel_qm_files} ${_pseudo_qm})
install(FILES ${_vantorel_qm_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/vantorel/translations)

add_custom_target(vantorel_lupdate
  COMMAND Qt6::lupdate ${VANTOREL_LUPDATE_OPTIONS} -no-obsolete ${VANTOREL_TEXT_DIRS}
          -ts ${_vantorel_ts_files}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Taking the sources' texts into the .ts files" VERBATIM)
