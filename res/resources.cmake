# The program's resources: dialog templates, string table, version information and the pictures
# compiled in as Qt resources. A static library drops an object nothing refers to, so the
# templates call the resource initialiser explicitly (res/Images.cpp): whatever shows a template
# gets the pictures with it.
add_library(vantorel_res STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Templates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Images.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vantorel.qrc)
set_target_properties(vantorel_res PROPERTIES AUTORCC ON)
target_link_libraries(vantorel_res PUBLIC vantorel_platform_dialog Qt6::Gui)

# The help file, opened by F1 (cmake/HelpPage.cmake copies it beside the program in the build
# tree), in share/vantorel when installed.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/Vantorel.html DESTINATION ${CMAKE_INSTALL_DATADIR}/vantorel)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/vantorel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/icons/vantorel-${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME vantorel.png)
endforeach()
