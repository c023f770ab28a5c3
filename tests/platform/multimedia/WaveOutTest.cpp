// The wave-out device against a real sound server: the test command's
// PulseAudio with a null sink (REELWRIGHT_PULSE_SINK), whose monitor is
// recorded with parec to hear what the device played. Without that server
// the tests that need it are skipped.
#include <gtest/gtest.h>

#include "Forms.h"
#include "SinkMonitor.h"
#include "TestSupport.h"
#include "WaveOut.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kRate = 22050;          // the null sink's rate: recorded bit for bit
constexpr DWORD kBufferSamples = 1024;  // 2048 bytes of 16-bit mono, about 46 ms

// How long a wait may take before the test calls it a hang. Sound takes
// a second or two here; a machine busy with builds can stretch that far.
constexpr int kPatienceMs = 60000;

qint64 DurationMs(std::size_t samples) { return qint64(samples) * 1000 / kRate; }
constexpr std::size_t Samples(int ms) { return std::size_t(kRate) * std::size_t(ms) / 1000; }

// The window: records every message the device posts, with its arrival
// time, and lets a test react to it as the player does.
class MessageLog : public QObject {
public:
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        qint64 atMs;
    };

    MessageLog() { clock.start(); }

    DWORD_PTR Window() { return reinterpret_cast<DWORD_PTR>(static_cast<QObject*>(this)); }

    std::vector<Message> Done() const
    {
        std::vector<Message> done;
        for (const Message& m : messages)
            if (m.msg == MM_WOM_DONE)
                done.push_back(m);
        return done;
    }
    std::size_t DoneCount() const { return Done().size(); }

    bool event(QEvent* e) override
    {
        if (e->type() != MessageEventType())
            return QObject::event(e);
        auto* m = static_cast<TMessageEvent*>(e);
        messages.push_back({m->Msg, m->WParam, m->LParam, clock.elapsed()});
        if (onMessage)
            onMessage(messages.back());
        return true;
    }

    QElapsedTimer clock;
    std::vector<Message> messages;
    std::function<void(const Message&)> onMessage;
};

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM)
{
    WAVEFORMATEX wf{};
    wf.wFormatTag = tag;
    wf.nChannels = channels;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = bits;
    wf.nBlockAlign = WORD(channels * bits / 8);
    wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
    return wf;
}

// WAVEFORMATEX followed by the 22 bytes WAVE_FORMAT_EXTENSIBLE adds.
struct Extensible {
    WAVEFORMATEX wf;
    BYTE ext[22];
};

Extensible MakeExtensible(WORD channels, DWORD rate, WORD bits, WORD validBits, DWORD mask,
                          WORD subTag)
{
    static const BYTE tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Extensible e{};
    e.wf = Pcm(channels, rate, bits, WAVE_FORMAT_EXTENSIBLE);
    e.wf.cbSize = 22;
    DWORD subFormat = subTag;
    std::memcpy(e.ext, &validBits, 2);      // wValidBitsPerSample
    std::memcpy(e.ext + 2, &mask, 4);       // dwChannelMask
    std::memcpy(e.ext + 6, &subFormat, 4);  // SubFormat, Data1
    std::memcpy(e.ext + 10, tail, 12);      // SubFormat, the rest
    return e;
}

// Samples that are never 0, so that the first non-zero sample recorded
// marks where playing began and any silence inside shows as a gap.
std::vector<std::int16_t> Signal(std::size_t n, std::uint32_t seed)
{
    std::vector<std::int16_t> s(n);
    std::uint32_t x = seed;
    for (auto& v : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int magnitude = 500 + int(x % 20000);
        v = std::int16_t((x & 0x80000) ? -magnitude : magnitude);
    }
    return s;
}

// Buffers cut from a run of samples, one header each, ready for the
// device. Addresses stay put for the object's life.
struct Chain {
    Chain(const std::vector<std::int16_t>& samples, std::size_t perBuffer)
    {
        std::size_t count = (samples.size() + perBuffer - 1) / perBuffer;
        data.resize(count);
        headers.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t from = i * perBuffer, n = std::min(perBuffer, samples.size() - from);
            data[i].assign(reinterpret_cast<const char*>(samples.data() + from),
                           reinterpret_cast<const char*>(samples.data() + from + n));
            headers[i] = WAVEHDR{};
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = DWORD(data[i].size());
        }
    }
    std::size_t IndexOf(LPARAM lParam) const
    {
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (reinterpret_cast<LPARAM>(&headers[i]) == lParam)
                return i;
        return std::size_t(-1);
    }
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
};

void PrepareAndWrite(HWAVEOUT wo, WAVEHDR& h)
{
    ASSERT_EQ(waveOutPrepareHeader(wo, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(wo, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

// Where a recording first departs from the expected samples, for the
// failure message: "" when it does not.
std::string Difference(const std::int16_t* expected, std::size_t n, const std::int16_t* heard)
{
    std::size_t i = 0;
    while (i < n && expected[i] == heard[i])
        ++i;
    if (i == n)
        return {};
    std::size_t zeros = 0;
    while (i + zeros < n && heard[i + zeros] == 0)
        ++zeros;
    return "sample " + std::to_string(i) + " of " + std::to_string(n) + " differs (heard " +
           std::to_string(heard[i]) + ", expected " + std::to_string(expected[i]) + "), then " +
           std::to_string(zeros) + " zero samples";
}

bool AllZero(const std::vector<std::int16_t>& s, std::size_t from)
{
    return testsupport::FirstSound(s, from) == s.size();
}

// Tests that play into the test server's null sink while its monitor is
// recorded.
class WaveOutServer : public testing::Test {
protected:
    void SetUp() override
    {
        const char* sink = std::getenv("REELWRIGHT_PULSE_SINK");
        if (!sink || !*sink)
            GTEST_SKIP() << "no test sound server (REELWRIGHT_PULSE_SINK is not set)";
        ASSERT_TRUE(recorder.Start(QString::fromLocal8Bit(sink))) << "parec could not record";
    }

    void OpenS16Mono()
    {
        WAVEFORMATEX wf = Pcm(1, kRate, 16);
        ASSERT_EQ(waveOutOpen(&wo, WAVE_MAPPER, &wf, window.Window(), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        ASSERT_NE(wo, nullptr);
    }

    void TearDown() override
    {
        if (wo) {
            waveOutReset(wo);
            waveOutClose(wo);
        }
    }

    testsupport::SinkMonitor recorder{int(kRate), kPatienceMs};
    MessageLog window;
    HWAVEOUT wo = nullptr;
};

// The player's way of playing: pause, queue eight buffers, restart, and
// replace each buffer as it comes back. The sink hears every sample
// exactly once and in order, every buffer comes back once and in order,
// and the last comes back only when the sound has had time to play.
TEST_F(WaveOutServer, PlaysAChainOfBuffersAtThePaceOfTheSound)
{
    const std::size_t kBuffers = 24;
    std::vector<std::int16_t> signal = Signal(kBuffers * kBufferSamples, 11);
    std::vector<std::int16_t> samples(kBufferSamples, 0);  // a lead-in of silence
    samples.insert(samples.end(), signal.begin(), signal.end());
    Chain chain(samples, kBufferSamples);

    OpenS16Mono();
    std::size_t next = 0;
    window.onMessage = [&](const MessageLog::Message& m) {
        if (m.msg == MM_WOM_DONE && next < chain.headers.size())
            PrepareAndWrite(wo, chain.headers[next++]);
    };
    ASSERT_EQ(waveOutPause(wo), MMSYSERR_NOERROR);
    for (; next < 8; ++next)
        PrepareAndWrite(wo, chain.headers[next]);
    qint64 startMs = window.clock.elapsed();
    ASSERT_EQ(waveOutRestart(wo), MMSYSERR_NOERROR);

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == chain.headers.size(); }, kPatienceMs))
        << window.DoneCount() << " of " << chain.headers.size() << " buffers came back";
    std::vector<MessageLog::Message> done = window.Done();
    for (std::size_t i = 0; i < done.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain.IndexOf(done[i].lParam), i);
        EXPECT_EQ(done[i].wParam, WPARAM(wo));
        EXPECT_EQ(chain.headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    ASSERT_EQ(window.messages.front().msg, MM_WOM_OPEN);

    // Paced by the sound: the last buffer is back no earlier than the
    // chain's playing time (less a margin for the clocks), and the
    // buffers came back spread over that time, not in one burst.
    qint64 playMs = DurationMs(samples.size());
    EXPECT_GE(done.back().atMs - startMs, playMs - 150);
    EXPECT_GE(done.back().atMs - done.front().atMs, playMs / 2);

    // The monitor has recorded the chain and 100 ms after it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::int16_t>& h = recorder.Samples();
            const std::size_t first = testsupport::FirstSound(h);
            return first < h.size() && h.size() >= first + signal.size() + Samples(100);
        },
        kPatienceMs))
        << "the monitor did not hear the whole chain";
    const std::vector<std::int16_t>& heard = recorder.Samples();
    std::size_t start = testsupport::FirstSound(heard);
    EXPECT_EQ(Difference(signal.data(), signal.size(), heard.data() + start), "")
        << "the sink did not hear the samples that were played";
    EXPECT_TRUE(AllZero(heard, start + signal.size()));

    ASSERT_EQ(waveOutClose(wo), MMSYSERR_NOERROR);
    wo = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.messages.back().msg == MM_WOM_CLOSE; }, kPatienceMs));
}

// A reset silences the sink and gives every queued buffer back before it
// returns, each with its own message, in order; buffers written after it
// play again. The messages may arrive after the device was closed and the
// headers freed: they carry only the addresses.
TEST_F(WaveOutServer, ResetGivesEveryBufferBackAndSilences)
{
    const std::size_t kBuffers = 40;  // about 1.9 s
    std::vector<std::int16_t> signal = Signal(kBuffers * kBufferSamples, 23);
    auto chain = std::make_unique<Chain>(signal, kBufferSamples);

    OpenS16Mono();
    for (WAVEHDR& h : chain->headers)
        PrepareAndWrite(wo, h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() >= 3; }, kPatienceMs));
    std::size_t before = window.DoneCount();
    ASSERT_LT(before, kBuffers / 2) << "buffers came back faster than they could play";

    ASSERT_EQ(waveOutReset(wo), MMSYSERR_NOERROR);
    for (const WAVEHDR& h : chain->headers)
        EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);

    // Silent within a short margin, and stays so: 250 ms and 400 ms of the
    // sink's own time, counted in the samples its monitor records.
    const std::size_t mark = recorder.Samples().size() + Samples(250);
    ASSERT_TRUE(recorder.WaitForSamples(mark + Samples(400)));
    EXPECT_TRUE(AllZero(recorder.Samples(), mark)) << "the sink still plays after the reset";
    EXPECT_LT(recorder.Samples().size() - testsupport::FirstSound(recorder.Samples()), signal.size());

    // Every buffer came back exactly once, in queue order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == kBuffers; }, kPatienceMs));
    std::vector<MessageLog::Message> done = window.Done();
    for (std::size_t i = 0; i < done.size(); ++i)
        EXPECT_EQ(chain->IndexOf(done[i].lParam), i) << i;

    // The device plays on after a reset.
    Chain again(Signal(4 * kBufferSamples, 5), kBufferSamples);
    for (WAVEHDR& h : again.headers) {
        EXPECT_EQ(waveOutUnprepareHeader(wo, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        PrepareAndWrite(wo, h);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == kBuffers + 4; }, kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !AllZero(recorder.Samples(), mark); }, kPatienceMs))
        << "nothing played after the reset";

    // Reset with buffers queued, close, free the buffers: the messages
    // still on their way are delivered and carry the stale addresses.
    for (WAVEHDR& h : chain->headers) {
        ASSERT_EQ(waveOutUnprepareHeader(wo, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        PrepareAndWrite(wo, h);
    }
    ASSERT_EQ(waveOutReset(wo), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(wo), MMSYSERR_NOERROR);
    wo = nullptr;
    chain.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == 2 * kBuffers + 4; }, kPatienceMs));
}

// A pause holds the sound and the buffers; a restart plays on from where
// the sound stopped and gives every buffer back.
TEST_F(WaveOutServer, PauseHoldsSoundAndBuffersUntilRestart)
{
    const std::size_t kBuffers = 30;
    std::vector<std::int16_t> signal = Signal(kBuffers * kBufferSamples, 37);
    std::vector<std::int16_t> samples(kBufferSamples, 0);  // a lead-in of silence
    samples.insert(samples.end(), signal.begin(), signal.end());
    Chain chain(samples, kBufferSamples);

    OpenS16Mono();
    for (WAVEHDR& h : chain.headers)
        PrepareAndWrite(wo, h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() >= 6; }, kPatienceMs));
    ASSERT_EQ(waveOutPause(wo), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutPause(wo), MMSYSERR_NOERROR);

    // 250 ms of the sink's time for the pause to take hold, then 400 ms in
    // which nothing plays and no buffer comes back.
    const std::size_t mark = recorder.Samples().size() + Samples(250);
    ASSERT_TRUE(recorder.WaitForSamples(mark));
    std::size_t doneWhilePaused = window.DoneCount();
    ASSERT_TRUE(recorder.WaitForSamples(mark + Samples(400)));
    EXPECT_TRUE(AllZero(recorder.Samples(), mark)) << "the sink still plays while paused";
    EXPECT_EQ(window.DoneCount(), doneWhilePaused) << "buffers came back while paused";
    ASSERT_LT(doneWhilePaused, chain.headers.size());

    ASSERT_EQ(waveOutRestart(wo), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutRestart(wo), MMSYSERR_NOERROR);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == chain.headers.size(); }, kPatienceMs));
    std::vector<MessageLog::Message> done = window.Done();
    for (std::size_t i = 0; i < done.size(); ++i)
        EXPECT_EQ(chain.IndexOf(done[i].lParam), i) << i;

    // Before the pause the sink heard the signal's beginning, after it the
    // rest from where it stopped. At a pause the server takes back from the
    // sink what it had mixed but not yet played; the null sink's monitor
    // then hears a few milliseconds around that point twice or not at all
    // (seen: up to 5 ms), so the join is allowed some slack. The last
    // buffer came back when it was heard; 200 ms more of the sink's time
    // brings its samples through the monitor.
    ASSERT_TRUE(recorder.WaitForSamples(recorder.Samples().size() + Samples(200)));
    const std::vector<std::int16_t>& heard = recorder.Samples();
    auto at = [&](std::size_t i) { return heard.begin() + std::ptrdiff_t(i); };
    std::size_t first = testsupport::FirstSound(heard);
    std::size_t gap = std::size_t(std::find(at(first), heard.end(), 0) - heard.begin());
    std::size_t resume = testsupport::FirstSound(heard, gap);
    ASSERT_LT(resume + 16, heard.size()) << "nothing played after the restart";
    std::size_t played = gap - first;
    ASSERT_LT(played, signal.size());
    EXPECT_EQ(Difference(signal.data(), played, heard.data() + first), "");

    auto resumed = std::search(signal.begin(), signal.end(), at(resume), at(resume + 16));
    ASSERT_NE(resumed, signal.end()) << "the sound after the restart is not the signal";
    std::size_t from = std::size_t(resumed - signal.begin());
    const std::size_t kTolerance = kRate / 20;  // 50 ms
    EXPECT_GE(from + kTolerance, played) << "the restart repeated sound";
    EXPECT_LE(from, played + kTolerance) << "the restart skipped sound";
    std::size_t rest = signal.size() - from;
    ASSERT_GE(heard.size(), resume + rest);
    EXPECT_EQ(Difference(signal.data() + from, rest, heard.data() + resume), "")
        << "the sound after the restart is not the rest of the signal";
    EXPECT_TRUE(AllZero(heard, resume + rest));
}

// Every format the device accepts opens on the real server and plays a
// buffer through to its message.
TEST_F(WaveOutServer, PlaysEveryAcceptedFormat)
{
    struct Case {
        const char* name;
        Extensible format;
    };
    const Case cases[] = {
        {"u8 mono 11025", {Pcm(1, 11025, 8), {}}},
        {"s16 stereo 44100", {Pcm(2, 44100, 16), {}}},
        {"s24 mono 22050", {Pcm(1, 22050, 24), {}}},
        {"s32 stereo 48000", {Pcm(2, 48000, 32), {}}},
        {"float32 8 channels 48000", {Pcm(8, 48000, 32, WAVE_FORMAT_IEEE_FLOAT), {}}},
        {"extensible s24 mono", MakeExtensible(1, 22050, 24, 24, 0x4, WAVE_FORMAT_PCM)},
        {"extensible 20 bits in 32, 5.1", MakeExtensible(6, 48000, 32, 20, 0x3F, WAVE_FORMAT_PCM)},
        {"extensible float32 stereo", MakeExtensible(2, 44100, 32, 32, 0x3, WAVE_FORMAT_IEEE_FLOAT)},
        {"extensible s16 quad, no mask", MakeExtensible(4, 22050, 16, 16, 0, WAVE_FORMAT_PCM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        HWAVEOUT dev = nullptr;
        ASSERT_EQ(waveOutOpen(&dev, WAVE_MAPPER, &c.format.wf, log.Window(), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        // 20 ms of silence in the format.
        std::vector<char> data(std::size_t(c.format.wf.nAvgBytesPerSec / 50),
                               c.format.wf.wBitsPerSample == 8 ? char(0x80) : 0);
        WAVEHDR h{};
        h.lpData = data.data();
        h.dwBufferLength = DWORD(data.size());
        PrepareAndWrite(dev, h);
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.DoneCount() == 1; }, kPatienceMs));
        EXPECT_EQ(waveOutReset(dev), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutUnprepareHeader(dev, &h, sizeof h), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
    }
}

// The rules of handles and headers: a closed handle is refused without
// touching the header (a buffer's message may arrive after its device was
// closed), a header queued on the device cannot be unprepared nor the
// device closed, and closing twice is harmless.
TEST_F(WaveOutServer, HandleAndHeaderRules)
{
    OpenS16Mono();
    Chain chain(Signal(8 * kBufferSamples, 3), kBufferSamples);
    WAVEHDR& h = chain.headers[0];
    EXPECT_EQ(waveOutWrite(wo, &h, sizeof h), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(wo, &h, 32), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(wo, nullptr, sizeof h), MMSYSERR_INVALPARAM);
    for (WAVEHDR& each : chain.headers)
        PrepareAndWrite(wo, each);
    EXPECT_EQ(waveOutWrite(wo, &h, sizeof h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(wo, &h, sizeof h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(wo), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(wo), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutReset(wo), MMSYSERR_NOERROR);
    HWAVEOUT old = wo;
    ASSERT_EQ(waveOutClose(wo), MMSYSERR_NOERROR);
    wo = nullptr;
    EXPECT_EQ(waveOutClose(old), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(nullptr), MMSYSERR_INVALHANDLE);

    const DWORD flags = h.dwFlags;
    EXPECT_EQ(flags, WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(waveOutUnprepareHeader(old, &h, sizeof h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(old, &h, sizeof h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(old), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(old), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(old), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(h.dwFlags, flags);

    // A header given back by a closed device is unprepared on the next
    // one, as the player does when it has reopened meanwhile.
    OpenS16Mono();
    EXPECT_NE(wo, old);
    EXPECT_EQ(waveOutUnprepareHeader(wo, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(h.dwFlags, WHDR_DONE);

    // Buffers with nothing to play (empty, or less than one sample frame)
    // still come back, in order, behind a real one.
    WAVEHDR& full = chain.headers[1];
    WAVEHDR empty = chain.headers[2], partial = chain.headers[3];
    empty.dwBufferLength = 0;
    partial.dwBufferLength = 1;
    for (WAVEHDR* each : {&full, &empty, &partial}) {
        each->dwFlags = 0;
        PrepareAndWrite(wo, *each);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == 8 + 3; }, kPatienceMs));
    std::vector<MessageLog::Message> done = window.Done();
    EXPECT_EQ(done[8].lParam, LPARAM(&full));
    EXPECT_EQ(done[9].lParam, LPARAM(&empty));
    EXPECT_EQ(done[10].lParam, LPARAM(&partial));
}

// Arguments and formats that the device refuses before it speaks to any
// server.
TEST(WaveOut, RefusesBadArgumentsAndFormats)
{
    MessageLog window;
    struct Case {
        const char* name;
        Extensible format;
        UINT device;
        DWORD flags;
        MMRESULT expected;
    };
    auto pcm = [](WAVEFORMATEX wf) { return Extensible{wf, {}}; };
    WAVEFORMATEX misaligned = Pcm(2, 22050, 16);
    misaligned.nBlockAlign = 2;
    Extensible shortExtensible = MakeExtensible(2, 22050, 16, 16, 3, WAVE_FORMAT_PCM);
    shortExtensible.wf.cbSize = 10;
    Extensible unknownSubFormat = MakeExtensible(2, 22050, 16, 16, 3, WAVE_FORMAT_PCM);
    unknownSubFormat.ext[21] ^= 0xFF;
    const Case cases[] = {
        {"compressed, no decoder for the tag", pcm(Pcm(1, 22050, 4, 0x1234)), WAVE_MAPPER, CALLBACK_WINDOW,
         WAVERR_BADFORMAT},
        {"compressed, no channels", pcm(Pcm(0, 22050, 8, 0x0006)), WAVE_MAPPER, CALLBACK_WINDOW,
         WAVERR_BADFORMAT},
        {"12-bit PCM", pcm(Pcm(1, 22050, 12)), WAVE_MAPPER, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {"64-bit float", pcm(Pcm(1, 22050, 64, WAVE_FORMAT_IEEE_FLOAT)), WAVE_MAPPER, CALLBACK_WINDOW,
         WAVERR_BADFORMAT},
        {"no channels", pcm(Pcm(0, 22050, 16)), WAVE_MAPPER, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {"9 channels", pcm(Pcm(9, 22050, 16)), WAVE_MAPPER, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {"rate 0", pcm(Pcm(1, 0, 16)), WAVE_MAPPER, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {"rate 10 MHz", pcm(Pcm(1, 10000000, 16)), WAVE_MAPPER, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {"block align not the frame", pcm(misaligned), WAVE_MAPPER, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {"extensible too short", shortExtensible, WAVE_MAPPER, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {"extensible unknown subformat", unknownSubFormat, WAVE_MAPPER, CALLBACK_WINDOW,
         WAVERR_BADFORMAT},
        {"extensible more valid bits than the container",
         MakeExtensible(1, 22050, 16, 24, 4, WAVE_FORMAT_PCM), WAVE_MAPPER, CALLBACK_WINDOW,
         WAVERR_BADFORMAT},
        {"device 3", pcm(Pcm(1, 22050, 16)), 3, CALLBACK_WINDOW, MMSYSERR_BADDEVICEID},
        {"callback function", pcm(Pcm(1, 22050, 16)), WAVE_MAPPER, 0x00030000, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWAVEOUT wo = reinterpret_cast<HWAVEOUT>(std::uintptr_t(1234));
        EXPECT_EQ(waveOutOpen(&wo, c.device, &c.format.wf, window.Window(), 0, c.flags), c.expected);
        EXPECT_EQ(wo, nullptr);
    }
    HWAVEOUT wo = nullptr;
    WAVEFORMATEX wf = Pcm(1, 22050, 16);
    EXPECT_EQ(waveOutOpen(&wo, WAVE_MAPPER, nullptr, window.Window(), 0, CALLBACK_WINDOW),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &wf, window.Window(), 0, CALLBACK_WINDOW),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&wo, WAVE_MAPPER, &wf, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.messages.empty());
}

// A server that is not there, or one that never answers, makes opening
// fail within its bounded wait: the caller plays silently, nothing hangs.
TEST(WaveOut, OpeningFailsWhenNoServerAnswers)
{
    std::string dir = testing::TempDir() + "waveout-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST, true);
    std::string silentPath = dir + "/silent.sock";
    unlink(silentPath.c_str());

    // A socket that accepts connections into its backlog and never speaks.
    int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, silentPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 4), 0);

    struct Case {
        const char* name;
        std::string server;
    };
    const Case cases[] = {
        {"missing socket", "unix:" + dir + "/missing.sock"},
        {"silent listener", "unix:" + silentPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnv env("PULSE_SERVER", QByteArray::fromStdString(c.server));
        MessageLog window;
        WAVEFORMATEX wf = Pcm(1, 22050, 16);
        HWAVEOUT wo = nullptr;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(waveOutOpen(&wo, WAVE_MAPPER, &wf, window.Window(), 0, CALLBACK_WINDOW),
                  MMSYSERR_NODRIVER);
        // The documented bound is two seconds; far beyond it means a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(wo, nullptr);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.messages.empty());
    }
    close(silent);
    unlink(silentPath.c_str());
    rmdir(dir.c_str());
}

// A server that refuses the stream (here: the sink it names does not
// exist) makes opening fail rather than leave a device that never plays.
TEST(WaveOut, OpeningFailsWhenTheServerRefusesTheStream)
{
    const char* sink = std::getenv("REELWRIGHT_PULSE_SINK");
    if (!sink || !*sink)
        GTEST_SKIP() << "no test sound server (REELWRIGHT_PULSE_SINK is not set)";
    testsupport::ScopedEnv env("REELWRIGHT_PULSE_SINK", "no_such_sink");
    MessageLog window;
    WAVEFORMATEX wf = Pcm(1, kRate, 16);
    HWAVEOUT wo = nullptr;
    EXPECT_EQ(waveOutOpen(&wo, WAVE_MAPPER, &wf, window.Window(), 0, CALLBACK_WINDOW),
              WAVERR_BADFORMAT);
    EXPECT_EQ(wo, nullptr);
}

// A server that goes away while buffers are queued: the device keeps them,
// still takes new ones, and a reset gives every one back; closing works.
// The server here is the test's own, so that it may be killed.
TEST(WaveOut, ServerGoneWhilePlayingLeavesBuffersToReset)
{
    QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
    if (pulseaudio.isEmpty())
        GTEST_SKIP() << "pulseaudio is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    QString socket = dir.filePath("pulse.sock");
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("HOME", dir.path());
    server.setProcessEnvironment(env);
    server.start(pulseaudio, {"-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                              "--log-target=file:" + dir.filePath("pa.log"),
                              "-L", "module-native-protocol-unix socket=" + socket +
                                        " auth-anonymous=1",
                              "-L", "module-null-sink sink_name=doomed rate=22050 channels=1"});
    ASSERT_TRUE(server.waitForStarted(kPatienceMs));

    testsupport::ScopedEnv serverEnv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    testsupport::ScopedEnv sinkEnv("REELWRIGHT_PULSE_SINK", "doomed");
    MessageLog window;
    WAVEFORMATEX wf = Pcm(1, kRate, 16);
    HWAVEOUT wo = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return waveOutOpen(&wo, WAVE_MAPPER, &wf, window.Window(), 0, CALLBACK_WINDOW) ==
                   MMSYSERR_NOERROR;
        },
        kPatienceMs))
        << "the test's own server did not start";

    Chain chain(Signal(41 * kBufferSamples, 41), kBufferSamples);
    for (std::size_t i = 0; i < 40; ++i)
        PrepareAndWrite(wo, chain.headers[i]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() >= 1; }, kPatienceMs));
    server.kill();
    ASSERT_TRUE(server.waitForFinished(kPatienceMs));
    QTest::qWait(300);
    std::size_t before = window.DoneCount();
    ASSERT_LT(before, 40u);

    PrepareAndWrite(wo, chain.headers[40]);
    ASSERT_EQ(waveOutReset(wo), MMSYSERR_NOERROR);
    for (const WAVEHDR& h : chain.headers)
        EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == 41; }, kPatienceMs));
    std::vector<MessageLog::Message> done = window.Done();
    for (std::size_t i = 0; i < done.size(); ++i)
        EXPECT_EQ(chain.IndexOf(done[i].lParam), i) << i;
    EXPECT_EQ(waveOutClose(wo), MMSYSERR_NOERROR);
}

// The wave mapper: A-law buffers are decoded as they are written, the sink
// hears the decoded samples exactly (the decode is 16-bit at the sink's
// rate), and each buffer of compressed bytes comes back once its sound has
// been heard, in order. A reset gives queued buffers back and the next
// buffers start the stream afresh. A preroll and a skip are for decoded
// formats only.
TEST_F(WaveOutServer, DecodesCompressedBuffersAndGivesEachBackWhenHeard)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.alaw");
    const auto made = testsupport::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=f=700:r=22050:d=1",
                                                  "-c:a", "pcm_alaw", "-f", "alaw", path});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const QByteArray alaw = testsupport::readFile(path);
    const QByteArray decoded = testsupport::run("ffmpeg", {"-v", "error", "-f", "alaw", "-ar", "22050", "-ac", "1",
                                                           "-i", path, "-f", "s16le", "-"})
                                   .out;
    ASSERT_EQ(decoded.size(), 2 * alaw.size());
    std::vector<std::int16_t> expected(std::size_t(alaw.size()));
    std::memcpy(expected.data(), decoded.constData(), std::size_t(decoded.size()));

    const WAVEFORMATEX wf{0x0006, 1, kRate, kRate, 1, 8, 0};
    ASSERT_EQ(waveOutOpen(&wo, WAVE_MAPPER, &wf, window.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    const char none = 0;
    EXPECT_EQ(waveOutMessage(wo, WODM_PREROLL, reinterpret_cast<DWORD_PTR>(&none), 1), MMSYSERR_NOERROR);
    constexpr std::size_t kBuffers = 8;
    const std::size_t per = std::size_t(alaw.size()) / kBuffers;
    std::vector<WAVEHDR> headers(kBuffers);
    const std::size_t mark = recorder.Samples().size();
    for (std::size_t i = 0; i < kBuffers; ++i) {
        headers[i].lpData = const_cast<char*>(alaw.constData()) + i * per;
        headers[i].dwBufferLength = DWORD(per);
        PrepareAndWrite(wo, headers[i]);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == kBuffers; }, kPatienceMs));
    const std::vector<MessageLog::Message> done = window.Done();
    for (std::size_t i = 0; i < kBuffers; ++i) {
        EXPECT_EQ(done[i].lParam, reinterpret_cast<LPARAM>(&headers[i])) << i;
        EXPECT_EQ(headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    EXPECT_GE(done.back().atMs - done.front().atMs, DurationMs(per * (kBuffers - 1)) - 100)
        << "buffers came back before their sound was heard";
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Samples().size() >= mark + per * kBuffers + kRate / 10; },
                                kPatienceMs));
    // The first samples of a new stream may reach the monitor smoothed:
    // the sound is found by a stretch of its middle, then compared sample
    // for sample from 1000 samples in to 1000 before its end.
    const std::vector<std::int16_t>& heard = recorder.Samples();
    const std::size_t first = testsupport::FirstSound(heard, mark);
    const std::size_t n = per * kBuffers;
    std::size_t at = heard.size();
    for (std::size_t j = first; j + n <= heard.size() && j < first + 3000; ++j)
        if (std::equal(expected.begin() + 1000, expected.begin() + 1064, heard.begin() + std::ptrdiff_t(j))) {
            at = j;
            break;
        }
    ASSERT_LT(at, heard.size()) << "the decoded sound was not heard";
    EXPECT_EQ(Difference(expected.data() + 1000, n - 2000, heard.data() + at), "");

    for (WAVEHDR& h : headers) {
        ASSERT_EQ(waveOutUnprepareHeader(wo, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        PrepareAndWrite(wo, h);
    }
    ASSERT_EQ(waveOutReset(wo), MMSYSERR_NOERROR);
    for (const WAVEHDR& h : headers)
        EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DoneCount() == 2 * kBuffers; }, kPatienceMs));

    HWAVEOUT pcm = nullptr;
    const WAVEFORMATEX s16 = Pcm(1, kRate, 16);
    ASSERT_EQ(waveOutOpen(&pcm, WAVE_MAPPER, &s16, window.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutMessage(pcm, WODM_PREROLL, reinterpret_cast<DWORD_PTR>(&none), 1), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutMessage(pcm, WODM_SKIP, 100, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutClose(pcm), MMSYSERR_NOERROR);
}

}  // namespace
