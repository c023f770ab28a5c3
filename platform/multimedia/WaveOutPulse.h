// One open wave-out device over PulseAudio: its threaded main loop,
// context and playback stream, the queue of buffers written to it, and the
// play-position bookkeeping that gives each buffer back once heard. The
// API functions of WaveOut.h (WaveOut.cpp) find a device by its handle
// and call it; nothing else uses this header.
//
// Threads: the public functions run on the caller's thread with the main
// loop's lock held; the callbacks run on the main loop's thread, which
// holds the same lock. All device state is guarded by that lock.
#pragma once

#include "AudioDecoder.h"
#include "WaveFormat.h"
#include "WaveOut.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace waveout {

// Owners of the pulse objects.
struct MainloopFree {
    void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ContextFree {
    void operator()(pa_context* c) const
    {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamFree {
    void operator()(pa_stream* s) const
    {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
struct TimeEventFree {
    pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* e) const { api->time_free(e); }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextFree>;
using StreamPtr = std::unique_ptr<pa_stream, StreamFree>;
using TimeEventPtr = std::unique_ptr<pa_time_event, TimeEventFree>;

class WaveOutPulse {
public:
    WaveOutPulse(HWAVEOUT handle, QObject* window, const DeviceFormat& format,
                 std::unique_ptr<AudioDecoder> decoder)
        : handle_(handle), window_(window), format_(format),
          frameSize_(pa_frame_size(&format.spec)), decoder_(std::move(decoder))
    {
    }
    ~WaveOutPulse() { Shutdown(); }
    WaveOutPulse(const WaveOutPulse&) = delete;
    WaveOutPulse& operator=(const WaveOutPulse&) = delete;

    // Connects to the server and creates the stream; waits at most
    // kOpenTimeout. Caller's thread, before the device is published.
    MMRESULT Open();

    // Caller's thread; each takes the main loop's lock.
    MMRESULT Prepare(WAVEHDR* header, bool prepare);
    MMRESULT Write(WAVEHDR* header);
    MMRESULT Pause();
    MMRESULT Restart();
    MMRESULT Reset();
    MMRESULT Close();
    MMRESULT Message(UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
    MMRESULT GetPosition(MMTIME& time);

private:
    struct Entry {
        WAVEHDR* header = nullptr;
        const char* data = nullptr;    // what plays: the header's bytes, or pcm
        std::vector<std::uint8_t> pcm; // the header's bytes decoded
        std::uint64_t length = 0;      // bytes to play: whole frames only
        std::uint64_t written = 0;     // bytes handed to the server so far
        bool sent = false;             // every byte handed over; end is valid
        std::uint64_t end = 0;         // stream index just behind its last byte
        std::optional<pa_usec_t> playedAt;  // when its last sample leaves the sink
    };

    // Stops the main loop's thread and frees every pulse object but the
    // main loop itself, whose lock other threads may still take until the
    // device is destroyed. Safe to call twice; never called on the main
    // loop's thread.
    void Shutdown();

    // The rest runs with the lock held, on either thread.
    bool CreateStream();
    bool StreamReady() const;
    void SyncCork();
    void Pump();
    void Give(const Entry& entry);
    void Check(pa_usec_t now);
    void Schedule(pa_usec_t now);
    void Arm(pa_usec_t when);
    void AskPosition();
    void Lose();

    // Main loop's thread.
    static void OnContextState(pa_context* c, void* self);
    static void OnStreamState(pa_stream* s, void* self);
    static void OnStreamWrite(pa_stream* s, size_t nbytes, void* self);
    static void OnTiming(pa_stream* s, int success, void* self);
    static void OnCheckTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void OnOpenTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    const HWAVEOUT handle_;
    QObject* const window_;
    const DeviceFormat format_;
    const std::size_t frameSize_;
    const std::unique_ptr<AudioDecoder> decoder_;  // null for PCM

    MainloopPtr mainloop_;
    pa_mainloop_api* api_ = nullptr;
    ContextPtr context_;
    StreamPtr stream_;
    TimeEventPtr checkTimer_;
    pa_usec_t armedAt_ = PA_USEC_INVALID;  // when checkTimer_ fires next

    std::deque<Entry> queue_;
    std::uint64_t writeIndex_ = 0;    // bytes written into the current stream
    std::uint64_t lastReadIndex_ = 0; // the server's read index when last asked
    bool paused_ = false;
    bool corkedOnServer_ = false;     // what the server was last told
    bool closed_ = false;
    bool lost_ = false;               // the server went away: nothing plays
    bool openTimedOut_ = false;
    // Changes whenever a pause, restart or reset makes an answer about
    // the play position out of date.
    unsigned generation_ = 0;
    bool positionAsked_ = false;
    unsigned askedGeneration_ = 0;
};

}  // namespace waveout
