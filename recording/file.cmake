# The temporary WAV recording file fed from the capture ring. No Qt.
add_library(vantorel_recording_file STATIC ${CMAKE_CURRENT_LIST_DIR}/RecordingFile.cpp)
target_link_libraries(vantorel_recording_file PUBLIC vantorel_ring vantorel_platform_files)
# When the ring's blocks were played, which names a take. No Qt.
target_sources(vantorel_recording_file PRIVATE ${CMAKE_CURRENT_LIST_DIR}/BlockClock.cpp)
# The thread that owns the recording file's writes during a take. No Qt.
find_package(Threads REQUIRED)
target_sources(vantorel_recording_file PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DiskWriter.cpp)
target_link_libraries(vantorel_recording_file PUBLIC Threads::Threads)
