# The wave-input layer: the real one on PortAudio, and the scripted device that tests drive.
add_library(vantorel_platform_wavein STATIC ${CMAKE_CURRENT_LIST_DIR}/WaveInPortAudio.cpp)
target_link_libraries(vantorel_platform_wavein
  PUBLIC Qt6::Core
  PRIVATE PkgConfig::PORTAUDIO PkgConfig::ALSA ${CMAKE_DL_LIBS})

add_library(vantorel_platform_wavein_scripted STATIC ${CMAKE_CURRENT_LIST_DIR}/WaveInScripted.cpp)
target_link_libraries(vantorel_platform_wavein_scripted PUBLIC Qt6::Core)
