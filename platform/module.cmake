# The loading of the program's own modules (the encoders, PortAudio): beside the program, then
# where the package installs them.
add_library(vantorel_platform_module STATIC ${CMAKE_CURRENT_LIST_DIR}/ProgramModule.cpp)
target_compile_definitions(vantorel_platform_module
  PRIVATE VANTOREL_MODULE_RELDIR="../${CMAKE_INSTALL_LIBDIR}/vantorel")
target_link_libraries(vantorel_platform_module PRIVATE ${CMAKE_DL_LIBS})
