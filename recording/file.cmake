# The temporary WAV recording file fed from the capture ring. No Qt.
add_library(vantorel_recording_file STATIC ${CMAKE_CURRENT_LIST_DIR}/RecordingFile.cpp)
target_link_libraries(vantorel_recording_file PUBLIC vantorel_ring vantorel_platform_files)
