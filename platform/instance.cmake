# One recorder per user and display: the lock, the command socket and its messages.
add_library(vantorel_platform_instance STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
  ${CMAKE_CURRENT_LIST_DIR}/InstanceCommand.h)
set_target_properties(vantorel_platform_instance PROPERTIES AUTOMOC ON)
target_link_libraries(vantorel_platform_instance PUBLIC Qt6::Core)
