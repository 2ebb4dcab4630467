# The polite end signals (SIGTERM, SIGINT, SIGHUP) turned into a Qt signal on the event loop.
add_library(vantorel_platform_signals STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TermSignals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TermSignals.h)
set_target_properties(vantorel_platform_signals PROPERTIES AUTOMOC ON)
target_link_libraries(vantorel_platform_signals PUBLIC Qt6::Core)
