// Compressed soundtracks (MP3, MP2, AC-3, IMA ADPCM) made by ffmpeg, played
// through the real sound server's null sink and heard at its monitor: the
// tone plays, and playing from a frame in the middle puts a click where
// ffmpeg's decode of the same movie has it, within one frame. Without the
// test sound server the tests are skipped.
#include "PlayerTestSupport.h"
#include "SinkMonitor.h"
#include "TestSupport.h"

#include <QProcess>

#include <cmath>
#include <cstdlib>

namespace {

using namespace playertest;

constexpr int kSinkRate = 22050;    // the null sink's rate, mono
constexpr int kTrackRate = 44100;   // the soundtracks' rate
constexpr int kMovieFrames = 100;   // 4 s at 25 frames per second
constexpr double kClickAt = 2.5;    // seconds
constexpr int kFromFrame = 50;      // 2.0 s
// 1.48 s: 45 ms into an IMA ADPCM block of 2041 samples (more than a frame
// after the block's start), 17 ms into an MP3 or MP2 frame, 8 ms into an
// AC-3 frame.
constexpr int kMidBlockFrame = 37;
constexpr double kFrame = 0.04;     // one frame, in seconds
constexpr int kWaitMs = 60000;
// A 1 kHz tone at 1/8 of full scale; a 50 ms click of 3 kHz at 0.8.
constexpr std::int16_t kClickLevel = 12000;

const char* kSound =
    "aevalsrc=exprs='0.125*sin(2*PI*1000*t)+if(between(t,2.5,2.55),0.8*sin(2*PI*3000*t),0)'"
    ":s=44100:d=4";

// The first sample from `from` on whose magnitude reaches level.
template <typename Samples>
std::size_t FirstLoud(const Samples& s, std::size_t from, int level)
{
    for (std::size_t i = from; i < s.size(); ++i)
        if (std::abs(int(s[i])) >= level)
            return i;
    return s.size();
}

class CompressedSound : public PlayerFixture {
protected:
    void SetUp() override
    {
        const char* name = std::getenv("REELWRIGHT_PULSE_SINK");
        if (!name || !*name)
            GTEST_SKIP() << "no test sound server (REELWRIGHT_PULSE_SINK is not set)";
        sink = QString::fromLocal8Bit(name);
        PlayerFixture::SetUp();
        player->SetTransparent(false);
    }

    // A 64x48 movie of kMovieFrames frames with the tone and click in `codec`.
    QString MakeMovie(const QString& name, const QStringList& codec)
    {
        const QString path = dir.filePath(name);
        QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=4",
                         "-f", "lavfi", "-i", kSound, "-c:v", "rawvideo", "-pix_fmt", "bgr24"};
        // Both sources last 4 s (kMovieFrames): a -frames:v cut would keep
        // as much sound as ffmpeg's threads read by then.
        args << codec << path;
        const auto made = testsupport::run("ffmpeg", args);
        EXPECT_EQ(made.exitCode, 0) << made.err.constData();
        return path;
    }

    // Where ffmpeg's decode of the movie has the click, in seconds (the
    // first loud sound from 2.45 s on: damage before may be loud too).
    static double ClickInDecode(const QString& path)
    {
        const QByteArray raw = testsupport::run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-ac", "1",
                                                           "-ar", QString::number(kTrackRate), "-f", "s16le", "-"})
                                   .out;
        std::vector<std::int16_t> s(std::size_t(raw.size()) / 2);
        std::memcpy(s.data(), raw.constData(), s.size() * 2);
        return double(FirstLoud(s, std::size_t(kTrackRate * 2.45), kClickLevel)) / kTrackRate;
    }

    // Plays from frame `from` for a little over a second and checks what
    // the sink heard: the tone, then the click within `tolerance` seconds
    // of where the decode of `reference` has it.
    void PlayAndJudge(const QString& path, const QString& reference, int from = kFromFrame,
                      double tolerance = kFrame)
    {
        const double click = ClickInDecode(reference);
        ASSERT_NEAR(click, kClickAt, 0.1) << "ffmpeg's decode has no click";
        player->SetFileName(path);
        // ffmpeg may add a frame to cover the sound's last frame.
        ASSERT_GE(player->FrameCount(), kMovieFrames);

        const std::size_t quiet = recorder->Samples().size();
        player->Play(WORD(from), kMovieFrames - 1, 1);
        std::size_t start = 0;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                start = testsupport::FirstSound(recorder->Samples(), quiet);
                return recorder->Samples().size() >= start + std::size_t(kSinkRate) * 12 / 10;
            },
            kWaitMs))
            << "the sink heard nothing";
        EXPECT_TRUE(player->Active());
        EXPECT_GT(player->Position(), from + 10) << "the video did not play on";
        player->Stop();
        // The sink falls silent again before the next case.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& s = recorder->Samples();
                return s.size() > start + std::size_t(kSinkRate) * 3 / 2 &&
                       std::all_of(s.end() - kSinkRate / 10, s.end(), [](std::int16_t v) { return v == 0; });
            },
            kWaitMs));

        const std::vector<std::int16_t>& heard = recorder->Samples();
        // The tone: 1/8 of full scale, 2000 zero crossings a second, from
        // 50 to 180 ms after the start.
        const std::size_t a = start + kSinkRate / 20, b = a + std::size_t(kSinkRate) * 13 / 100;
        const testsupport::Tone tone = testsupport::ToneOf(heard, a, b);
        EXPECT_GT(tone.peak, 2500);
        EXPECT_LT(tone.peak, 6500);
        EXPECT_NEAR(tone.crossings, 260, 26) << "not a 1 kHz tone";

        const std::size_t heardClick = FirstLoud(heard, start + std::size_t(kSinkRate) * 45 / 100, kClickLevel);
        ASSERT_LT(heardClick, heard.size()) << "no click heard";
        const double offset = double(heardClick - start) / kSinkRate;
        EXPECT_NEAR(offset, click - from * kFrame, tolerance)
            << "the click came " << offset << " s after the sound started";
    }

    QString sink;
    std::unique_ptr<testsupport::SinkMonitor> recorder;

    void StartRecording()
    {
        recorder = std::make_unique<testsupport::SinkMonitor>(kSinkRate, kWaitMs);
        ASSERT_TRUE(recorder->Start(sink)) << "parec could not record";
    }
};

// ffmpeg stores MP2 and AC-3 a frame a chunk; other writers store them as
// a constant-rate byte stream (dwSampleSize and nBlockAlign 1, dwRate the
// byte rate), whose buffers cut frames anywhere. The movie's stream header
// is rewritten so.
void AsByteStream(const QString& path)
{
    QByteArray movie = testsupport::readFile(path);
    const qsizetype strh = movie.indexOf("auds");
    const qsizetype strf = movie.indexOf("strf", strh);
    ASSERT_GT(strh, 0);
    ASSERT_GT(strf, strh);
    auto put = [&](qsizetype at, std::uint32_t v) { std::memcpy(movie.data() + at, &v, 4); };
    std::uint32_t avgBytes;
    std::memcpy(&avgBytes, movie.constData() + strf + 8 + 8, 4);
    put(strh + 20, 1);          // dwScale
    put(strh + 24, avgBytes);   // dwRate
    put(strh + 44, 1);          // dwSampleSize
    const std::uint16_t one = 1;  // nBlockAlign: the library's sample size
    std::memcpy(movie.data() + strf + 8 + 12, &one, 2);
    testsupport::writeFile(path, movie);
}

TEST_F(CompressedSound, PlaysTheToneAndPutsTheClickWithinOneFrameFromTheMiddle)
{
    struct Case {
        const char* name;
        QStringList codec;
        bool byteStream;
        double tolerance;  // seconds
    };
    // Where the sink's stream starts varies by some 15 ms from run to run.
    // Starting at the IMA block's first sample would put the click 45 ms
    // late, so that case is held to half a frame.
    const Case cases[] = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, false, kFrame},
        {"mp2", {"-c:a", "mp2", "-b:a", "192k"}, false, kFrame},
        {"ac3", {"-c:a", "ac3", "-ar", "48000"}, false, kFrame},
        {"ima", {"-c:a", "adpcm_ima_wav"}, false, kFrame / 2},
        {"ac3 as a byte stream", {"-c:a", "ac3", "-ar", "48000"}, true, kFrame},
    };
    StartRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = MakeMovie(QString::number(&c - cases) + ".avi", c.codec);
        if (c.byteStream)
            AsByteStream(path);
        PlayAndJudge(path, path, kMidBlockFrame, c.tolerance);
    }
}

// A chunk of MP3 between the start and the click whose frame is damaged
// (its header kept, its bits garbage) or whose bytes are no frame at all:
// the player plays on, and the click keeps its time: where ffmpeg's
// decode of the undamaged movie has it.
TEST_F(CompressedSound, ADamagedChunkPlaysOn)
{
    const QString clean = MakeMovie("clean.avi", {"-c:a", "libmp3lame", "-b:a", "128k"});
    // Every audio chunk's time, size and place in the file.
    const auto probe = testsupport::run("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                                    "packet=pts_time,pos,size", "-of", "csv=p=0", clean});
    ASSERT_EQ(probe.exitCode, 0);
    struct Damage {
        const char* name;
        int keep;  // leading bytes of the frame left as they were
    };
    const Damage damages[] = {{"garbled frame", 4}, {"no frame at all", 0}};
    StartRecording();
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        QByteArray movie = testsupport::readFile(clean);
        int damaged = 0;
        for (const QByteArray& line : probe.out.split('\n')) {
            const QList<QByteArray> f = line.split(',');
            if (f.size() < 3)
                continue;
            const double t = f[0].toDouble();
            if (t < 2.2 || t > 2.3)
                continue;
            const qsizetype pos = f[2].toLongLong(), size = f[1].toLongLong();
            // pos is where the chunk's data starts.
            for (qsizetype i = pos + d.keep; i < pos + size; ++i)
                movie[i] = char((i * 37) ^ 0x5A);
            ++damaged;
        }
        ASSERT_GT(damaged, 0);
        const QString path = dir.filePath(QString("damaged%1.avi").arg(d.keep));
        testsupport::writeFile(path, movie);
        PlayAndJudge(path, clean);
    }
}

}  // namespace
