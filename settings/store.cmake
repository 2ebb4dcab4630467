# The three settings over the per-user settings store, with their defaults and start-up reads.
add_library(vantorel_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/Settings.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/Settings.h)
target_link_libraries(vantorel_settings PUBLIC vantorel_platform_settings PRIVATE Qt6::Core)
