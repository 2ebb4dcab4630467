# The save step's encoders and their read-back check: FLAC, Ogg Vorbis and MP3 through
# libsndfile, Opus through libopusenc, decoded again with libsndfile and libopusfile. No Qt.
#
# The program reaches them through vantorel_platform_encode, which links no codec library and
# loads the module vantorel-encode.so (built beside the program, installed into
# <libdir>/vantorel/) on first use, so that a recorder that only listens never maps them.
# vantorel_platform_encode_direct is the same interface with the encoders linked in: the
# module's contents, and what the encoders' own tests and benchmarks link.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(OPUSENC REQUIRED IMPORTED_TARGET libopusenc)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
add_library(vantorel_platform_encode_direct STATIC ${CMAKE_CURRENT_LIST_DIR}/AudioEncode.cpp
            ${CMAKE_CURRENT_LIST_DIR}/AudioFormats.cpp)
set_target_properties(vantorel_platform_encode_direct PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden)
target_link_libraries(vantorel_platform_encode_direct
  PRIVATE PkgConfig::SNDFILE PkgConfig::OPUSENC PkgConfig::OPUSFILE)

add_library(vantorel_encode_module MODULE ${CMAKE_CURRENT_LIST_DIR}/AudioEncodeModule.cpp)
target_link_libraries(vantorel_encode_module PRIVATE vantorel_platform_encode_direct)
set_target_properties(vantorel_encode_module PROPERTIES
  OUTPUT_NAME vantorel-encode PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Only the entry leaves the module; the codec libraries' own symbols stay inside it.
target_link_options(vantorel_encode_module PRIVATE -Wl,--exclude-libs,ALL)
install(TARGETS vantorel_encode_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vantorel)

add_library(vantorel_platform_encode STATIC ${CMAKE_CURRENT_LIST_DIR}/AudioEncodeLoader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/AudioFormats.cpp)
target_link_libraries(vantorel_platform_encode PRIVATE vantorel_platform_module ${CMAKE_DL_LIBS})
# Whatever links the loader finds the module built.
add_dependencies(vantorel_platform_encode vantorel_encode_module)
