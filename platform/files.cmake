# File services of the recording: RIFF chunk writing, temporary files, move/copy/delete/sync.
# POSIX only, no Qt.
add_library(vantorel_platform_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Mmio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TempFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileOps.cpp)
target_sources(vantorel_platform_files PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SaveJob.cpp)
