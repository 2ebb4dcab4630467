#pragma once

// The wave-input layer on the desktop's sound server (PulseAudio, or PipeWire through its
// PulseAudio service), through libpulse's threaded main loop: one record stream on the server's
// default source, or on the one that the user picked for this program in the desktop's sound
// settings (the server remembers it per application).
//
// The stream asks for fragments of a quarter second, so the main loop's thread wakes four times
// a second, and for a buffer of several seconds. That thread is the device's audio thread: in
// the stream's read callback it copies the frames into the queued headers and hands them over
// as every real device does (platform/WaveInDevice.h). While no header is queued the frames
// are left in the stream's buffer and taken, in order, once headers come back; only what goes
// beyond kKeepSecs is dropped there, oldest first, and counted as lost.
//
// Liveness comes from the server: the context or the stream failing or ending (the server went
// away, the stream was killed) and the source being suspended end the stream by itself; a
// server that freezes sends nothing, which the device's stall rule catches. On the default input
// a stream moved to another source by the user goes on capturing there. A chosen source is
// connected by name and may not be moved. The sound this computer plays is the default output's
// monitor: server events (sent only on changes) tell when the default output changes, and the
// stream then changes to the new output's monitor, as it does when the recorded output goes
// (moved there on a server that moves it without a gap, otherwise a new stream there); the
// frames of that moment are counted as lost. There is one record stream at any time.
//
// Nothing is printed on any path.

#include "platform/WaveInDevice.h"

#include <cstddef>
#include <memory>

// The layer. Its waveInOpen answers MMSYSERR_NODRIVER when no server answers at all, and
// another error when a server answered but gave no stream (or did not answer in time).
std::unique_ptr<IWaveIn> CreatePulseWaveIn();

// The stream's read buffer as the reader sees it: libpulse's record stream, or a test's.
class IFragmentSource {
public:
    virtual ~IFragmentSource() = default;
    // The oldest fragment, left in the buffer: the same one until Drop. False when the buffer
    // is empty; a null pData with nBytes > 0 is a hole (silence).
    virtual bool Peek(const void*& pData, size_t& nBytes) noexcept = 0;
    // Drops the fragment that Peek returned.
    virtual void Drop() noexcept = 0;
    // Bytes in the buffer, the fragment that Peek returned included.
    virtual size_t Readable() noexcept = 0;
};

// The audio thread's part of a libpulse device: what the read callback does with the stream's
// buffer. Runs with the main loop's lock held; SetRunning and Discard are called by the
// user-interface thread with that lock held too, so the two never overlap.
class CPulseReader {
public:
    // Seconds of backlog kept in the stream's buffer while no header is queued.
    static constexpr unsigned kKeepSecs = 7;

    CPulseReader(CWaveInHandOver& handOver, size_t nKeepBytes) noexcept
        : m_handOver(handOver), m_nKeepBytes(nKeepBytes) {}

    // While not running, whatever arrives is discarded (the device is stopped).
    void SetRunning(bool bRunning) noexcept { m_bRunning = bRunning; }
    bool IsRunning() const noexcept { return m_bRunning; }
    // Empties the buffer without counting anything lost.
    void Discard(IFragmentSource& src) noexcept;
    // A new stream's buffer follows (the old one is gone): nothing of it is seen yet.
    void Restart() noexcept {
        m_nOffset = 0;
        m_nSeen = 0;
    }
    // The read callback: counts what arrived, fills the queued headers from the oldest
    // fragment on, and keeps the rest up to the backlog limit.
    void OnReadable(IFragmentSource& src) noexcept;

private:
    CWaveInHandOver& m_handOver;
    const size_t m_nKeepBytes;
    size_t m_nOffset = 0; // bytes of the peeked fragment already taken into headers
    size_t m_nSeen = 0;   // bytes in the buffer when the last call ended
    bool m_bRunning = false;
};
