#pragma once

// The encoders of the save step: a finished recording (16-bit stereo PCM at 44100 Hz, read from
// its descriptor) written as FLAC, Opus, Ogg Vorbis or MP3 into another descriptor, and the
// check that reads such a file back whole before the recording is let go. FLAC, Vorbis and MP3
// go through libsndfile, Opus through libopusenc (libsndfile's Opus writer refuses 44100 Hz);
// the check decodes with libsndfile and libopusfile. No Qt.
//
// What callers rely on:
// - Nothing is held whole in memory: the recording is read and the result decoded in chunks of
//   a few thousand frames, so a take of any length costs the same few hundred kilobytes.
// - Every write of the result is checked (short writes retried, the first error kept with its
//   errno), also those that libsndfile makes while it closes the file and would not report.
// - The calls block; they run on a worker thread. Progress goes from 0 to 1; the cancel flag is
//   asked between chunks, and a cancelled call ends false with ECodecStage::Cancelled.
// - The result's tags: title, date and the program's name, in UTF-8. FLAC and Ogg Vorbis carry
//   them as Vorbis comments "title", "date", "software" (libsndfile's names; it appends its own
//   version to the software field, and Ogg Vorbis gets its ENCODER=libsndfile besides), Opus as
//   TITLE, DATE, ENCODER, MP3 as an ID3v2.4 tag with TIT2, TDRC, TSSE.
// - The program links none of the codec libraries: they come with a module of its own,
//   vantorel-encode.so, loaded on the first call of EncodeRecording, VerifyEncoded or
//   TrialWritableFormats and kept (never while the program only listens). It is looked for
//   beside the program, then where the package installs it (../lib/<arch>/vantorel/). Without
//   it the trial finds WAV alone, and the calls end false at ECodecStage::Setup, the detail
//   saying why. Tests and benchmarks of the encoders themselves link them directly.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The order is the save dialog's.
enum class EAudioFormat : uint8_t { Wav, Flac, Opus, Vorbis, Mp3 };
inline constexpr EAudioFormat kAllAudioFormats[] = {EAudioFormat::Wav, EAudioFormat::Flac,
                                                    EAudioFormat::Opus, EAudioFormat::Vorbis,
                                                    EAudioFormat::Mp3};

// The file name extension of a format, lower case and without the dot: "wav", "flac", "opus",
// "ogg", "mp3". Its settings name is the same.
const char* AudioFormatExtension(EAudioFormat eFormat) noexcept;
// The format an extension (any case, without the dot) names; false for any other text. "oga"
// reads as Ogg Vorbis.
bool AudioFormatFromExtension(std::string_view strExt, EAudioFormat& eFormat) noexcept;

// Where the recording's samples are: `nFrames` frames of 44100 Hz 16-bit stereo little-endian
// PCM from byte `nDataOffset` of `fd` (read with pread, so the descriptor's offset is unused).
struct CAudioSource {
    int fd = -1;
    uint64_t nDataOffset = 0;
    uint64_t nFrames = 0;
};

struct CAudioTags {
    std::string strTitle;   // UTF-8
    std::string strDate;    // e.g. "2026-12-24T21:05:33"
    std::string strEncoder; // e.g. "Vantorel 2.0"
};

enum class ECodecStage : uint8_t {
    None,
    Read,      // reading the recording
    Setup,     // the library refused the format or its settings
    Encode,    // the encoder failed
    Write,     // writing the result (errno set)
    Decode,    // the result could not be read back (errno set when a read failed)
    Mismatch,  // the result read back differs from the recording (see ECodecMismatch)
    Cancelled, // the cancel flag was set
};

enum class ECodecMismatch : uint8_t {
    None,
    Samples,         // FLAC: a sample differs
    Length,          // the length differs by more than one codec frame
    Format,          // another rate or channel count
    ChannelMissing,  // a channel of the recording is silent in the result
    ChannelsSwapped, // left and right exchanged
    Sound,           // lossy: the sound is on the whole unlike the recording's
};

struct CCodecError {
    ECodecStage eStage = ECodecStage::None;
    ECodecMismatch eMismatch = ECodecMismatch::None;
    int nErrno = 0;
    std::string strDetail; // the library's own words, for the curious; may be empty
};

struct CCodecControl {
    std::function<void(double)> fnProgress; // 0..1; may be empty
    std::function<bool()> fnCancelled;      // true once the user cancelled; may be empty, and
                                            // is called from a second thread too (the Opus
                                            // check reads two halves at once)
};

// Writes the recording into `fdOut` (an empty regular file open for writing, written from
// offset 0 with pwrite, never read) in `eFormat`: FLAC level 5, Opus at 128 kbit/s VBR, Ogg
// Vorbis at quality 5, MP3 VBR V2. Not for WAV (the caller copies or moves). False with the
// error on failure; the file then holds something incomplete for the caller to remove.
bool EncodeRecording(const CAudioSource& source, EAudioFormat eFormat, int fdOut,
                     const CAudioTags& tags, const CCodecControl& control, CCodecError& error);

// Reads `fdEncoded` (open for reading; pread from offset 0) back whole as `eFormat` and compares
// it with the recording: FLAC must give exactly its samples; a lossy file its length within one
// codec frame (Opus decodes at 48000 Hz and is compared in time), both channels present and not
// exchanged, and sounding on the whole like the recording (loudness and pitch, in windows of
// 50 ms). A channel that is near silence in the recording, and left and right that sound
// alike, cannot be told apart and pass.
bool VerifyEncoded(const CAudioSource& source, EAudioFormat eFormat, int fdEncoded,
                   const CCodecControl& control, CCodecError& error);

// The formats this build's libraries really write: each is tried once by encoding and checking
// a short take in memory (libsndfile's sf_format_check accepts combinations that cannot be
// written). WAV is always there. Takes some tens of milliseconds: run it off the user-interface
// thread. `fnEncode` stands in for EncodeRecording where a test needs a broken library.
using AudioEncodeFn = std::function<bool(const CAudioSource&, EAudioFormat, int, const CAudioTags&,
                                         const CCodecControl&, CCodecError&)>;
std::vector<EAudioFormat> TrialWritableFormats(const AudioEncodeFn& fnEncode = EncodeRecording);

// Tests: the folder the module is loaded from in place of the program's (before the first use).
void SetAudioEncodeModuleDirForTest(std::string strDir);

namespace audioencode_detail {
// libsndfile 1.2.0 writes stereo MP3 through its 16-bit call corrupted; the encoder writes
// 32-bit samples. Exposed so that a test can show the check catches what the short call makes.
bool EncodeMp3ThroughShortWrites(const CAudioSource& source, int fdOut, CCodecError& error);
} // namespace audioencode_detail
