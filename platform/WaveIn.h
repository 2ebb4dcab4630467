#pragma once

// The wave-input layer: what the program relies on from a sound-card capture service.
//
// - waveInOpen opens the default input device in the given format (44100 Hz, 2 channels,
//   16-bit PCM) and names a callback object; it returns MMSYSERR_NOERROR and a handle, or a
//   non-zero error when no device can capture in that format.
// - Prepared headers added with waveInAddBuffer join the end of the device's queue. The device
//   fills them strictly in queue order, writing frames straight into each header's lpData, and
//   hands each filled header back as a CWimDataEvent (type MM_WIM_DATA) posted to the callback
//   object, with dwBytesRecorded set. The events arrive on the callback object's thread, in the
//   order the headers were queued.
// - waveInStop stops capturing; waveInReset gives back every header still queued, each through
//   its own posted MM_WIM_DATA, after every header that had already been filled, with the bytes
//   recorded so far. When waveInReset returns, every header of the device has been posted, so an
//   event posted afterwards is handled after all of them. Stop, reset and close return only once
//   the audio thread has left the stream.
// - Frames that arrive while no header is queued are lost; waveInGetLostFrames counts them.
// - A device that stops by itself (the sound server went away, the device was pulled) posts one
//   event of type MM_WIM_STOPPED to the callback object; no more MM_WIM_DATA follow until reset.
//
// All calls are made from the callback object's thread (the user-interface thread).

#include "platform/MmTypes.h"

#include <QEvent>

#include <cstdint>

class QObject;

struct WaveInDevice;
using HWAVEIN = WaveInDevice*;

inline const QEvent::Type MM_WIM_DATA = static_cast<QEvent::Type>(QEvent::User + 0x3C0);
inline const QEvent::Type MM_WIM_STOPPED = static_cast<QEvent::Type>(QEvent::User + 0x3C1);

// A filled header handed back by the device: wParam is the device, lParam the header.
class CWimDataEvent : public QEvent {
public:
    CWimDataEvent(HWAVEIN hwi, WAVEHDR* pHdr) : QEvent(MM_WIM_DATA), wParam(hwi), lParam(pHdr) {}
    HWAVEIN wParam;
    WAVEHDR* lParam;
};

// The device stopped by itself.
class CWimStoppedEvent : public QEvent {
public:
    explicit CWimStoppedEvent(HWAVEIN hwi) : QEvent(MM_WIM_STOPPED), wParam(hwi) {}
    HWAVEIN wParam;
};

class IWaveIn {
public:
    virtual ~IWaveIn() = default;

    virtual MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) = 0;
    virtual MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) = 0;
    virtual MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) = 0;
    virtual MMRESULT waveInStart(HWAVEIN hwi) = 0;
    virtual MMRESULT waveInStop(HWAVEIN hwi) = 0;
    virtual MMRESULT waveInReset(HWAVEIN hwi) = 0;
    virtual MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) = 0;
    // Closes the device; the handle is invalid afterwards whatever the result.
    virtual MMRESULT waveInClose(HWAVEIN hwi) = 0;
    // Frames lost since the device was opened because no header was queued.
    virtual uint64_t waveInGetLostFrames(HWAVEIN hwi) = 0;
};
