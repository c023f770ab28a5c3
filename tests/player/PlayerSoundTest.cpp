// The soundtrack through the real sound server: the test command's
// PulseAudio with a null sink (REELWRIGHT_PULSE_SINK), whose monitor is
// recorded with parec to hear what the player played. Without that server
// the test is skipped.
#include "PlayerTestSupport.h"
#include "SinkMonitor.h"

#include <QProcess>

#include <cstdlib>

namespace {

using namespace playertest;

// The null sink's rate and channels: 8-bit sound at this rate reaches the
// monitor's 16-bit samples bit for bit, as (value - 128) x 256.
constexpr int kMonitorRate = 22050;
// One buffer of 8-bit mono sound: 2048 samples, about 93 ms.
constexpr int kBufferSamples = 2048;
// How long a wait may take before the test calls it a hang.
constexpr int kPatienceMs = 60000;

// 8-bit samples that are never 128 (silence), so that the first sound
// recorded marks where playing began and any gap shows.
QByteArray Signal(int n, std::uint32_t seed)
{
    QByteArray s(n, 0);
    std::uint32_t x = seed;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int v = 1 + int(x % 254);
        if (v >= 128)
            ++v;
        s[i] = char(v);
    }
    return s;
}

std::int16_t AtMonitor(char u8) { return std::int16_t((int(std::uint8_t(u8)) - 128) * 256); }

// Waits until the sink has recorded a second of sound after the silence
// that ends at `quiet`; `start` is where the sound began. False when none
// came in time.
bool HeardASecond(testsupport::SinkMonitor& recorder, std::size_t quiet, std::size_t& start)
{
    return QTest::qWaitFor(
        [&] {
            start = testsupport::FirstSound(recorder.Samples(), quiet);
            return recorder.Samples().size() >= start + kMonitorRate;
        },
        kPatienceMs);
}


using PlayerSound = PlayerFixture;

// Play(25, 99, 1) of a 25-frames-per-second movie with 8-bit mono sound:
// the sink hears the sound from frame 25's time on, sample for sample
// (after 50 ms of silence that the movie holds there, which marks the
// start), while the video plays; after Stop the sink falls silent within
// one buffer.
TEST_F(PlayerSound, PlaysTheRangesSoundAndFallsSilentAtStop)
{
    const char* sink = std::getenv("REELWRIGHT_PULSE_SINK");
    if (!sink || !*sink)
        GTEST_SKIP() << "no test sound server (REELWRIGHT_PULSE_SINK is not set)";

    MovieSpec spec;
    spec.frames = 100;
    spec.audio = true;
    spec.wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, kMonitorRate, kMonitorRate, 1, 8, 0};
    spec.sound = Signal(kMonitorRate * spec.frames / 25, 7);
    const QString probe = Movie("probe.avi", spec);

    // Where frame 25's sound begins, by the library's reckoning; the 50 ms
    // lead-in of silence starts there.
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpen(&file, QFile::encodeName(probe).constData(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM video = nullptr, audio = nullptr;
    AVIFileGetStream(file, &video, streamtypeVIDEO, 0);
    AVIFileGetStream(file, &audio, streamtypeAUDIO, 0);
    const int from = AVIStreamTimeToSample(audio, AVIStreamSampleToTime(video, 25));
    AVIStreamRelease(audio);
    AVIStreamRelease(video);
    AVIFileRelease(file);
    const int lead = kMonitorRate / 20;
    spec.sound.replace(from, lead, QByteArray(lead, char(128)));
    player->SetTransparent(false);
    player->SetFileName(Movie("sound.avi", spec));
    ASSERT_EQ(player->FrameCount(), 100);

    testsupport::SinkMonitor recorder{int(kMonitorRate), kPatienceMs};
    ASSERT_TRUE(recorder.Start(QString::fromLocal8Bit(sink))) << "parec could not record";
    const std::size_t quiet = recorder.Samples().size();
    ASSERT_EQ(testsupport::FirstSound(recorder.Samples(), 0), quiet) << "the sink was not silent before Play";

    player->Play(25, 99, 1);
    // About a second of sound, then Stop.
    std::size_t start = 0;
    ASSERT_TRUE(HeardASecond(recorder, quiet, start)) << "the sink heard nothing";
    const std::size_t heardAtStop = recorder.Samples().size() - start;
    EXPECT_TRUE(player->Active());
    EXPECT_GT(player->Position(), 25) << "the video did not play";
    player->Stop();
    // Half a second of the sink's own time, counted in recorded samples.
    ASSERT_TRUE(recorder.WaitForSamples(recorder.Samples().size() + kMonitorRate / 2));

    const std::vector<std::int16_t>& heard = recorder.Samples();
    std::size_t end = heard.size();
    while (end > start && heard[end - 1] == 0)
        --end;
    const std::size_t played = end - start;
    EXPECT_LE(played, heardAtStop + kBufferSamples) << "the sound went on after Stop";
    EXPECT_GE(heard.size() - end, std::size_t(kMonitorRate / 4)) << "the sink is not silent after Stop";

    // Sample for sample the movie's sound from the end of the lead-in on,
    // without a gap.
    ASSERT_LE(std::size_t(from + lead) + played, std::size_t(spec.sound.size()));
    std::size_t i = 0;
    while (i < played && heard[start + i] == AtMonitor(spec.sound[from + lead + int(i)]))
        ++i;
    EXPECT_EQ(i, played) << "sample " << i << " of " << played << " differs: heard "
                         << heard[start + i] << ", the movie has "
                         << AtMonitor(spec.sound[from + lead + int(i)]);
}

// A phone's movie: MP4 with H.264 and AAC, whose sound the movie reader
// decodes. The sink hears the movie's 1 kHz tone while the picture plays.
TEST_F(PlayerSound, PlaysTheAacSoundOfAnMp4)
{
    const char* sink = std::getenv("REELWRIGHT_PULSE_SINK");
    if (!sink || !*sink)
        GTEST_SKIP() << "no test sound server (REELWRIGHT_PULSE_SINK is not set)";
    const QString movie = dir.filePath(QStringLiteral("phone.mp4"));
    ASSERT_TRUE(testsupport::ffmpegMakes(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=3", "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=1000:sample_rate=%1:duration=3").arg(kMonitorRate), "-c:v", "libx264",
         "-c:a", "aac", "-ac", "1", movie}));
    player->SetFileName(movie);
    ASSERT_EQ(player->FrameCount(), 75);

    testsupport::SinkMonitor recorder{int(kMonitorRate), kPatienceMs};
    ASSERT_TRUE(recorder.Start(QString::fromLocal8Bit(sink))) << "parec could not record";
    const std::size_t quiet = recorder.Samples().size();
    player->Play(0, 74, 1);
    std::size_t start = 0;
    ASSERT_TRUE(HeardASecond(recorder, quiet, start)) << "the sink heard nothing";
    EXPECT_GT(player->Position(), 5) << "the video did not play";
    player->Stop();

    // From 0.2 to 0.7 s after the sound began: ffmpeg's sine is 1/8 of full
    // scale, and a 1 kHz tone crosses zero 2000 times a second.
    const std::vector<std::int16_t>& heard = recorder.Samples();
    const std::size_t a = start + kMonitorRate / 5, b = a + kMonitorRate / 2;
    ASSERT_LE(b, heard.size());
    const testsupport::Tone tone = testsupport::ToneOf(heard, a, b);
    EXPECT_GT(tone.peak, 2500);
    EXPECT_LT(tone.peak, 6500);
    EXPECT_NEAR(tone.crossings, 1000, 50) << "not the movie's 1 kHz tone";
}

}  // namespace
