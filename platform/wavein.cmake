# The wave-input layer: the device logic that every real device shares, the one on the desktop's
# sound server (libpulse), the one on PortAudio, the choice between them that the program uses,
# and the scripted device that tests drive.
add_library(vantorel_platform_wavein STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WaveInDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveInPortAudio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveInPulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveInSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceList.cpp)
target_link_libraries(vantorel_platform_wavein
  PUBLIC Qt6::Core
  PRIVATE PkgConfig::PORTAUDIO PkgConfig::ALSA PkgConfig::LIBPULSE ${CMAKE_DL_LIBS})

add_library(vantorel_platform_wavein_scripted STATIC ${CMAKE_CURRENT_LIST_DIR}/WaveInScripted.cpp)
target_link_libraries(vantorel_platform_wavein_scripted PUBLIC Qt6::Core)
