// The soundtrack's state machine: which sound the player hands the device,
// in which buffers, and when it opens, stops and reopens it. A fake device
// (FakeWaveOut.h) records every call and gives buffers back when the test
// says they were heard. Ticks are delivered by hand, as in the playback
// tests.
#include "FakeWaveOut.h"
#include "PlayerTestSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>

namespace {

using namespace playertest;

constexpr int kFrames = 40;         // at 25 frames per second
constexpr int kRate = 8000;         // sound samples per second
constexpr int kPerFrame = kRate / 25;

// 16-bit mono sound whose every sample holds its own number.
QByteArray NumberedSound(int samples)
{
    QByteArray sound(2 * samples, 0);
    for (int i = 0; i < samples; ++i) {
        const auto v = std::int16_t(i);
        std::memcpy(sound.data() + 2 * i, &v, 2);
    }
    return sound;
}

// Bytes that differ from their neighbours, for sound of any format.
QByteArray PatternSound(int bytes)
{
    QByteArray sound(bytes, 0);
    for (int i = 0; i < bytes; ++i)
        sound[i] = char((i * 7 + i / 251) & 0xFF);
    return sound;
}

MovieSpec NumberedMovie(int soundSamples = kFrames * kPerFrame)
{
    MovieSpec spec;
    spec.frames = kFrames;
    spec.audio = true;
    spec.wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, kRate, 2 * kRate, 2, 16, 0};
    spec.sound = NumberedSound(soundSamples);
    return spec;
}

class AudioPlayback : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        player->SetTransparent(false);
    }
    void TearDown() override
    {
        PlayerFixture::TearDown();
        EXPECT_EQ(device.faults, std::vector<std::string>{});
    }

    void Open(const char* name, const MovieSpec& spec)
    {
        path = Movie(name, spec);
        player->SetFileName(path);
        ASSERT_EQ(player->FrameCount(), spec.frames);
        QCoreApplication::processEvents();
    }
    // The sound sample at which a frame begins, by the library's reckoning
    // of frame times and sample times.
    LONG SoundSampleAt(int frame) const
    {
        PAVIFILE file = nullptr;
        const QByteArray name = QFile::encodeName(path);
        if (AVIFileOpen(&file, name.constData(), OF_READ, nullptr) != AVIERR_OK)
            return -1;
        PAVISTREAM video = nullptr, audio = nullptr;
        AVIFileGetStream(file, &video, streamtypeVIDEO, 0);
        AVIFileGetStream(file, &audio, streamtypeAUDIO, 0);
        const LONG sample = AVIStreamTimeToSample(audio, AVIStreamSampleToTime(video, frame));
        AVIStreamRelease(audio);
        AVIStreamRelease(video);
        AVIFileRelease(file);
        return sample;
    }

    // Lets the posted completion messages reach the player.
    static void Deliver() { QCoreApplication::processEvents(); }

    std::vector<std::string> CallsFrom(std::size_t from) const
    {
        return {device.calls.begin() + std::ptrdiff_t(std::min(from, device.calls.size())),
                device.calls.end()};
    }

    static std::vector<std::string> Starting()
    {
        std::vector<std::string> calls{"open", "pause"};
        calls.insert(calls.end(), 8, "write");
        calls.push_back("restart");
        return calls;
    }

    // Two seconds of 25 fps red frames with a 1 kHz tone at 44.1 kHz, the
    // sound compressed by ffmpeg's `codec`, written to `path`.
    QString MakeCompressedMovie(const QString& name, const QString& codec)
    {
        path = dir.filePath(name);
        const auto made = testsupport::run(
            "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x24:r=25:d=2", "-f", "lavfi", "-i",
                       "sine=f=1000:r=44100:d=2", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", codec, path});
        return made.exitCode == 0 ? QString() : QString::fromUtf8(made.err);
    }

    // Made before the player, which takes the device at its construction.
    FakeWaveOut device;
    QString path;
};

// The cases in which the video plays and no sound reaches the device.
TEST_F(AudioPlayback, SilentCasesOpenNoDeviceOrPlayWithoutOne)
{
    struct Case {
        const char* name;
        bool audio;
        bool playSound;
        int from, to;
        MMRESULT openResult;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no soundtrack", false, true, 0, 39, MMSYSERR_NOERROR, {}},
        {"PlaySound off", true, false, 0, 39, MMSYSERR_NOERROR, {}},
        {"one frame", true, true, 5, 5, MMSYSERR_NOERROR, {}},
        {"device refuses the format", true, true, 0, 39, WAVERR_BADFORMAT, {"open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieSpec spec = NumberedMovie();
        spec.audio = c.audio;
        Open(c.audio ? "sound.avi" : "silent.avi", spec);
        player->SetPlaySound(c.playSound);
        device.openResult = c.openResult;
        device.calls.clear();
        player->Play(WORD(c.from), WORD(c.to), 1);
        EXPECT_TRUE(player->Active());
        Tick();
        EXPECT_EQ(player->Position(), c.from + 1);
        Deliver();
        EXPECT_EQ(device.calls, c.calls);
        EXPECT_TRUE(device.written.empty());
        player->Stop();
        EXPECT_EQ(device.calls, c.calls) << "Stop found a device to close";
        player->SetPlaySound(true);
    }
}

// Play(0, 39, 1) at 8000 samples per second: the sound of frames 0 .. 38
// (the range ends where frame 39 begins), in buffers of 1024 samples, eight
// queued behind a pause, then one more for each that comes back, the last
// one holding only what is left; then nothing until Stop.
TEST_F(AudioPlayback, QueuesEightBuffersAndOneMoreForEachThatComesBack)
{
    const MovieSpec spec = NumberedMovie();
    Open("sound.avi", spec);
    player->Play(0, 39, 1);
    ASSERT_EQ(device.calls, Starting());
    EXPECT_FALSE(device.paused);
    EXPECT_EQ(device.format, QByteArray(reinterpret_cast<const char*>(&spec.wave), sizeof spec.wave));
    EXPECT_EQ(device.window, static_cast<QObject*>(player));

    for (int rounds = 0; !device.queue.empty() && rounds < 100; ++rounds) {
        device.Finish(1);
        Deliver();
    }
    const int start = SoundSampleAt(0);
    const int count = SoundSampleAt(39) - start;  // about 12480: 12 full buffers and a rest
    ASSERT_GT(count % 1024, 0);
    const std::size_t full = std::size_t(count / 1024);
    ASSERT_EQ(device.written.size(), full + 1);
    QByteArray heard;
    for (std::size_t i = 0; i < device.written.size(); ++i) {
        const auto& w = device.written[i];
        EXPECT_EQ(w.data.size(), i < full ? 2048 : 2 * (count % 1024)) << i;
        EXPECT_EQ(w.user, device.written[0].user);
        heard += w.data;
    }
    EXPECT_NE(device.written[0].user, DWORD_PTR(0));
    EXPECT_EQ(heard, spec.sound.mid(2 * start, 2 * count));
    EXPECT_EQ(device.prepared, device.unprepared) << "a buffer was not given up";

    // Drained: the device stays open, silent, until playback stops.
    EXPECT_TRUE(device.open);
    const std::size_t before = device.calls.size();
    player->Stop();
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"reset", "close"}));
}

// A buffer holds max(sample size, 2048) bytes of whole samples; eight are
// queued, or as many as hold half a second of sound.
TEST_F(AudioPlayback, BufferSizeFollowsTheSampleSize)
{
    struct Case {
        const char* name;
        WAVEFORMATEX wave;
        int bufferBytes;
        std::size_t queued;
    };
    const Case cases[] = {
        {"8-bit mono, 11025 Hz: 2048 samples", {WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0}, 2048, 8},
        {"16-bit stereo: 512 samples", {WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0}, 2048, 8},
        {"samples of 3000 bytes: one a buffer, 13 for half a second", {WAVE_FORMAT_PCM, 1, 25, 75000, 3000, 8, 0},
         3000, 13},
        {"16-bit stereo, 44.1 kHz: 44 buffers for half a second", {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0},
         2048, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieSpec spec;
        spec.frames = kFrames;
        spec.audio = true;
        spec.wave = c.wave;
        const int sampleSize = c.wave.nBlockAlign;
        spec.sound = PatternSound(int(c.wave.nSamplesPerSec) * kFrames / 25 * sampleSize);
        Open(("case" + std::to_string(&c - cases) + ".avi").c_str(), spec);
        device.written.clear();
        player->Play(0, 39, 1);
        const int start = SoundSampleAt(0) * sampleSize;
        ASSERT_EQ(device.written.size(), c.queued);
        for (int i = 0; i < int(c.queued); ++i)
            EXPECT_EQ(device.written[std::size_t(i)].data,
                      spec.sound.mid(start + i * c.bufferBytes, c.bufferBytes))
                << "buffer " << i;
        player->Stop();
        Deliver();
    }
}

// Stop silences the device at once: every queued buffer comes back, is
// freed when its message arrives, and none is queued again. A message that
// comes again for a freed buffer changes nothing.
TEST_F(AudioPlayback, StopGivesEveryBufferBackAndQueuesNone)
{
    Open("sound.avi", NumberedMovie());
    player->Play(0, 39, 1);
    device.Finish(2);
    Deliver();
    ASSERT_EQ(device.written.size(), 10u);
    const std::size_t before = device.calls.size();
    player->Stop();
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"reset", "close"}));
    EXPECT_TRUE(device.queue.empty());
    EXPECT_FALSE(device.open);
    Deliver();
    EXPECT_EQ(device.written.size(), 10u);

    SendMessage(player, MM_WOM_DONE, 0, reinterpret_cast<LPARAM>(device.written.back().header));
    EXPECT_EQ(device.written.size(), 10u);
    EXPECT_EQ(device.calls.size(), before + 2);
}

// A new pass of a looping play closes the device, opens it again and
// queues eight buffers from the range's first sample; the buffers the
// reset gave back then bring in the rest of the new pass, in order.
TEST_F(AudioPlayback, LoopingPassReopensAndQueuesFromTheRangeStart)
{
    Open("sound.avi", NumberedMovie());
    player->Play(2, 39, 0);
    ASSERT_EQ(FakeWaveOut::FirstSample(device.written.front()), SoundSampleAt(2));
    for (int frame = 3; frame <= 39; ++frame)
        Tick();
    ASSERT_EQ(player->Position(), 39);
    const std::size_t before = device.calls.size();
    const std::size_t firstPass = device.written.size();
    Tick();  // the range end: a new pass from frame 2
    EXPECT_EQ(player->Position(), 2);
    std::vector<std::string> expected{"reset", "close"};
    const std::vector<std::string> starting = Starting();
    expected.insert(expected.end(), starting.begin(), starting.end());
    EXPECT_EQ(CallsFrom(before), expected);
    EXPECT_EQ(device.opens, 2);

    Deliver();  // the first pass's eight buffers come back
    std::vector<int> starts;
    for (std::size_t i = firstPass; i < device.written.size(); ++i) {
        EXPECT_EQ(device.written[i].device, 2);
        starts.push_back(FakeWaveOut::FirstSample(device.written[i]));
    }
    // Frame 2's sample up to frame 39's, 1024 samples a buffer.
    std::vector<int> wanted;
    for (int s = SoundSampleAt(2); s < SoundSampleAt(39); s += 1024)
        wanted.push_back(s);
    EXPECT_EQ(starts, wanted);
    player->Stop();
}

// While sound plays, a tick shows the frame whose time the device says is
// being heard: frames the sound has passed are skipped, the picture waits
// while the sound lags (at its start, the device's latency), and it never
// goes back. Once the range's sound has all been heard, ticks step on.
TEST_F(AudioPlayback, ThePictureFollowsTheSoundBeingHeard)
{
    Open("sound.avi", NumberedMovie());
    struct Step {
        const char* what;
        std::optional<DWORD> heard;  // sample frames since the range's start
        int position;                // the frame shown after the tick
    };
    const Step steps[] = {
        {"the device cannot tell yet: the next frame", std::nullopt, 6},
        {"nothing heard yet: the picture waits", 0, 6},
        {"half-way through the range's first frame", kPerFrame / 2, 6},
        {"the start of the third frame", 3 * kPerFrame, 8},
        {"just before the sixth", 6 * kPerFrame - 1, 10},
        {"far ahead: frames are skipped", 20 * kPerFrame + 3, 25},
        {"behind what was shown: no step back", 2 * kPerFrame, 25},
        {"past the range's end: its last frame", 100 * kPerFrame, 30},
    };
    player->Play(5, 30, 1);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        device.heard = step.heard;
        Tick();
        EXPECT_EQ(player->Position(), step.position);
        EXPECT_EQ(FrameShown(Shot(), 1, 1), step.position);
    }
    player->Stop();

    // Every buffer of a short range heard: the device's position stands
    // still at the sound's end, and the ticks step on without it.
    player->Play(0, 9, 1);
    device.Finish(device.queue.size());
    Deliver();
    ASSERT_TRUE(device.queue.empty());
    device.heard = 9 * kPerFrame;
    for (int frame = 1; frame <= 3; ++frame) {
        Tick();
        EXPECT_EQ(player->Position(), frame);
    }
    player->Stop();
}

// Writing PlaySound False during playback closes the device at once while
// the video goes on; True again starts the sound at Position up to
// StopFrame. While stopped, neither write touches the device.
TEST_F(AudioPlayback, PlaySoundOffAndOnDuringPlayback)
{
    Open("sound.avi", NumberedMovie());
    player->Play(0, 39, 1);
    for (int i = 0; i < 7; ++i)
        Tick();
    std::size_t before = device.calls.size();
    player->SetPlaySound(false);
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"reset", "close"}));
    Tick();
    EXPECT_TRUE(player->Active());
    EXPECT_EQ(player->Position(), 8);
    Deliver();

    const std::size_t written = device.written.size();
    before = device.calls.size();
    player->SetPlaySound(true);
    EXPECT_EQ(CallsFrom(before), Starting());
    EXPECT_EQ(FakeWaveOut::FirstSample(device.written[written]), SoundSampleAt(8));

    player->Stop();
    Deliver();
    before = device.calls.size();
    player->SetPlaySound(false);
    player->SetPlaySound(true);
    EXPECT_EQ(CallsFrom(before), std::vector<std::string>{});
}

// A soundtrack shorter than the range: the read that comes up short ends
// its buffer's chain; only whole reads are ever played.
TEST_F(AudioPlayback, ShortReadEndsTheChain)
{
    const MovieSpec spec = NumberedMovie(1500);
    Open("short.avi", spec);
    player->Play(0, 39, 1);
    ASSERT_EQ(device.written.size(), 1u);
    EXPECT_EQ(device.written[0].data, spec.sound.mid(2 * SoundSampleAt(0), 2048));
    device.Finish(1);
    Deliver();
    EXPECT_EQ(device.written.size(), 1u);
    EXPECT_EQ(device.prepared, device.unprepared);
    player->Stop();
}

// Buffers still on their way back when the player goes: nothing touches
// what was freed (the sanitizer build checks).
TEST_F(AudioPlayback, PlayerDestroyedWithBuffersOnTheirWay)
{
    Open("sound.avi", NumberedMovie());
    player->Play(0, 39, 1);
    device.Finish(3);  // three messages posted, not yet handled
    form.reset();
    player = nullptr;
    Deliver();
    EXPECT_EQ(device.closes, 1);
    EXPECT_TRUE(device.queue.empty());
}

// The device reads the format record and the cbSize bytes behind it: a
// record shorter than a WAVEFORMATEX, or one claiming more bytes than it
// has, reaches the device as a whole record without those bytes.
TEST_F(AudioPlayback, FormatRecordReachesTheDeviceWhole)
{
    const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, kRate, 2 * kRate, 2, 16, 0};
    WAVEFORMATEX claiming = pcm;
    claiming.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    claiming.cbSize = 22;
    struct Case {
        const char* name;
        QByteArray record;
    };
    const Case cases[] = {
        {"16-byte PCM record", QByteArray(reinterpret_cast<const char*>(&pcm), 16)},
        {"cbSize past the record", QByteArray(reinterpret_cast<const char*>(&claiming), sizeof claiming)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieSpec spec = NumberedMovie();
        spec.formatRecord = c.record;
        Open(("case" + std::to_string(&c - cases) + ".avi").c_str(), spec);
        player->Play(0, 39, 1);
        ASSERT_EQ(device.format.size(), qsizetype(sizeof(WAVEFORMATEX)));
        EXPECT_EQ(device.format.mid(2, 14), c.record.mid(2, 14)) << "channels .. bits";
        player->Stop();
        Deliver();
    }
}

// The helper's own streams, opened as the player opens them.
class StreamsOf {
public:
    explicit StreamsOf(const QString& path)
    {
        if (AVIFileOpen(&file, QFile::encodeName(path).constData(), OF_READ, nullptr) != AVIERR_OK)
            return;
        AVIFileGetStream(file, &video, streamtypeVIDEO, 0);
        AVIFileGetStream(file, &audio, streamtypeAUDIO, 0);
    }
    ~StreamsOf()
    {
        if (audio)
            AVIStreamRelease(audio);
        if (video)
            AVIStreamRelease(video);
        if (file)
            AVIFileRelease(file);
    }
    StreamsOf(const StreamsOf&) = delete;
    StreamsOf& operator=(const StreamsOf&) = delete;

    // Sample n's bytes.
    QByteArray Sample(LONG n) const
    {
        LONG bytes = 0;
        AVIStreamRead(audio, n, 1, nullptr, 1 << 20, &bytes, nullptr);
        QByteArray data(bytes, 0);
        AVIStreamRead(audio, n, 1, data.data(), bytes, &bytes, nullptr);
        return data;
    }

    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    PAVISTREAM audio = nullptr;
};

// A range whose first buffer does not reach the device (its read fails,
// or the device refuses it) does not play: PlayRange says so, and the
// device is closed again with nothing held.
TEST_F(AudioPlayback, ARangeWhoseFirstBufferFailsDoesNotPlay)
{
    Open("short.avi", NumberedMovie(1500));
    StreamsOf movie(path);
    ASSERT_NE(movie.audio, nullptr);
    struct Case {
        const char* name;
        LONG from;
        MMRESULT writeResult;
    };
    const Case cases[] = {
        {"the device refuses the buffers", 0, MMSYSERR_NOMEM},
        {"the range starts past the sound's end", 2000, MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.writeResult = c.writeResult;
        TAudioPlay audio;
        EXPECT_FALSE(audio.PlayRange(form.get(), movie.audio, c.from, c.from + 3000));
        EXPECT_FALSE(audio.Playing());
        EXPECT_FALSE(audio.DeviceOpen());
        EXPECT_FALSE(device.open);
        EXPECT_TRUE(device.queue.empty());
        EXPECT_EQ(device.prepared, device.unprepared);
    }
    device.writeResult = MMSYSERR_NOERROR;
}

// MP3 stored a frame a chunk (dwSampleSize 0), as ffmpeg writes it: the
// device is told that buffers hold whole frames, gets the eight frames
// before a range that starts in the middle to decode first, then one
// chunk a buffer from the range's first on, to its end.
TEST_F(AudioPlayback, FramesStoredAChunkEachGoAChunkABufferAfterAPreroll)
{
    ASSERT_EQ(MakeCompressedMovie("mp3.avi", "libmp3lame"), QString());
    StreamsOf movie(path);
    ASSERT_NE(movie.audio, nullptr);
    AVISTREAMINFO info{};
    AVIStreamInfo(movie.audio, &info, sizeof info);
    ASSERT_EQ(info.dwSampleSize, 0u);
    ASSERT_EQ(info.dwScale * 44100, 1152 * info.dwRate) << "a sample is an MPEG frame";

    TAudioPlay audio;
    ASSERT_TRUE(audio.PlayRange(form.get(), movie.audio, 40, 60));
    ASSERT_EQ(device.messages.size(), 9u);
    EXPECT_EQ(device.messages[0].msg, UINT(WODM_WHOLEFRAMES));
    EXPECT_EQ(device.messages[0].dw1, 1u);
    for (LONG n = 32; n < 40; ++n) {
        EXPECT_EQ(device.messages[std::size_t(n - 31)].msg, UINT(WODM_PREROLL));
        EXPECT_EQ(device.messages[std::size_t(n - 31)].data, movie.Sample(n)) << "preroll of frame " << n;
    }
    // The window here is no player: each buffer heard is handed back by
    // hand, as the player's MM_WOM_DONE handler does.
    while (!device.queue.empty()) {
        WAVEHDR* heard = device.queue.front();
        device.Finish(1);
        audio.BufferDone(reinterpret_cast<LPARAM>(heard));
    }
    ASSERT_EQ(device.written.size(), 20u);
    for (LONG n = 40; n < 60; ++n)
        EXPECT_EQ(device.written[std::size_t(n - 40)].data, movie.Sample(n)) << "frame " << n;
    audio.CloseDevice();
    Deliver();
}

// A range of compressed sound starts at a whole stream sample, and an IMA
// ADPCM sample is a block of 2041 samples (46 ms): the player tells the
// device to drop the part of the block before the first frame's time, so
// the sound starts within a millisecond of the frame. PCM samples start
// exactly and are never skipped.
TEST_F(AudioPlayback, CompressedSoundSkipsThePartOfItsFirstBlockBeforeTheFrame)
{
    ASSERT_EQ(MakeCompressedMovie("ima.avi", "adpcm_ima_wav"), QString());
    player->SetFileName(path);
    {
        StreamsOf movie(path);
        ASSERT_NE(movie.audio, nullptr);
        AVISTREAMINFO info{};
        AVIStreamInfo(movie.audio, &info, sizeof info);
        ASSERT_GT(info.dwSampleSize, 0u);
        ASSERT_EQ(std::uint64_t(info.dwScale) * 44100, std::uint64_t(2041) * info.dwRate) << "a sample is a block of 2041";
    }
    struct Case {
        int frame;
        std::uint64_t early;  // samples from the block's start to the frame's time
    };
    // Frame 37 (1.48 s, sample 65268) falls 1997 samples into block 31;
    // frame 44 (1.76 s, sample 77616) 58 samples into block 38.
    const Case cases[] = {{37, 1997}, {44, 58}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        device.messages.clear();
        player->Play(WORD(c.frame), 49, 1);
        std::vector<DWORD_PTR> skips;
        for (const auto& m : device.messages)
            if (m.msg == WODM_SKIP)
                skips.push_back(m.dw1);
        ASSERT_EQ(skips.size(), 1u);
        EXPECT_NEAR(double(skips[0]), double(c.early), 44.1) << "more than a millisecond off";
        player->Stop();
        Deliver();
    }

    Open("pcm.avi", NumberedMovie());
    device.messages.clear();
    player->Play(7, 30, 1);
    EXPECT_TRUE(device.messages.empty());
    player->Stop();
    Deliver();
}

}  // namespace
