/*
 * Turns an audio encoder and its verifier into the steps of a save. EncodeSaveStep and
 * VerifySaveStep return closures that do nothing until called with the recording, the descriptor
 * of the file being made and the save's control. Each first locates the samples in the recording,
 * then runs the codec with callbacks tied to that control, and finally translates the codec's
 * error record into a save status. An error with no system errno behind it becomes a translated
 * sentence.
 */
#include "recording/SaveConversion.h"

#include "recording/SaveFormats.h"
#include "recording/WavHeader.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>

namespace {

// The macro only marks the literal for the translation tools and leaves it untranslated. The
// context given here must stay the same as the one in Tr, or the lookup at run time finds no
// translation.
constexpr char kNotARecordingText[] = QT_TRANSLATE_NOOP(
    "SaveConversion", "the recording is not a WAV file of 44100 Hz, 16-bit stereo.");
constexpr char kEncoderFailedText[] =
    QT_TRANSLATE_NOOP("SaveConversion", "the %1 encoder stopped with an error (%2).");
constexpr char kUnreadableText[] =
    QT_TRANSLATE_NOOP("SaveConversion", "it cannot be read as a %1 file (%2).");
constexpr char kSamplesText[] = QT_TRANSLATE_NOOP(
    "SaveConversion", "it does not give back exactly the samples of the recording.");
constexpr char kLengthText[] =
    QT_TRANSLATE_NOOP("SaveConversion", "its length differs from the recording's.");
constexpr char kFormatText[] =
    QT_TRANSLATE_NOOP("SaveConversion", "it does not hold two channels at the recording's rate.");
constexpr char kChannelMissingText[] = QT_TRANSLATE_NOOP(
    "SaveConversion", "one of its channels is silent where the recording's is not.");
constexpr char kChannelsSwappedText[] =
    QT_TRANSLATE_NOOP("SaveConversion", "its left and right channels are exchanged.");
constexpr char kSoundText[] =
    QT_TRANSLATE_NOOP("SaveConversion", "it does not sound like the recording.");

QString Tr(const char* pszText) {
    return QCoreApplication::translate("SaveConversion", pszText);
}

AudioEncodeFn g_fnTestEncoder; // set only by a test, before a save

// Where the samples are in the recording the job hands over: after its header, as many whole
// frames as both the header and the file's length say.
bool AudioSourceOf(const CSaveSource& src, CAudioSource& source) {
    uint8_t bytes[kWavHeaderBytes];
    CWavHeader header;
    // The length test also protects the subtraction below, which is unsigned and would wrap for a
    // file shorter than the header.
    if (src.nBytes < kWavHeaderBytes ||
        ::pread(src.nFd, bytes, kWavHeaderBytes, 0) != ssize_t(kWavHeaderBytes) ||
        !ReadWavHeader(bytes, sizeof bytes, header) || !header.IsRecorderHeader())
        return false;
    // The smaller size wins and the division drops a partial frame: with 4-byte frames, a header
    // stating 1000 bytes over 902 present gives 902 / 4 = 225 frames.
    const uint64_t nData = std::min<uint64_t>(header.nDataSize, src.nBytes - kWavHeaderBytes);
    source = CAudioSource{src.nFd, kWavHeaderBytes, nData / kBytesPerFrame};
    return true;
}

// The callbacks hold a reference to the control, so the result must not outlive it; both steps use
// it only for the length of one codec call.
CCodecControl ControlOf(CSaveControl& control) {
    CCodecControl codec;
    codec.fnProgress = [&control](double d) { control.SetProgress(d); };
    codec.fnCancelled = [&control] { return control.Cancelled(); };
    return codec;
}

// System errors keep their errno; setup, encoding and mismatch errors, and decode errors with
// errno 0, get a sentence from CodecFaultText.
CSaveStatus StatusOf(EAudioFormat eFormat, const CCodecError& error) {
    switch (error.eStage) {
    case ECodecStage::None:
        return CSaveStatus::Ok();
    case ECodecStage::Cancelled:
        return CSaveStatus::Cancelled();
    case ECodecStage::Read:
    case ECodecStage::Write:
        return CSaveStatus::Errno(error.nErrno);
    case ECodecStage::Decode:
        // A read of the written file that the system refused is the disk's fault.
        if (error.nErrno != 0)
            return CSaveStatus::Errno(error.nErrno);
        break;
    default:
        break;
    }
    return CSaveStatus::Failed(CodecFaultText(eFormat, error).toStdString());
}

} // namespace

QString CodecFaultText(EAudioFormat eFormat, const CCodecError& error) {
    // The dash keeps the brackets in the message from being empty.
    const QString strDetail =
        error.strDetail.empty() ? QStringLiteral("-") : QString::fromStdString(error.strDetail);
    switch (error.eStage) {
    case ECodecStage::Setup:
    case ECodecStage::Encode:
        return Tr(kEncoderFailedText).arg(SaveFormatName(eFormat), strDetail);
    case ECodecStage::Decode:
        return Tr(kUnreadableText).arg(SaveFormatName(eFormat), strDetail);
    case ECodecStage::Mismatch:
        break;
    default:
        return Tr(kEncoderFailedText).arg(SaveFormatName(eFormat), strDetail);
    }
    switch (error.eMismatch) {
    case ECodecMismatch::Samples:
        return Tr(kSamplesText);
    case ECodecMismatch::Length:
        return Tr(kLengthText);
    case ECodecMismatch::Format:
        return Tr(kFormatText);
    case ECodecMismatch::ChannelMissing:
        return Tr(kChannelMissingText);
    case ECodecMismatch::ChannelsSwapped:
        return Tr(kChannelsSwappedText);
    // A mismatch that names no kind gets the general sentence about the sound.
    case ECodecMismatch::Sound:
    case ECodecMismatch::None:
        break;
    }
    return Tr(kSoundText);
}

SaveStep EncodeSaveStep(EAudioFormat eFormat, const CAudioTags& tags) {
    // Format and tags are captured by value because the step runs after this function has
    // returned.
    return [eFormat, tags](const CSaveSource& src, int nPartFd, CSaveControl& control) {
        CAudioSource source;
        if (!AudioSourceOf(src, source))
            return CSaveStatus::Failed(Tr(kNotARecordingText).toStdString());
        CCodecError error;
        const AudioEncodeFn& fnEncode = g_fnTestEncoder ? g_fnTestEncoder : EncodeRecording;
        // StatusOf reads stage None as success, so an encoder that returns false without naming a
        // stage is recorded as an encode error.
        if (!fnEncode(source, eFormat, nPartFd, tags, ControlOf(control), error) &&
            error.eStage == ECodecStage::None)
            error.eStage = ECodecStage::Encode;
        return StatusOf(eFormat, error);
    };
}

// An empty function brings EncodeRecording back, since the step tests this variable each time it
// runs.
void SetEncoderForTest(AudioEncodeFn fnEncode) {
    g_fnTestEncoder = std::move(fnEncode);
}

SaveStep VerifySaveStep(EAudioFormat eFormat) {
    return [eFormat](const CSaveSource& src, int nPartFd, CSaveControl& control) {
        CAudioSource source;
        if (!AudioSourceOf(src, source))
            return CSaveStatus::Failed(Tr(kNotARecordingText).toStdString());
        CCodecError error;
        VerifyEncoded(source, eFormat, nPartFd, ControlOf(control), error);
        return StatusOf(eFormat, error);
    };
}
