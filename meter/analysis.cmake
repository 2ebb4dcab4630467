# The level analysis: plain C++, no Qt.
add_library(vantorel_analysis STATIC ${CMAKE_CURRENT_LIST_DIR}/LevelAnalysis.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/LevelAnalysis.h)
