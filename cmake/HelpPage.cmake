# The help file, opened by F1: beside the program in the build tree, in share/vantorel when
# installed (res/resources.cmake). vantorel_copy_help_beside(<target>) copies it next to a
# program after each build. Included from the top-level CMakeLists.txt before any folder, so
# every folder may call it whatever the order of the folders.
set(VANTOREL_HELP_FILE ${PROJECT_SOURCE_DIR}/res/Vantorel.html CACHE INTERNAL "The user's help page")
function(vantorel_copy_help_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VANTOREL_HELP_FILE} $<TARGET_FILE_DIR:${target}>/Vantorel.html
    VERBATIM)
endfunction()
