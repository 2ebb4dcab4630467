# The watch on the open take's file: its directory deleted or renamed during the take (inotify).
add_library(vantorel_platform_filewatch STATIC ${CMAKE_CURRENT_LIST_DIR}/TakeFileWatch.cpp)
set_target_properties(vantorel_platform_filewatch PROPERTIES AUTOMOC ON)
target_link_libraries(vantorel_platform_filewatch PUBLIC Qt6::Core PRIVATE vantorel_platform_files)
