# The program in the user's language: which language the desktop asks for, and the translators
# of the program's texts and of Qt's own.
add_library(vantorel_platform_translations STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Translations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Translations.h)
target_link_libraries(vantorel_platform_translations PUBLIC Qt6::Core)
