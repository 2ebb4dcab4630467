# The Options command is a member of the main dialog.
if(TARGET vantorel_dialog AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/OptionsDlg.h)
  target_sources(vantorel_dialog PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RecorderDlgOptions.cpp)
endif()
