// The wave-out device over PulseAudio (PipeWire's pulse server speaks the
// same protocol).
//
// Each open device has its own threaded main loop, context and playback
// stream. Queued buffers are copied into the stream as far as the server
// asks for data (kServerBuffer ahead); a reset drops the stream, and with it
// whatever the server held, so the sound stops at once. A buffer is given
// back when the server has played its last sample: the device asks the
// server where its read index stands and how long the sink takes to play
// what it has taken (sink latency), works out the moment each buffer's
// last byte leaves the sink, and posts MM_WOM_DONE then.
//
// Threads: the API functions run on the caller's thread with the main
// loop's lock held; the callbacks run on the main loop's thread, which
// holds the same lock. All device state is guarded by that lock. The
// main loop's thread only reads queued buffers, changes their flags and
// posts messages.
//
// A device opened for compressed sound decodes each buffer as it is
// written (AudioDecoder) and plays the decoded PCM in its place.
//
// The handles and the API functions are in WaveOut.cpp, the format check
// in WaveFormat.cpp.

#include "WaveOutPulse.h"

#include "Forms.h"

#include <algorithm>

namespace waveout {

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

}  // namespace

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
    // Interpolated timing lets GetPosition tell where the sound is between
    // the server's answers.
    auto flags = pa_stream_flags_t(PA_STREAM_EARLY_REQUESTS | PA_STREAM_INTERPOLATE_TIMING |
                                   PA_STREAM_AUTO_TIMING_UPDATE |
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

// The stream's time is the server's read index less the sink's latency,
// interpolated between its answers; a stream that has been given nothing
// since the opening or the last reset has played nothing.
MMRESULT WaveOutPulse::GetPosition(MMTIME& time)
{
    MainloopLock lock(mainloop_.get());
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    std::uint64_t bytes = 0;
    if (stream_ && writeIndex_ > 0) {
        pa_usec_t usec = 0;
        if (!StreamReady() || pa_stream_get_time(stream_.get(), &usec) < 0)
            return MMSYSERR_NOTSUPPORTED;
        bytes = std::min<std::uint64_t>(pa_usec_to_bytes(usec, &format_.spec), writeIndex_);
        bytes -= bytes % frameSize_;
    }
    const std::uint64_t frames = bytes / frameSize_;
    if (time.wType == TIME_MS) {
        time.u.ms = DWORD(frames * 1000 / format_.spec.rate);
    } else if (time.wType == TIME_SAMPLES) {
        time.u.sample = DWORD(frames);
    } else {
        time.wType = TIME_BYTES;
        time.u.cb = DWORD(bytes);
    }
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

}  // namespace waveout
