// make --audio-end and --audio-fade, and several --wav files: how the
// soundtrack ends against the pictures, judged by ffprobe and by ffmpeg's
// own decode of the movie and of the sound files.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::ffmpegMakes;
using testsupport::run;

std::vector<std::int16_t> Samples(const QByteArray& bytes)
{
    std::vector<std::int16_t> out(std::size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

class CliSoundtrackEnd : public testing::Test {
protected:
    void SetUp() override
    {
        tmpdir = std::make_unique<testsupport::ScopedEnv>("TMPDIR", tmp.path().toLocal8Bit());
        ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "color=c=red:size=16x8:duration=1", "-frames:v", "1",
                                 Path("red.bmp")}));
        // 5 s of a 440 Hz tone in stereo at 44.1 kHz.
        ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "sine=f=440:r=44100:duration=5", "-ac", "2", "-c:a",
                                 "pcm_s16le", Path("long.wav")}));
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }

    // The first stream of a kind in ffprobe's answer.
    QJsonObject Stream(const QString& movie, const QString& type)
    {
        for (const auto& v : testsupport::ffprobe(movie)["streams"].toArray())
            if (v.toObject()["codec_type"].toString() == type)
                return v.toObject();
        return {};
    }
    // ffprobe's duration of the video stream.
    double VideoSeconds(const QString& movie)
    {
        const auto r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration",
                                       "-of", "csv=p=0", movie});
        return r.exitCode == 0 ? r.out.trimmed().toDouble() : -1;
    }

    QTemporaryDir tmp;
    QTemporaryDir dir;
    std::unique_ptr<testsupport::ScopedEnv> tmpdir;
};

// A 5 s soundtrack against 4 s of pictures at 10 fps (fit: the pictures
// become 5 s). Trim ends the sound with the pictures and fades it out
// linearly over the last --audio-fade seconds; before the fade, and
// everywhere else, the samples are ffmpeg's decode of the file.
TEST_F(CliSoundtrackEnd, TheThreeEndingsAgainstTheSoundtracksLength)
{
    struct Case {
        const char* what;
        QStringList options;
        double videoSeconds, audioSeconds, fadeSeconds;
    };
    const Case cases[] = {
        {"trim, the default fade of 2 s", {}, 4.0, 4.0, 2.0},
        {"trim with a 1 s fade", {"--audio-end", "trim", "--audio-fade", "1"}, 4.0, 4.0, 1.0},
        {"trim cut", {"--audio-fade", "0"}, 4.0, 4.0, 0.0},
        {"keep", {"--audio-end", "keep"}, 4.0, 5.0, 0.0},
        {"fit", {"--audio-end", "fit"}, 5.0, 5.0, 0.0},
    };
    const std::vector<std::int16_t> source = Samples(testsupport::ffmpegAudio(Path("long.wav"), "s16le"));
    ASSERT_EQ(source.size(), 2u * 5 * 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString movie = Path("movie.avi");
        QFile::remove(movie);
        const auto r = run(REELWRIGHT_CLI, QStringList{"make", "--quiet", "-o", movie, "--fps", "10", "--wav",
                                                       Path("long.wav"), Path("red.bmp") + ":40"}
                                               << c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_NEAR(VideoSeconds(movie), c.videoSeconds, 1e-6);
        EXPECT_EQ(Stream(movie, "audio")["codec_name"].toString(), "pcm_s16le");
        const std::vector<std::int16_t> got = Samples(testsupport::ffmpegAudio(movie, "s16le"));
        ASSERT_EQ(got.size(), std::size_t(2 * 44100 * c.audioSeconds));
        const std::size_t fadeFrom = std::size_t(2 * 44100 * (c.audioSeconds - c.fadeSeconds));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(fadeFrom), source.begin()))
            << "the sound before the fade differs from the file's";
        if (c.fadeSeconds == 0)
            continue;
        // The peak of each tenth of a second over the fade follows the
        // linear ramp from the tone's level down to 0 at the movie's end.
        const double level = *std::max_element(source.begin(), source.end());
        const std::size_t block = 2 * 4410;
        int before = 1 << 16;
        for (std::size_t at = fadeFrom, k = 0; at + block <= got.size(); at += block, ++k) {
            int peak = 0;
            for (std::size_t i = at; i < at + block; ++i)
                peak = std::max(peak, std::abs(int(got[i])));
            const double gain = 1.0 - 0.1 * double(k) / c.fadeSeconds;  // at the block's start
            EXPECT_NEAR(peak, level * gain, level * 0.02) << "block " << k;
            EXPECT_LT(peak, before) << "block " << k;
            before = peak;
        }
        EXPECT_LE(std::abs(int(got.back())), 2);
    }
}

// A soundtrack shorter than the pictures ends in silence: nothing is
// written after it, whatever the ending; it keeps its own rate and
// channels.
TEST_F(CliSoundtrackEnd, AShorterSoundtrackIsNotPadded)
{
    ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "sine=f=300:r=22050:duration=1", "-c:a", "pcm_s16le",
                             Path("short.wav")}));
    for (const char* end : {"trim", "keep"}) {
        SCOPED_TRACE(end);
        const QString movie = Path(QString(end) + ".avi");
        const auto r = run(REELWRIGHT_CLI, {"make", "--quiet", "-o", movie, "--fps", "10", "--audio-end", end,
                                            "--wav", Path("short.wav"), Path("red.bmp") + ":20"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_NEAR(VideoSeconds(movie), 2.0, 1e-6);
        const QJsonObject audio = Stream(movie, "audio");
        EXPECT_EQ(audio["sample_rate"].toString(), "22050");
        EXPECT_EQ(audio["channels"].toInt(), 1);
        EXPECT_TRUE(testsupport::ffmpegAudio(movie, "s16le") == testsupport::ffmpegAudio(Path("short.wav"), "s16le"));
    }
}

// Several --wav files play one after the other at the first one's rate and
// channels: a mono file at 22.05 kHz behind a stereo one at 44.1 kHz is
// resampled, and the whole lasts as long as both. Trimmed, the joined
// sound ends with the pictures.
TEST_F(CliSoundtrackEnd, SeveralSoundtracksAreJoinedAtTheFirstOnesRate)
{
    ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "sine=f=300:r=22050:duration=1", "-c:a", "pcm_s16le",
                             Path("mono.wav")}));
    ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "sine=f=500:r=48000:duration=2", "-c:a", "flac",
                             Path("third.flac")}));
    struct Case {
        const char* end;
        int frames;  // at 10 fps
        double audioSeconds;
    };
    for (const Case& c : {Case{"keep", 10, 8.0}, Case{"trim", 70, 7.0}, Case{"trim", 100, 8.0}}) {
        SCOPED_TRACE(std::string(c.end) + " " + std::to_string(c.frames));
        const QString movie = Path("joined.avi");
        QFile::remove(movie);
        const auto r = run(REELWRIGHT_CLI,
                           {"make", "--quiet", "-o", movie, "--fps", "10", "--audio-end", c.end, "--audio-fade", "0",
                            "--wav", Path("long.wav"), "--wav", Path("mono.wav"), "--wav", Path("third.flac"),
                            Path("red.bmp") + ":" + QString::number(c.frames)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject audio = Stream(movie, "audio");
        EXPECT_EQ(audio["codec_name"].toString(), "pcm_s16le");
        EXPECT_EQ(audio["sample_rate"].toString(), "44100");
        EXPECT_EQ(audio["channels"].toInt(), 2);
        const qsizetype frames = testsupport::ffmpegAudio(movie, "s16le").size() / 4;
        EXPECT_NEAR(double(frames), 44100 * c.audioSeconds, 2.0);
    }
}

// An MP3 soundtrack stays MP3 frames when kept whole, and is decoded to
// 16-bit PCM when trimmed, ending with the pictures.
TEST_F(CliSoundtrackEnd, AnMp3IsKeptAsMp3OrDecodedWhenTrimmed)
{
    ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "sine=f=440:r=44100:duration=5", "-c:a", "libmp3lame",
                             Path("long.mp3")}));
    struct Case {
        const char* end;
        const char* codec;
    };
    for (const Case& c : {Case{"keep", "mp3"}, Case{"trim", "pcm_s16le"}}) {
        SCOPED_TRACE(c.end);
        const QString movie = Path(QString(c.end) + ".avi");
        const auto r = run(REELWRIGHT_CLI, {"make", "--quiet", "-o", movie, "--fps", "25", "--audio-end", c.end,
                                            "--wav", Path("long.mp3"), Path("red.bmp") + ":50"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(Stream(movie, "audio")["codec_name"].toString(), c.codec);
        const double seconds = double(testsupport::ffmpegAudio(movie, "s16le").size()) / 2 / 44100;
        if (QByteArray(c.end) == "trim")
            EXPECT_NEAR(seconds, 2.0, 1.0 / 25);
        else
            EXPECT_GT(seconds, 4.9);
    }
}

// A soundtrack that cannot be decoded is named, exit status 1, and no
// movie is written; bad values of the options are usage errors (exit 2).
TEST_F(CliSoundtrackEnd, BadSoundtracksAndValuesWriteNothing)
{
    testsupport::writeFile(Path("noise.mp3"), QByteArray(5000, 'x'));
    testsupport::writeFile(Path("noise.flac"), QByteArray(5000, 'y'));
    struct Case {
        const char* what;
        QStringList options;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"undecodable", {"--wav", Path("noise.mp3")}, 1, "noise.mp3: "},
        {"undecodable second", {"--wav", Path("long.wav"), "--wav", Path("noise.flac")}, 1, "noise.flac: "},
        {"undecodable, fit", {"--audio-end", "fit", "--wav", Path("noise.mp3")}, 1, "noise.mp3: "},
        {"unknown ending", {"--audio-end", "foo", "--wav", Path("long.wav")}, 2, "--audio-end takes trim, keep or fit, not 'foo'"},
        {"negative fade", {"--audio-fade", "-1", "--wav", Path("long.wav")}, 2, "--audio-fade takes 0 to 60 seconds, not '-1'"},
        {"fade not a number", {"--audio-fade", "2x"}, 2, "--audio-fade takes 0 to 60 seconds, not '2x'"},
        {"list's unknown ending", {"--list", Path("bad.rwlist")}, 1, "audio-end must be trim, keep or fit, not 'cut'"},
    };
    testsupport::writeFile(Path("bad.rwlist"), "#!reelwright-list 1\n#!audio-end cut\n" + Path("red.bmp").toUtf8() + "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run(REELWRIGHT_CLI, QStringList{"make", "--quiet", "-o", Path("bad.avi"), Path("red.bmp") + ":20"}
                                               << c.options);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("bad.avi")));
    }
}

}  // namespace
