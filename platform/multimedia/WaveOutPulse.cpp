// The wave-out device over PulseAudio (PipeWire's pulse server speaks the
// same protocol).
//
// Each open device has its own threaded main loop, context and playback
// stream. Queued buffers are copied into the stream as far as the server
// asks for data (kServerBuffer ahead); a reset drops the stream, and with it
// whatever the server held, so the sound stops at once. A buffer is given back when the server has played its last sample:
// the device asks the server where its read index stands and how long the
// sink takes to play what it has taken (sink latency), works out the moment
// each buffer's last byte leaves the sink, and posts MM_WOM_DONE then.
//
// Threads: the API functions run on the caller's thread with the main
// loop's lock held; the callbacks run on the main loop's thread, which
// holds the same lock. All device state is guarded by that lock. The
// main loop's thread only reads queued buffers, changes their flags and
// posts messages.
//
// A device opened for compressed sound decodes each buffer as it is
// written (AudioDecoder) and plays the decoded PCM in its place.

#include "WaveOut.h"

#include "AudioDecoder.h"
#include "Forms.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// How long opening may wait for the server to answer (connection and
// stream creation together).
constexpr pa_usec_t kOpenTimeout = 2 * PA_USEC_PER_SEC;
// How much sound the server holds for the stream ahead of the sink: enough
// to ride out this process being kept off the processor for a while.
constexpr pa_usec_t kServerBuffer = 250 * PA_USEC_PER_MSEC;
// How often the server asks for more, which is also the sink's latency
// (early requests): what lies beyond the stream's buffer is short, so a
// pause or a reset is heard at once.
constexpr pa_usec_t kServerRequest = 20 * PA_USEC_PER_MSEC;
// Bounds of the wait between two questions about the play position.
constexpr pa_usec_t kMinPoll = 3 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kMaxPoll = 200 * PA_USEC_PER_MSEC;

constexpr unsigned kMaxChannels = 8;

// ---------------------------------------------------------------------------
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

// Drops our reference to an operation whose result we do not wait for.
void Forget(pa_operation* op)
{
    if (op)
        pa_operation_unref(op);
}

class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_;
};

// ---------------------------------------------------------------------------
// The wave format, turned into the server's terms.

struct DeviceFormat {
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// The speaker bits of WAVE_FORMAT_EXTENSIBLE's dwChannelMask, lowest bit
// first; channels are stored in this order.
constexpr pa_channel_position_t kMaskPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,     PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,   PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,      PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,     PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER, PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

// The bytes of the KSDATAFORMAT_SUBTYPE_* GUIDs after their first four
// (Data1, which holds the format tag: 1 PCM, 3 IEEE float).
constexpr BYTE kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The fields WAVE_FORMAT_EXTENSIBLE adds behind the 18-byte WAVEFORMATEX:
// wValidBitsPerSample (2 bytes), dwChannelMask (4), SubFormat (16).
constexpr WORD kExtensibleSize = 22;

std::optional<DeviceFormat> ParseFormat(const WAVEFORMATEX& wf)
{
    WORD tag = wf.wFormatTag;
    DWORD channelMask = 0;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (wf.cbSize < kExtensibleSize)
            return std::nullopt;
        const BYTE* ext = reinterpret_cast<const BYTE*>(&wf) + sizeof(WAVEFORMATEX);
        WORD validBits;
        DWORD subTag;
        std::memcpy(&validBits, ext, 2);
        std::memcpy(&channelMask, ext + 2, 4);
        std::memcpy(&subTag, ext + 6, 4);
        if (std::memcmp(ext + 10, kSubFormatTail, sizeof kSubFormatTail) != 0)
            return std::nullopt;
        // Samples narrower than their container are stored in its high
        // bits, so they play right as the container's width.
        if (validBits > wf.wBitsPerSample)
            return std::nullopt;
        if (subTag != WAVE_FORMAT_PCM && subTag != WAVE_FORMAT_IEEE_FLOAT)
            return std::nullopt;
        tag = WORD(subTag);
    }

    DeviceFormat f;
    if (tag == WAVE_FORMAT_PCM) {
        switch (wf.wBitsPerSample) {
        case 8: f.spec.format = PA_SAMPLE_U8; break;
        case 16: f.spec.format = PA_SAMPLE_S16LE; break;
        case 24: f.spec.format = PA_SAMPLE_S24LE; break;
        case 32: f.spec.format = PA_SAMPLE_S32LE; break;
        default: return std::nullopt;
        }
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT && wf.wBitsPerSample == 32) {
        f.spec.format = PA_SAMPLE_FLOAT32LE;
    } else {
        return std::nullopt;
    }
    if (wf.nChannels < 1 || wf.nChannels > kMaxChannels)
        return std::nullopt;
    if (wf.nBlockAlign != wf.nChannels * (wf.wBitsPerSample / 8))
        return std::nullopt;
    f.spec.channels = BYTE(wf.nChannels);
    f.spec.rate = wf.nSamplesPerSec;
    if (!pa_sample_spec_valid(&f.spec))
        return std::nullopt;

    if (f.spec.channels == 1) {
        pa_channel_map_init_mono(&f.map);
    } else if (channelMask != 0) {
        // Channels take the positions of the mask's bits in order; any
        // beyond the mask's bits become auxiliary channels.
        f.map.channels = f.spec.channels;
        unsigned ch = 0, aux = 0;
        for (unsigned bit = 0; bit < std::size(kMaskPositions) && ch < f.map.channels; ++bit)
            if (channelMask & (DWORD(1) << bit))
                f.map.map[ch++] = kMaskPositions[bit];
        while (ch < f.map.channels)
            f.map.map[ch++] = pa_channel_position_t(PA_CHANNEL_POSITION_AUX0 + aux++);
    } else {
        pa_channel_map_init_extend(&f.map, f.spec.channels, PA_CHANNEL_MAP_WAVEEX);
    }
    return f;
}

// ---------------------------------------------------------------------------
// One open device.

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

MMRESULT WaveOutPulse::Open()
{
    mainloop_.reset(pa_threaded_mainloop_new());
    if (!mainloop_)
        return MMSYSERR_NOMEM;
    pa_threaded_mainloop_set_name(mainloop_.get(), "rw-waveout");
    api_ = pa_threaded_mainloop_get_api(mainloop_.get());
    context_.reset(pa_context_new(api_, "Reelwright"));
    if (!context_)
        return MMSYSERR_NOMEM;
    pa_context_set_state_callback(context_.get(), &OnContextState, this);
    // No autospawn: a desktop without a sound server plays silently rather
    // than starting one.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return MMSYSERR_NODRIVER;
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0)
        return MMSYSERR_ERROR;

    MainloopLock lock(mainloop_.get());
    TimeEventPtr timeout(pa_context_rttime_new(context_.get(), pa_rtclock_now() + kOpenTimeout,
                                               &OnOpenTimeout, this),
                         TimeEventFree{api_});
    if (!timeout)
        return MMSYSERR_NOMEM;

    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_.get());
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || openTimedOut_)
            return MMSYSERR_NODRIVER;
        pa_threaded_mainloop_wait(mainloop_.get());
    }
    if (!CreateStream())
        return WAVERR_BADFORMAT;
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(stream_.get());
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            // The server refused the stream; when the connection itself
            // failed, there is no server to speak of.
            return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())) ? WAVERR_BADFORMAT
                                                                            : MMSYSERR_NODRIVER;
        }
        if (openTimedOut_)
            return MMSYSERR_NODRIVER;
        pa_threaded_mainloop_wait(mainloop_.get());
    }
    return MMSYSERR_NOERROR;
}

void WaveOutPulse::Shutdown()
{
    if (!mainloop_)
        return;
    pa_threaded_mainloop_stop(mainloop_.get());
    checkTimer_.reset();
    stream_.reset();
    context_.reset();
}

// The stream plays to REELWRIGHT_PULSE_SINK when that is set, else to the
// server's default sink. It holds kServerBuffer of sound, asks for more
// every kServerRequest, and starts as soon as it has one frame, so that a
// short last buffer plays too.
bool WaveOutPulse::CreateStream()
{
    if (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY)
        return false;
    stream_.reset(pa_stream_new(context_.get(), "Reelwright sound", &format_.spec, &format_.map));
    if (!stream_)
        return false;
    writeIndex_ = 0;
    lastReadIndex_ = 0;
    pa_stream_set_state_callback(stream_.get(), &OnStreamState, this);
    pa_stream_set_write_callback(stream_.get(), &OnStreamWrite, this);

    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(kServerBuffer, &format_.spec));
    attr.prebuf = std::uint32_t(frameSize_);
    attr.minreq = std::uint32_t(pa_usec_to_bytes(kServerRequest, &format_.spec));
    attr.fragsize = std::uint32_t(-1);
    auto flags = pa_stream_flags_t(PA_STREAM_EARLY_REQUESTS |
                                   (paused_ ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    corkedOnServer_ = paused_;
    const char* sink = std::getenv("REELWRIGHT_PULSE_SINK");
    if (sink && !*sink)
        sink = nullptr;
    if (pa_stream_connect_playback(stream_.get(), sink, &attr, flags, nullptr, nullptr) < 0) {
        stream_.reset();
        return false;
    }
    return true;
}

bool WaveOutPulse::StreamReady() const
{
    return stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
}

void WaveOutPulse::SyncCork()
{
    if (StreamReady() && corkedOnServer_ != paused_) {
        Forget(pa_stream_cork(stream_.get(), paused_ ? 1 : 0, nullptr, nullptr));
        corkedOnServer_ = paused_;
    }
}

// Hands queued bytes to the server as far as it asks for them.
void WaveOutPulse::Pump()
{
    if (!StreamReady() || lost_)
        return;
    std::size_t room = pa_stream_writable_size(stream_.get());
    if (room == std::size_t(-1))
        return;
    room -= room % frameSize_;
    for (Entry& e : queue_) {
        if (e.sent)
            continue;
        std::uint64_t chunk = std::min<std::uint64_t>(e.length - e.written, room);
        if (chunk > 0) {
            if (pa_stream_write(stream_.get(), e.data + e.written, std::size_t(chunk),
                                nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                Lose();
                return;
            }
            e.written += chunk;
            writeIndex_ += chunk;
            room -= std::size_t(chunk);
        }
        if (e.written < e.length)
            break;
        e.sent = true;
        e.end = writeIndex_;
    }
    Schedule(pa_rtclock_now());
}

// Gives a buffer back: the last moment the device touches the header.
void WaveOutPulse::Give(const Entry& entry)
{
    entry.header->dwFlags = (entry.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (window_)
        PostMessage(window_, MM_WOM_DONE, WPARAM(handle_), LPARAM(entry.header));
}

// Gives back, in order, every buffer whose last sample has been played.
void WaveOutPulse::Check(pa_usec_t now)
{
    while (!queue_.empty() && queue_.front().playedAt && *queue_.front().playedAt <= now) {
        Give(queue_.front());
        queue_.pop_front();
    }
    Schedule(now);
}

// Arms the timer for the next moment worth looking: the front buffer's
// play time when known, else when the server should have taken its last
// byte, judged from the read index last reported.
void WaveOutPulse::Schedule(pa_usec_t now)
{
    if (paused_ || lost_ || !StreamReady() || queue_.empty()) {
        Arm(PA_USEC_INVALID);
        return;
    }
    const Entry& front = queue_.front();
    if (front.playedAt) {
        Arm(*front.playedAt);
        return;
    }
    std::uint64_t end = front.sent ? front.end : writeIndex_ + (front.length - front.written);
    std::uint64_t ahead = end > lastReadIndex_ ? end - lastReadIndex_ : 0;
    Arm(now + std::clamp(pa_bytes_to_usec(ahead, &format_.spec), kMinPoll, kMaxPoll));
}

// Arms the timer for a moment, or disarms it with PA_USEC_INVALID. An
// earlier moment already armed is kept: the server asks for data often,
// and each request would otherwise push the look further away.
void WaveOutPulse::Arm(pa_usec_t when)
{
    if (!context_)
        return;
    if (when != PA_USEC_INVALID && armedAt_ != PA_USEC_INVALID && armedAt_ <= when)
        return;
    armedAt_ = when;
    if (!checkTimer_) {
        if (when == PA_USEC_INVALID)
            return;
        checkTimer_ = TimeEventPtr(pa_context_rttime_new(context_.get(), when, &OnCheckTimer, this),
                                   TimeEventFree{api_});
    } else {
        pa_context_rttime_restart(context_.get(), checkTimer_.get(), when);
    }
}

// Asks the server for the stream's read index and the sink's latency;
// OnTiming works out the play times from the answer.
void WaveOutPulse::AskPosition()
{
    if (positionAsked_ || !StreamReady())
        return;
    pa_operation* op = pa_stream_update_timing_info(stream_.get(), &OnTiming, this);
    if (!op)
        return;
    pa_operation_unref(op);
    positionAsked_ = true;
    askedGeneration_ = generation_;
}

// The server has gone: queued buffers stay until waveOutReset gives them
// back, and nothing more plays.
void WaveOutPulse::Lose()
{
    lost_ = true;
    Arm(PA_USEC_INVALID);
}

void WaveOutPulse::OnContextState(pa_context* c, void* self)
{
    auto* d = static_cast<WaveOutPulse*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
        d->Lose();
    pa_threaded_mainloop_signal(d->mainloop_.get(), 0);
}

void WaveOutPulse::OnStreamState(pa_stream* s, void* self)
{
    auto* d = static_cast<WaveOutPulse*>(self);
    if (s == d->stream_.get()) {
        pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            d->SyncCork();
            d->Pump();
        } else if (!PA_STREAM_IS_GOOD(state)) {
            d->Lose();
        }
    }
    pa_threaded_mainloop_signal(d->mainloop_.get(), 0);
}

void WaveOutPulse::OnStreamWrite(pa_stream* s, size_t, void* self)
{
    auto* d = static_cast<WaveOutPulse*>(self);
    if (s == d->stream_.get())
        d->Pump();
}

void WaveOutPulse::OnCheckTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* d = static_cast<WaveOutPulse*>(self);
    d->armedAt_ = PA_USEC_INVALID;
    d->Check(pa_rtclock_now());
    if (!d->queue_.empty() && !d->queue_.front().playedAt && !d->paused_)
        d->AskPosition();
}

// The bytes up to the read index have left the stream for the sink, which
// plays them sink_usec after the answer was current (transport_usec before
// it arrived). A buffer's play time is taken from the first answer that
// shows its last byte taken: later answers may come after an underrun,
// when the sink's latency no longer has anything of ours in it.
void WaveOutPulse::OnTiming(pa_stream* s, int success, void* self)
{
    auto* d = static_cast<WaveOutPulse*>(self);
    if (s != d->stream_.get())
        return;
    d->positionAsked_ = false;
    pa_usec_t now = pa_rtclock_now();
    const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (info && !info->read_index_corrupt && d->askedGeneration_ == d->generation_ &&
        !d->paused_) {
        std::uint64_t readIndex = info->read_index > 0 ? std::uint64_t(info->read_index) : 0;
        d->lastReadIndex_ = readIndex;
        pa_usec_t base = now + info->sink_usec;
        for (Entry& e : d->queue_) {
            if (!e.sent || e.end > readIndex)
                break;
            if (e.playedAt)
                continue;
            pa_usec_t back = info->transport_usec + pa_bytes_to_usec(readIndex - e.end, &d->format_.spec);
            e.playedAt = base > back ? base - back : 0;
        }
    }
    d->Check(now);
}

void WaveOutPulse::OnOpenTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* d = static_cast<WaveOutPulse*>(self);
    d->openTimedOut_ = true;
    pa_threaded_mainloop_signal(d->mainloop_.get(), 0);
}

MMRESULT WaveOutPulse::Prepare(WAVEHDR* header, bool prepare)
{
    MainloopLock lock(mainloop_.get());
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (prepare) {
        if (!header->lpData && header->dwBufferLength > 0)
            return MMSYSERR_INVALPARAM;
        header->dwFlags |= WHDR_PREPARED;
    } else {
        header->dwFlags &= ~WHDR_PREPARED;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPulse::Write(WAVEHDR* header)
{
    MainloopLock lock(mainloop_.get());
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (!header->lpData && header->dwBufferLength > 0)
        return MMSYSERR_INVALPARAM;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    Entry entry;
    entry.header = header;
    entry.data = header->lpData;
    std::uint64_t bytes = header->dwBufferLength;
    if (decoder_) {
        decoder_->Decode(reinterpret_cast<const std::uint8_t*>(header->lpData),
                         header->dwBufferLength, entry.pcm);
        entry.data = reinterpret_cast<const char*>(entry.pcm.data());
        bytes = entry.pcm.size();
    }
    entry.length = bytes - bytes % frameSize_;
    queue_.push_back(std::move(entry));
    // A reset dropped the stream; the next buffer brings a new one.
    if (!stream_ && !lost_ && !CreateStream())
        Lose();
    Pump();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPulse::Pause()
{
    MainloopLock lock(mainloop_.get());
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (paused_)
        return MMSYSERR_NOERROR;
    paused_ = true;
    ++generation_;
    // The server takes back from the sink what it had not yet played, so
    // play times worked out before the pause no longer hold.
    for (Entry& e : queue_)
        e.playedAt.reset();
    SyncCork();
    Arm(PA_USEC_INVALID);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPulse::Restart()
{
    MainloopLock lock(mainloop_.get());
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (!paused_)
        return MMSYSERR_NOERROR;
    paused_ = false;
    ++generation_;
    SyncCork();
    Pump();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPulse::Reset()
{
    MainloopLock lock(mainloop_.get());
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    ++generation_;
    // Dropping the stream silences it at once, whatever the server held.
    Arm(PA_USEC_INVALID);
    stream_.reset();
    positionAsked_ = false;
    for (const Entry& e : queue_)
        Give(e);
    queue_.clear();
    if (decoder_)
        decoder_->Flush();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPulse::Message(UINT msg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    MainloopLock lock(mainloop_.get());
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (!decoder_ || (msg != WODM_PREROLL && msg != WODM_WHOLEFRAMES && msg != WODM_SKIP))
        return MMSYSERR_NOTSUPPORTED;
    if (msg == WODM_WHOLEFRAMES) {
        decoder_->SetWholeFrames(dw1 != 0);
        return MMSYSERR_NOERROR;
    }
    if (msg == WODM_SKIP) {
        decoder_->Skip(dw1);
        return MMSYSERR_NOERROR;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(dw1);
    if (!data && dw2 > 0)
        return MMSYSERR_INVALPARAM;
    // The preroll's sound is dropped whole; a skip waits for the buffers.
    const std::uint64_t skip = decoder_->SkipPending();
    decoder_->Skip(0);
    std::vector<std::uint8_t> dropped;
    decoder_->Decode(data, std::size_t(dw2), dropped);
    decoder_->Skip(skip);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPulse::Close()
{
    {
        MainloopLock lock(mainloop_.get());
        if (closed_)
            return MMSYSERR_INVALHANDLE;
        if (!queue_.empty())
            return WAVERR_STILLPLAYING;
        closed_ = true;
    }
    Shutdown();
    if (window_)
        PostMessage(window_, MM_WOM_CLOSE, WPARAM(handle_), 0);
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------------------
// Handles: a number per device, never given twice, so that a handle kept
// after its device was closed is recognised as stale instead of reaching
// freed memory.

class DeviceTable {
public:
    HWAVEOUT NewHandle()
    {
        std::lock_guard lock(mutex_);
        return reinterpret_cast<HWAVEOUT>(++last_);
    }
    void Add(HWAVEOUT handle, std::shared_ptr<WaveOutPulse> device)
    {
        std::lock_guard lock(mutex_);
        devices_.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(device));
    }
    std::shared_ptr<WaveOutPulse> Find(HWAVEOUT handle)
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == devices_.end() ? nullptr : it->second;
    }
    void Remove(HWAVEOUT handle)
    {
        std::shared_ptr<WaveOutPulse> last;  // freed outside the lock
        std::lock_guard lock(mutex_);
        auto it = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it != devices_.end()) {
            last = std::move(it->second);
            devices_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    std::uintptr_t last_ = 0;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WaveOutPulse>> devices_;
};

DeviceTable& Devices()
{
    static DeviceTable table;
    return table;
}

bool HeaderArgsValid(const WAVEHDR* header, UINT cbwh)
{
    return header && cbwh >= sizeof(WAVEHDR);
}

}  // namespace

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                     DWORD_PTR dwCallback, DWORD_PTR, DWORD fdwOpen)
{
    if (!phwo || !pwfx)
        return MMSYSERR_INVALPARAM;
    *phwo = nullptr;
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0)
        return MMSYSERR_BADDEVICEID;
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW)
        return MMSYSERR_INVALFLAG;
    QObject* window = fdwOpen == CALLBACK_WINDOW ? reinterpret_cast<QObject*>(dwCallback) : nullptr;
    if (fdwOpen == CALLBACK_WINDOW && !window)
        return MMSYSERR_INVALPARAM;
    // PCM and float play as they are; anything else goes through a
    // decoder when there is one, and plays as the PCM it gives.
    std::optional<DeviceFormat> format = ParseFormat(*pwfx);
    std::unique_ptr<AudioDecoder> decoder;
    if (!format) {
        decoder = AudioDecoder::Create(*pwfx);
        if (decoder)
            format = ParseFormat(decoder->Output());
    }
    if (!format)
        return WAVERR_BADFORMAT;

    HWAVEOUT handle = Devices().NewHandle();
    auto device = std::make_shared<WaveOutPulse>(handle, window, *format, std::move(decoder));
    MMRESULT result = device->Open();
    if (result != MMSYSERR_NOERROR)
        return result;
    Devices().Add(handle, std::move(device));
    *phwo = handle;
    if (window)
        PostMessage(window, MM_WOM_OPEN, WPARAM(handle), 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    return HeaderArgsValid(pwh, cbwh) ? device->Prepare(pwh, true) : MMSYSERR_INVALPARAM;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    return HeaderArgsValid(pwh, cbwh) ? device->Prepare(pwh, false) : MMSYSERR_INVALPARAM;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    return HeaderArgsValid(pwh, cbwh) ? device->Write(pwh) : MMSYSERR_INVALPARAM;
}

MMRESULT waveOutPause(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    return device ? device->Pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    return device ? device->Restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    return device ? device->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    return device->Message(uMsg, dw1, dw2);
}

MMRESULT waveOutClose(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    MMRESULT result = device->Close();
    if (result == MMSYSERR_NOERROR)
        Devices().Remove(hwo);
    return result;
}
