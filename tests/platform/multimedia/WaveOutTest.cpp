// Playing through the wave-out device into a real sound server: the test
// command's PulseAudio with a null sink (REELWRIGHT_PULSE_SINK), whose
// monitor is recorded with parec to hear what the device played. Without
// that server the tests that need it are skipped. Opening, and servers
// that fail, are in WaveOutOpenTest.cpp.
#include "WaveOutTestSupport.h"

namespace {

using namespace waveouttest;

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

// The position is the sound being heard: nothing before anything is
// written, at least the end of each buffer when it comes back (it has been
// heard by then), never past what was written, never backwards; it stands
// still while paused and starts again from 0 after a reset.
TEST_F(WaveOutServer, ThePositionIsTheSoundBeingHeard)
{
    const std::size_t kBuffers = 30;
    Chain chain(Signal(kBuffers * kBufferSamples, 5), kBufferSamples);
    OpenS16Mono();
    const auto position = [&](UINT type = TIME_SAMPLES) {
        MMTIME t{};
        t.wType = type;
        EXPECT_EQ(waveOutGetPosition(wo, &t, sizeof t), MMSYSERR_NOERROR);
        EXPECT_EQ(t.wType, type == TIME_MS || type == TIME_SAMPLES ? type : TIME_BYTES);
        return t.u.sample;
    };
    EXPECT_EQ(position(), 0u);

    std::vector<DWORD> atDone;
    window.onMessage = [&](const MessageLog::Message& m) {
        if (m.msg == MM_WOM_DONE)
            atDone.push_back(position());
    };
    for (WAVEHDR& h : chain.headers)
        PrepareAndWrite(wo, h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return atDone.size() >= 10; }, kPatienceMs));
    // A buffer comes back when its last sample leaves the sink; the
    // position may lag that by the sink's granularity (a few ms).
    const DWORD slack = DWORD(Samples(10));
    for (std::size_t i = 0; i < atDone.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(atDone[i] + slack, DWORD((i + 1) * kBufferSamples));
        EXPECT_LE(atDone[i], DWORD(kBuffers * kBufferSamples));
        if (i > 0) {
            EXPECT_GE(atDone[i], atDone[i - 1]);
        }
    }
    window.onMessage = nullptr;
    const DWORD ms = position(TIME_MS);
    const DWORD bytes = position(TIME_BYTES);
    const DWORD samples = position();
    EXPECT_LE(ms, DWORD(DurationMs(samples)));  // read first, so no later
    EXPECT_LE(bytes, 2 * samples);

    ASSERT_EQ(waveOutPause(wo), MMSYSERR_NOERROR);
    const std::size_t mark = recorder.Samples().size() + Samples(250);
    ASSERT_TRUE(recorder.WaitForSamples(mark));
    const DWORD paused = position();
    ASSERT_TRUE(recorder.WaitForSamples(mark + Samples(300)));
    EXPECT_EQ(position(), paused);

    ASSERT_EQ(waveOutReset(wo), MMSYSERR_NOERROR);
    EXPECT_EQ(position(), 0u);

    MMTIME t{};
    t.wType = TIME_SAMPLES;
    EXPECT_EQ(waveOutGetPosition(wo, nullptr, sizeof t), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(wo, &t, sizeof t - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(nullptr, &t, sizeof t), MMSYSERR_INVALHANDLE);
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
    // The first samples of a new stream may reach the monitor smoothed:
    // the sound is found by a stretch of its middle, then compared sample
    // for sample from 1000 samples in to 1000 before its end. On a busy
    // machine the stream may start late, so the whole recording since the
    // first buffer was written is searched until the sound is all in.
    const std::vector<std::int16_t>& heard = recorder.Samples();
    const std::size_t n = per * kBuffers;
    std::size_t at = 0;
    const auto heardWhole = [&] {
        recorder.Samples();  // takes in what was recorded since
        for (std::size_t j = testsupport::FirstSound(heard, mark); j + n <= heard.size(); ++j)
            if (std::equal(expected.begin() + 1000, expected.begin() + 1064, heard.begin() + std::ptrdiff_t(j))) {
                at = j;
                return true;
            }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(heardWhole, kPatienceMs)) << "the decoded sound was not heard";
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
