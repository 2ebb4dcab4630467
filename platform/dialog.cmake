# The dialog framework on Qt Widgets: dialogs built from templates, data exchange, the modal-UI
# seam (message boxes, save dialog, folder browser) and the help page.
add_library(vantorel_platform_dialog STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/DialogTemplate.h
  ${CMAKE_CURRENT_LIST_DIR}/DataExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataExchangeRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Help.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModalUi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SaveProgress.cpp)
set_target_properties(vantorel_platform_dialog PROPERTIES AUTOMOC ON)
find_package(Threads REQUIRED)
target_link_libraries(vantorel_platform_dialog PUBLIC Qt6::Widgets vantorel_platform_files
  Threads::Threads)

# Answers the modal boxes and choosers from a script, for tests.
add_library(vantorel_platform_dialog_scripted STATIC ${CMAKE_CURRENT_LIST_DIR}/ModalUiScripted.cpp)
target_link_libraries(vantorel_platform_dialog_scripted PUBLIC vantorel_platform_dialog)
