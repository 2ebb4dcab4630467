# The level meter's window side: the painted 20-segment bar over the analysis state.
add_library(vantorel_meter STATIC ${CMAKE_CURRENT_LIST_DIR}/LevelMeter.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/LevelMeter.h)
set_target_properties(vantorel_meter PROPERTIES AUTOMOC ON)
target_link_libraries(vantorel_meter PUBLIC Qt6::Widgets vantorel_analysis)
