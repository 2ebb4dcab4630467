# The wave-input layer: the device logic that every real device shares, the one on the desktop's
# sound server (libpulse), the one on PortAudio, the choice between them that the program uses,
# and the scripted device that tests drive.
#
# PortAudio comes as a module of the program's own, vantorel-portaudio.so (built beside the
# program, installed into <libdir>/vantorel/), loaded only when the fall-back is needed: a
# recorder whose sound server answers never maps PortAudio, ALSA or JACK.

# What every device shares and the PortAudio layer's rules that need no PortAudio: in the
# program and in the module (position-independent for the latter).
add_library(vantorel_platform_wavein_device STATIC ${CMAKE_CURRENT_LIST_DIR}/WaveInDevice.cpp
            ${CMAKE_CURRENT_LIST_DIR}/WaveInPortAudioRules.cpp)
set_target_properties(vantorel_platform_wavein_device PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vantorel_platform_wavein_device PUBLIC Qt6::Core)

# The module's contents: the PortAudio layer with PortAudio and ALSA linked in.
add_library(vantorel_platform_portaudio_direct STATIC ${CMAKE_CURRENT_LIST_DIR}/WaveInPortAudio.cpp)
set_target_properties(vantorel_platform_portaudio_direct PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden)
target_link_libraries(vantorel_platform_portaudio_direct
  PUBLIC vantorel_platform_wavein_device
  PRIVATE PkgConfig::PORTAUDIO PkgConfig::ALSA ${CMAKE_DL_LIBS})

add_library(vantorel_portaudio_module MODULE ${CMAKE_CURRENT_LIST_DIR}/WaveInPortAudioModule.cpp)
target_link_libraries(vantorel_portaudio_module PRIVATE vantorel_platform_portaudio_direct)
set_target_properties(vantorel_portaudio_module PROPERTIES
  OUTPUT_NAME vantorel-portaudio PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Only the entry leaves the module; the device code and the libraries' symbols stay inside it.
target_link_options(vantorel_portaudio_module PRIVATE -Wl,--exclude-libs,ALL)
install(TARGETS vantorel_portaudio_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vantorel)

add_library(vantorel_platform_wavein STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WaveInPortAudioLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveInPulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveInSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceList.cpp)
target_link_libraries(vantorel_platform_wavein
  PUBLIC Qt6::Core vantorel_platform_wavein_device
  PRIVATE vantorel_platform_module PkgConfig::LIBPULSE ${CMAKE_DL_LIBS})
# Whatever links the layer finds the module built.
add_dependencies(vantorel_platform_wavein vantorel_portaudio_module)

add_library(vantorel_platform_wavein_scripted STATIC ${CMAKE_CURRENT_LIST_DIR}/WaveInScripted.cpp)
target_link_libraries(vantorel_platform_wavein_scripted PUBLIC Qt6::Core)
