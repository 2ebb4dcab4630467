# Recordings left behind by a crash, found and repaired at the next start. No Qt.
target_sources(vantorel_recording_file PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnsavedRecordings.cpp)
