#pragma once

// The save job's steps for a file type other than WAV (platform/SaveJob.h): the encoder as its
// content step and the read-back check as its verify step (platform/AudioEncode.h). Each step
// owns what it uses, so it may finish after the user's Cancel has returned. Failures the system
// names come back as its errno (a full disk, a read-only folder); the others as a sentence for
// the user, translated.

#include "platform/AudioEncode.h"
#include "platform/SaveJob.h"

#include <QString>

SaveStep EncodeSaveStep(EAudioFormat eFormat, const CAudioTags& tags);
// Tests: the encoder the content step calls in place of EncodeRecording (empty: the real one
// again), to stand for a library that writes a broken file.
void SetEncoderForTest(AudioEncodeFn fnEncode);
SaveStep VerifySaveStep(EAudioFormat eFormat);

// What went wrong in a step, as the sentence (ending in a full stop) that the save's failure
// message shows: "its left and right channels are exchanged."
QString CodecFaultText(EAudioFormat eFormat, const CCodecError& error);
