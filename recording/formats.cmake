# The save dialog's file types: what is offered, which type a name is saved as, the tags, the
# remembered type. QtCore only.
add_library(vantorel_save_formats STATIC ${CMAKE_CURRENT_LIST_DIR}/SaveFormats.cpp)
target_link_libraries(vantorel_save_formats PUBLIC vantorel_platform_encode Qt6::Core
                      PRIVATE vantorel_settings)
# The save job's content and verify steps for the converted types.
target_sources(vantorel_save_formats PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SaveConversion.cpp)
target_link_libraries(vantorel_save_formats PUBLIC vantorel_platform_files)
