# The Options dialog and the rules behind its fields (the memory figure, the seconds check and
# the directory probe, which need no window).
add_library(vantorel_options STATIC
  ${CMAKE_CURRENT_LIST_DIR}/OptionChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OptionChecks.h
  ${CMAKE_CURRENT_LIST_DIR}/OptionsDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OptionsDlg.h)
set_target_properties(vantorel_options PROPERTIES AUTOMOC ON)
target_link_libraries(vantorel_options PUBLIC vantorel_platform_dialog vantorel_res
                                              vantorel_settings vantorel_ring Qt6::Widgets)
