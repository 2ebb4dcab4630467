# The save step's encoders and their read-back check: FLAC, Ogg Vorbis and MP3 through
# libsndfile, Opus through libopusenc, decoded again with libsndfile and libopusfile. No Qt.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(OPUSENC REQUIRED IMPORTED_TARGET libopusenc)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
add_library(vantorel_platform_encode STATIC ${CMAKE_CURRENT_LIST_DIR}/AudioEncode.cpp)
target_link_libraries(vantorel_platform_encode
  PRIVATE PkgConfig::SNDFILE PkgConfig::OPUSENC PkgConfig::OPUSFILE)
