# The Record/Stop command is a member of the main dialog.
if(TARGET vantorel_dialog)
  target_sources(vantorel_dialog PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RecorderDlgRecord.cpp)
endif()
