# The per-user settings store over QSettings in its native format. QtCore only.
add_library(vantorel_platform_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/SettingsStore.cpp
                                              ${CMAKE_CURRENT_LIST_DIR}/SettingsStore.h)
target_link_libraries(vantorel_platform_settings PUBLIC Qt6::Core)
