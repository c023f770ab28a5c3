// reelwright-cli make into MP4, QuickTime, Matroska and WebM movies, the
// container chosen by the name: judged by ffprobe (container, codecs,
// profile, pixel format, colour tags, rate), ffmpeg's decode against the
// uncompressed AVI of the same pictures, the top-level box order of an MP4
// and GStreamer; the combinations a container cannot hold are refused
// before anything is written, and a failure part-way keeps the old movie.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>

#include "TestSupport.h"

namespace {

// Three different pictures, smooth as photographs are, as PNG files.
QStringList ContainerPictures(const QString& dir, int width, int height)
{
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb((x * 200 / width + i * 25) & 255, (y * 200 / height) & 255,
                                          int(128 + 60 * std::sin(x / (9.0 + i)) * std::cos(y / 7.0))));
        names << dir + QStringLiteral("/p%1.png").arg(i);
        image.save(names.back());
    }
    return names;
}

// One second of a 16-bit stereo sound at 44100 Hz, shorter than the movies,
// so that it is stored whole.
QByteArray ContainerWave()
{
    const std::uint32_t frames = 44100, bytes = frames * 4;
    QByteArray wav("RIFF");
    auto u32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + bytes);
    wav.append("WAVEfmt ");
    u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
    wav.append("data");
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        u16(std::uint16_t(std::lround(8000 * std::sin(i * 0.0627))));
        u16(std::uint16_t(std::lround(6000 * std::sin(i * 0.0311))));
    }
    return wav;
}

double FramesPsnr(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(quint8(a[i])) - double(quint8(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The types of an MP4 file's top-level boxes, in order.
QStringList Mp4TopLevelBoxes(const QByteArray& file)
{
    QStringList boxes;
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        std::uint64_t size = qFromBigEndian<quint32>(file.constData() + at);
        boxes << QString::fromLatin1(file.mid(at + 4, 4));
        if (size == 1 && at + 16 <= file.size())
            size = qFromBigEndian<quint64>(file.constData() + at + 8);
        if (size < 8)
            break;
        at += qsizetype(size);
    }
    return boxes;
}

// ffprobe's facts of the streams and the container, the colour tags and the
// profile among them.
QJsonObject ContainerProbe(const QString& path)
{
    const auto r = testsupport::run(
        "ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                    "stream=codec_type,codec_name,profile,pix_fmt,color_space,color_primaries,r_frame_rate,"
                    "sample_aspect_ratio,nb_read_frames,bit_rate:format=format_name",
                    "-of", "json", path});
    return QJsonDocument::fromJson(r.out).object();
}

QJsonObject ProbeStream(const QJsonObject& probe, const char* type)
{
    for (const QJsonValue& s : probe["streams"].toArray())
        if (s["codec_type"].toString() == QLatin1String(type))
            return s.toObject();
    return {};
}

// Each test's movies in a folder of its own, and the writer's temporary
// movie in another.
class CliContainers : public testing::Test {
protected:
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    // reelwright-cli make, without progress, into `out`.
    testsupport::ProcessResult Make(const QString& out, const QStringList& args) const
    {
        return testsupport::run(REELWRIGHT_CLI, QStringList{"make", "--quiet", "-o", out} + args);
    }
    // The partial files a save leaves beside the movies: none, ever.
    QStringList Leftovers() const
    {
        return QDir(dir.path()).entryList(QStringList{".reelwright-*"}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir tmp, dir;
    testsupport::ScopedEnv tmpdir{"TMPDIR", tmp.path().toLocal8Bit()};
};

TEST_F(CliContainers, EachContainerHoldsWhatItShould)
{
    const QStringList pictures = ContainerPictures(dir.path(), 160, 120);
    const QString wav = Path("sound.wav");
    testsupport::writeFile(wav, ContainerWave());
    // 45 frames at 30 fps: each picture a still run of 15.
    const QStringList images{pictures[0] + ":15", pictures[1] + ":15", pictures[2] + ":15"};
    const auto make = [&](const QString& out, const QStringList& args) {
        return Make(out, QStringList{"--fps", "30"} + args + images);
    };
    // The reference: the uncompressed AVI of the same pictures.
    const QString reference = Path("reference.avi");
    ASSERT_EQ(make(reference, {}).exitCode, 0);
    const QByteArray referenceFrames = testsupport::ffmpegVideoBgr24(reference);
    ASSERT_EQ(referenceFrames.size(), 160 * 120 * 3 * 45);
    const QByteArray sound = testsupport::ffmpegAudio(wav, "s16le");
    // An MP3 of the same second, kept as its frames where it is not cut.
    const QString mp3 = Path("sound.mp3");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-i", wav, "-c:a", "libmp3lame", "-b:a", "96k", mp3}));
    const auto mp3Frames = [](const QString& file) {
        return testsupport::run("ffmpeg", {"-v", "error", "-i", file, "-map", "0:a", "-c", "copy", "-f", "data", "-"})
            .out;
    };

    struct Case {
        const char* name;
        QStringList args;
        bool withSound;
        const char* format;  // ffprobe's format_name starts with this
        const char* video;
        const char* pixels;
        const char* audio;  // "" for none
        double minPsnr;     // 99: exact
        int audioKbits = 0;  // the AAC bit rate ffprobe reports, within 15%; 0: not judged
    };
    const Case cases[] = {
        // No --codec: the MP4 default, H.264 with AAC.
        {"show.mp4", {"--wav", wav}, true, "mov,mp4", "h264", "yuv420p", "aac", 35, 128},
        {"small.mp4", {"--wav", wav, "--audio-bitrate", "64"}, true, "mov,mp4", "h264", "yuv420p", "aac", 35, 64},
        {"show.m4v", {"--codec", "h264"}, false, "mov,mp4", "h264", "yuv420p", "", 35},
        {"lossless.mkv", {"--codec", "ffv1", "--wav", wav}, true, "matroska", "ffv1", "bgr0", "flac", 99},
        {"jpeg.mkv", {"--codec", "mjpeg"}, false, "matroska", "mjpeg", "yuvj420p", "", 30},
        {"jpeg.mov", {"--codec", "mjpeg", "--wav", wav}, true, "mov,mp4", "mjpeg", "yuvj420p", "aac", 30},
        {"music.mp4", {"--wav", mp3}, true, "mov,mp4", "h264", "yuv420p", "mp3", 35},
        {"music.mkv", {"--codec", "mjpeg", "--wav", mp3}, true, "matroska", "mjpeg", "yuvj420p", "mp3", 30},
        // No --codec: WebM's VP9, the 44.1 kHz sound resampled for Opus.
        {"show.webm", {"--wav", wav}, true, "matroska,webm", "vp9", "yuv420p", "opus", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = Path(QString::fromUtf8(c.name));
        const auto r = make(out, c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const QJsonObject probe = ContainerProbe(out);
        EXPECT_TRUE(probe["format"]["format_name"].toString().startsWith(QLatin1String(c.format)));
        const QJsonObject video = ProbeStream(probe, "video");
        EXPECT_EQ(video["codec_name"].toString(), QLatin1String(c.video));
        EXPECT_EQ(video["pix_fmt"].toString(), QLatin1String(c.pixels));
        EXPECT_EQ(video["r_frame_rate"].toString(), "30/1");
        EXPECT_EQ(video["sample_aspect_ratio"].toString(QStringLiteral("1:1")), "1:1");
        if (QLatin1String(c.video) == QLatin1String("h264")) {
            EXPECT_EQ(video["profile"].toString(), "High");
            EXPECT_EQ(video["color_space"].toString(), "smpte170m");
        }
        EXPECT_EQ(ProbeStream(probe, "audio")["codec_name"].toString(), QLatin1String(c.audio));
        if (c.audioKbits) {
            const double rate = ProbeStream(probe, "audio")["bit_rate"].toString().toDouble();
            EXPECT_NEAR(rate, c.audioKbits * 1000.0, c.audioKbits * 150.0);
        }
        const QByteArray frames = testsupport::ffmpegVideoBgr24(out);
        EXPECT_EQ(frames.size(), referenceFrames.size());
        if (c.minPsnr >= 99) {
            EXPECT_TRUE(frames == referenceFrames);
        } else {
            EXPECT_GE(FramesPsnr(frames, referenceFrames), c.minPsnr);
        }
        if (QLatin1String(c.audio) == QLatin1String("flac")) {
            EXPECT_TRUE(testsupport::ffmpegAudio(out, "s16le") == sound);
        }
        if (QLatin1String(c.audio) == QLatin1String("mp3")) {
            const QByteArray frames = mp3Frames(mp3);
            EXPECT_GT(frames.size(), 5000);
            EXPECT_TRUE(mp3Frames(out) == frames);
        }
        if (QLatin1String(c.format) == QLatin1String("mov,mp4")) {
            const QStringList boxes = Mp4TopLevelBoxes(testsupport::readFile(out));
            EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat")) << boxes.join(' ').toStdString();
            EXPECT_GE(boxes.indexOf("moov"), 0);
        }
        EXPECT_EQ(testsupport::gstreamerDecodeFailure(out, c.withSound), QString());
    }
    // An MP3 cut at the end of a shorter movie is decoded and stored as AAC.
    const QString cut = Path("cut.mp4");
    const auto r = Make(cut, {"--fps", "30", "--wav", mp3, pictures[0] + ":15"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(ProbeStream(ContainerProbe(cut), "audio")["codec_name"].toString(), "aac");
    // Nothing but the movies is left beside them.
    EXPECT_EQ(Leftovers(), QStringList());
}

// When ffmpeg's decode of a movie starts its sound, relative to its first
// picture, and where in the sound the first sample louder than a quarter of
// full scale lies: seconds.
struct SoundStart {
    double firstAudio = -1, firstVideo = -1, loud = -1;
};
SoundStart StartOfSound(const QString& movie)
{
    SoundStart at;
    const auto frames = testsupport::run(
        "ffprobe", {"-v", "error", "-show_entries", "frame=media_type,pts_time", "-of", "json", movie});
    for (const QJsonValue& f : QJsonDocument::fromJson(frames.out).object()["frames"].toArray()) {
        double& first = f["media_type"].toString() == QLatin1String("audio") ? at.firstAudio : at.firstVideo;
        if (first < 0)
            first = f["pts_time"].toString().toDouble();
    }
    const QByteArray pcm = testsupport::run("ffmpeg", {"-v", "error", "-i", movie, "-map", "0:a", "-ac", "1", "-ar",
                                                       "44100", "-f", "s16le", "-"})
                               .out;
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        if (std::abs(samples[i]) > 8192) {
            at.loud = at.firstAudio + double(i) / 44100;
            break;
        }
    return at;
}

// Sound and picture in step as ffmpeg decodes them: a soundtrack silent but
// for a tone from 0.5 s on must be heard 0.5 s after the first picture, the
// encoder's priming (AAC's) and an MP3's delay (its encoder's and the
// decoder's 529 samples) skipped through the MP4 edit list, or the whole
// Matroska movie moved by them; Opus's pre-skip recorded as WebM's codec
// delay, with the first block at the first picture.
TEST_F(CliContainers, SoundAndPictureStartTogether)
{
    const QStringList pictures = ContainerPictures(dir.path(), 64, 48);
    const QString wav = Path("late.wav"), mp3 = Path("late.mp3");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i",
                                          "aevalsrc='if(gte(t,0.5),0.5*sin(2*PI*880*t),0)':s=44100:d=1.2", "-ac",
                                          "2", wav}));
    ASSERT_TRUE(testsupport::ffmpegMakes({"-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", mp3}));
    struct Case {
        const char* name;
        const QString& soundtrack;
        const char* audio;  // the codec ffprobe must find
    };
    const Case cases[] = {
        {"aac.mp4", wav, "aac"},
        {"mp3.mp4", mp3, "mp3"},
        {"aac.mkv", wav, "aac"},
        {"mp3.mkv", mp3, "mp3"},
        {"opus.webm", wav, "opus"},
    };
    // The MP3 alone as ffmpeg decodes it: the delay skipped.
    const SoundStart alone = StartOfSound(mp3);
    EXPECT_NEAR(alone.loud - alone.firstAudio, 0.5, 0.001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = Path(QString::fromUtf8(c.name));
        const auto r = Make(out, {"--fps", "25", "--audio-end", "keep", "--wav", c.soundtrack, pictures[0] + ":30"});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(ProbeStream(ContainerProbe(out), "audio")["codec_name"].toString(), QLatin1String(c.audio));
        const SoundStart at = StartOfSound(out);
        ASSERT_GE(at.loud, 0);
        ASSERT_GE(at.firstVideo, 0);
        EXPECT_NEAR(at.loud - at.firstVideo, 0.5, 0.001);
        // Nothing of the sound before the first picture but priming.
        EXPECT_GE(at.firstAudio, 0);
    }
}

TEST_F(CliContainers, HdIsTaggedBt709AndAStillCostsFewBytes)
{
    const QString picture = Path("hd.png");
    ASSERT_TRUE(testsupport::ffmpegMakes(
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=1:duration=1", "-frames:v", "1", picture}));
    const auto make = [&](const QString& out, int frames) {
        return Make(out, {"--fps", "25", picture + QStringLiteral(":%1").arg(frames)});
    };
    const QString one = Path("one.mp4"), many = Path("many.mp4");
    ASSERT_EQ(make(one, 1).exitCode, 0);
    ASSERT_EQ(make(many, 250).exitCode, 0);
    const QJsonObject video = ProbeStream(ContainerProbe(many), "video");
    EXPECT_EQ(video["color_space"].toString(), "bt709");
    EXPECT_EQ(video["color_primaries"].toString(), "bt709");
    EXPECT_EQ(video["nb_read_frames"].toString(), "250");
    // 249 repeats of the picture: a few bytes each (skipped macroblocks)
    // and a key frame every 10 seconds.
    const qint64 extra = QFileInfo(many).size() - QFileInfo(one).size();
    EXPECT_LT(extra, 249 * 200 + 2 * QFileInfo(one).size()) << extra;
    // The repeats are P-frames: B-frames would gain nothing on them and
    // cost the encoder its look-ahead's decisions.
    const auto types = testsupport::run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                                    "frame=pict_type", "-of", "csv=p=0", many});
    ASSERT_EQ(types.exitCode, 0);
    const QStringList frameTypes = QString::fromUtf8(types.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(frameTypes.size(), 250);
    EXPECT_EQ(frameTypes.count("B"), 0) << frameTypes.join(' ').toStdString();
}

TEST_F(CliContainers, WhatAContainerCannotHoldIsRefusedBeforeAnythingIsWritten)
{
    const QStringList pictures = ContainerPictures(dir.path(), 32, 24);
    struct Case {
        const char* name;
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {"raw.mp4", {"--codec", "raw"},
         "MP4 movies hold H.264 video, not uncompressed: choose H.264, or save as .avi or .mkv"},
        {"ffv1.mp4", {"--codec", "ffv1"}, "MP4 movies hold H.264 video, not FFV1: choose H.264, or save as .avi or .mkv"},
        {"ffv1.mov", {"--codec", "ffv1"},
         "QuickTime movies hold H.264 or Motion JPEG video, not FFV1: choose one of those, or save as .avi or .mkv"},
        {"h264.webm", {"--codec", "h264"},
         "WebM movies hold VP9 video, not H.264: choose VP9, or save as .mp4 or .mkv"},
        {"vp9.mkv", {"--codec", "vp9"}, "Matroska movies do not hold VP9 video: save as .webm"},
        {"vp9.mp4", {"--codec", "vp9"}, "MP4 movies do not hold VP9 video: save as .webm"},
        {"raw.mkv", {"--codec", "raw"},
         "Matroska movies hold H.264, Motion JPEG or FFV1 video, not uncompressed frames: choose one of those, or "
         "save as .avi"},
        {"eight.mkv", {"--depth", "8"}, "Matroska movies hold 24-bit frames, not 8-bit ones: choose 24bit, or save as .avi"},
        {"one.mp4", {"--depth", "1", "--codec", "raw"}, "MP4 movies hold 24-bit frames, not 1-bit ones: choose 24bit, or save as .avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = Path(QString::fromUtf8(c.name));
        const auto r = Make(out, c.args + QStringList{pictures[0]});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(QString::fromLocal8Bit(r.err).trimmed(), "reelwright-cli: " + QString::fromUtf8(c.message));
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    EXPECT_EQ(Leftovers(), QStringList());
}

TEST_F(CliContainers, AFailurePartWayKeepsTheOldMovie)
{
    // A file-size limit stands in for a full disk (the program ignores
    // SIGXFSZ, so the write fails with EFBIG).
    const QStringList pictures = ContainerPictures(dir.path(), 640, 480);
    struct Case {
        const char* name;
        QStringList args;
    };
    const Case cases[] = {
        {"show.mp4", {"--codec", "h264", "--quality", "0"}},
        {"show.mkv", {"--codec", "ffv1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = Path(QString::fromUtf8(c.name));
        testsupport::writeFile(out, "the show made yesterday");
        const auto r = testsupport::run(
            "bash", QStringList{"-c", "ulimit -f 40; exec \"$0\" \"$@\"", REELWRIGHT_CLI, "make", "--quiet", "-o", out} +
                        c.args + QStringList{pictures[0] + ":3", pictures[1] + ":3", pictures[2] + ":3"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("movie failed")) << r.err.constData();
        EXPECT_EQ(testsupport::readFile(out), QByteArray("the show made yesterday"));
        EXPECT_EQ(Leftovers(), QStringList());
    }
}

}  // namespace
