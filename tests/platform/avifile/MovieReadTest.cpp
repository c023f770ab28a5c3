// Movies read through libavformat behind the facade, judged by ffmpeg:
// every frame of each container and codec equal to ffmpeg's own decode
// (`-fps_mode passthrough`), in order and in random order; pictures turned
// upright by the display matrix; each frame's own time at a varying rate;
// the sound equal to ffmpeg's 16-bit decode; and files that must be refused
// or half read without a crash.
#include "AviTestSupport.h"
#include "MovieReader.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <random>

namespace {

using namespace avitest;

// Each source bounded by its own duration, so that the fixture is the same
// on every run.
QStringList Source(const char* size, int rate, const char* seconds)
{
    return {"-f", "lavfi", "-i",
            QString("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(seconds)};
}

bool HasEncoder(const char* name)
{
    const auto r = testsupport::run("ffmpeg", {"-hide_banner", "-encoders"});
    return r.out.contains(QByteArray(" ") + name + " ");
}

struct MovieCase {
    const char* name;
    const char* encoder;  // skipped when ffmpeg has none
    QStringList args;     // after the sources
    bool withSound;
};

TEST(MovieRead, EveryFrameAndTheSoundAsFfmpegDecodesThem)
{
    const QStringList sound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.2"};
    const std::vector<MovieCase> cases = {
        {"h264-bframes.mp4", "libx264", {"-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p"}, false},
        {"hevc.mp4", "libx265", {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"}, false},
        {"vp9.mkv", "libvpx-vp9", {"-c:v", "libvpx-vp9", "-b:v", "200k", "-g", "10"}, false},
        {"av1.webm", "libaom-av1", {"-c:v", "libaom-av1", "-cpu-used", "8", "-b:v", "100k", "-g", "10"}, false},
        {"mjpeg.mov", "mjpeg", {"-c:v", "mjpeg", "-q:v", "5"}, false},
        // A program stream stamps only some pictures with a time.
        {"mpeg2.mpg", "mpeg2video", {"-c:v", "mpeg2video", "-bf", "2", "-g", "9"}, false},
        {"aac.mp4", "aac", {"-c:v", "libx264", "-bf", "2", "-c:a", "aac", "-b:a", "96k"}, true},
        {"opus.mkv", "libopus", {"-c:v", "libvpx-vp9", "-b:v", "200k", "-c:a", "libopus"}, true},
    };
    QTemporaryDir dir;
    for (const MovieCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!HasEncoder(c.encoder)) {
            ADD_FAILURE() << "no " << c.encoder << " encoder here";
            continue;
        }
        const std::string path = Path(dir, c.name);
        QStringList args = Source("96x64", 25, "1.2");
        if (c.withSound)
            args += sound;
        ASSERT_TRUE(testsupport::ffmpegMakes(args + c.args + QStringList{QString::fromStdString(path)}));
        const QString qpath = QString::fromStdString(path);

        int frames = 0;
        const QByteArray ours = OurVideoBgr24(path, &frames);
        const QByteArray judged = testsupport::ffmpegVideoBgr24(qpath);
        ASSERT_FALSE(judged.isEmpty());
        const int frameBytes = 96 * 64 * 3;
        EXPECT_EQ(frames, judged.size() / frameBytes);
        EXPECT_TRUE(ours == judged) << "frames differ from ffmpeg's";

        // Random order, a fresh getter: the same pictures.
        OpenedVideo o;
        ASSERT_TRUE(OpenVideo(path, o));
        std::vector<LONG> order(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            order[std::size_t(i)] = i;
        std::mt19937 rng(7);
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(8);
        for (LONG n : order)
            EXPECT_TRUE(GetterFrameBgr24(o.getter.p, n) == judged.mid(n * frameBytes, frameBytes)) << "frame " << n;

        if (c.withSound) {
            const QByteArray pcm = OurAudio(path, 1000);
            const QByteArray judgedPcm = testsupport::ffmpegAudio(qpath, "s16le");
            ASSERT_FALSE(judgedPcm.isEmpty());
            EXPECT_EQ(pcm.size(), judgedPcm.size());
            EXPECT_TRUE(pcm.left(judgedPcm.size()) == judgedPcm.left(pcm.size())) << "samples differ";
            // A read from the middle, first of all: the same samples.
            FileRef f;
            StreamRef a;
            ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
            ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), S_OK);
            std::vector<char> buf(2 * 500);
            LONG bytes = 0, samples = 0;
            ASSERT_EQ(AVIStreamRead(a.p, 30000, 500, buf.data(), LONG(buf.size()), &bytes, &samples), S_OK);
            EXPECT_EQ(samples, 500);
            EXPECT_TRUE(QByteArray(buf.data(), bytes) == judgedPcm.mid(2 * 30000, bytes));
        }
    }
}

// Sound read from far into a movie first: a seek and the codec's preroll,
// then the same samples as FFmpeg's decode from the start (AAC to the bit,
// Opus within one step); a read back near the start decodes from there.
TEST(MovieRead, SoundReadFromAnywhereGivesFfmpegsSamples)
{
    QTemporaryDir dir;
    struct SoundCase {
        const char* name;
        QStringList codec;
        int tolerance;  // Opus's state, rebuilt over its preroll, comes within a step
    };
    const SoundCase cases[] = {{"aac.mp4", {"-c:a", "aac"}, 0}, {"opus.mkv", {"-c:a", "libopus"}, 1}};
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(dir, c.name);
        ASSERT_TRUE(testsupport::ffmpegMakes(
            Source("16x16", 5, "20") +
            QStringList{"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=20", "-c:v", "mjpeg"} +
            c.codec + QStringList{QString::fromStdString(path)}));
        const QByteArray judged = testsupport::ffmpegAudio(QString::fromStdString(path), "s16le");
        ASSERT_GT(judged.size(), 2 * 48000 * 19);
        FileRef f;
        StreamRef a;
        ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
        ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), S_OK);
        EXPECT_EQ(AVIStreamLength(a.p), judged.size() / 2);
        std::vector<char> buf(2 * 4000);
        for (LONG at : {LONG(15 * 48000 + 123), LONG(15 * 48000 + 4123), LONG(48000), LONG(12 * 48000)}) {
            LONG bytes = 0, samples = 0;
            ASSERT_EQ(AVIStreamRead(a.p, at, 4000, buf.data(), LONG(buf.size()), &bytes, &samples), S_OK);
            ASSERT_EQ(samples, 4000);
            const QByteArray ours(buf.data(), bytes), theirs = judged.mid(2 * at, bytes);
            int worst = 0;
            for (int i = 0; i + 1 < bytes; i += 2) {
                const int d = std::abs(int(std::int16_t(std::uint8_t(ours[i]) | (std::uint8_t(ours[i + 1]) << 8))) -
                                       int(std::int16_t(std::uint8_t(theirs[i]) | (std::uint8_t(theirs[i + 1]) << 8))));
                worst = std::max(worst, d);
            }
            EXPECT_LE(worst, c.tolerance) << "at sample " << at;
        }
    }
}

// ffprobe's time of a stream's first decoded frame, in seconds.
double FirstFrameTime(const std::string& path, const char* stream)
{
    const auto r = testsupport::run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                               "frame=pts_time", "-of", "csv=p=0", QString::fromStdString(path)});
    return r.out.split('\n').value(0).split(',').value(0).trimmed().toDouble();
}

// A soundtrack that starts half a second after the first frame, and a
// picture that starts half a second after the sound: the sound sample the
// player starts at frame n's time (AVIStreamTimeToSample of the audio at
// AVIStreamSampleToTime of the video) is the one FFmpeg presents at that
// frame's time, within a 10 ms block. Noise, so that no other place in the
// sound matches.
TEST(MovieRead, SoundIsTimedFromTheMoviesStartAsThePictures)
{
    QTemporaryDir dir;
    const int rate = 48000;
    const std::string video = Path(dir, "video.mp4"), aac = Path(dir, "sound.m4a"), opus = Path(dir, "sound.mka");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("32x32", 25, "3") +
                                         QStringList{"-c:v", "libx264", "-bf", "2", QString::fromStdString(video)}));
    const QStringList noise = {"-f", "lavfi", "-i", "anoisesrc=seed=7:sample_rate=48000:amplitude=0.5:duration=3"};
    ASSERT_TRUE(testsupport::ffmpegMakes(noise + QStringList{"-c:a", "aac", QString::fromStdString(aac)}));
    ASSERT_TRUE(testsupport::ffmpegMakes(noise + QStringList{"-c:a", "libopus", QString::fromStdString(opus)}));
    struct LateCase {
        const char* name;
        const std::string& sound;
        bool soundLate;  // else the picture starts late
    };
    const LateCase cases[] = {{"late-sound.mp4", aac, true},  {"late-picture.mp4", aac, false},
                              {"late-sound.mkv", opus, true}, {"late-picture.mkv", opus, false}};
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(dir, c.name);
        const QStringList late = {"-itsoffset", "0.5"};
        const QStringList v = {"-i", QString::fromStdString(video)}, a = {"-i", QString::fromStdString(c.sound)};
        ASSERT_TRUE(testsupport::ffmpegMakes((c.soundLate ? v + late + a : late + v + a) +
                                             QStringList{"-map", "0:v", "-map", "1:a", "-c", "copy",
                                                         QString::fromStdString(path)}));
        const double pictureAt = FirstFrameTime(path, "v"), soundAt = FirstFrameTime(path, "a");
        ASSERT_NEAR((c.soundLate ? soundAt - pictureAt : pictureAt - soundAt), 0.5, 0.03);
        const QByteArray judged = testsupport::ffmpegAudio(QString::fromStdString(path), "s16le");
        ASSERT_GT(judged.size(), 2 * rate);

        OpenedVideo o;
        ASSERT_TRUE(OpenVideo(path, o));
        StreamRef audio;
        ASSERT_EQ(AVIFileGetStream(o.file.p, &audio.p, streamtypeAUDIO, 0), S_OK);
        const int block = rate / 100, match = 1024;
        int checked = 0;
        for (LONG n : {LONG(30), LONG(55), LONG(5)}) {
            SCOPED_TRACE(n);
            const LONG ms = AVIStreamSampleToTime(o.video.p, n);
            const LONG ours = AVIStreamTimeToSample(audio.p, ms);
            ASSERT_GE(ours, AVIStreamStart(audio.p));
            // FFmpeg's sample at the frame's time, counted from its first
            // decoded sample.
            const std::int64_t theirs = std::llround((pictureAt + n / 25.0 - soundAt) * rate);
            if (theirs < 0 || (theirs + match) * 2 > judged.size())
                continue;  // no sound there
            // Where FFmpeg's sound lies in ours, searched within a block of
            // where it must be.
            const LONG first = std::max<LONG>(0, ours - block);
            std::vector<char> buf(std::size_t(2 * (2 * block + match)));
            LONG bytes = 0, samples = 0;
            ASSERT_EQ(AVIStreamRead(audio.p, first, LONG(buf.size() / 2), buf.data(), LONG(buf.size()), &bytes,
                                    &samples), S_OK);
            const QByteArray got(buf.data(), bytes), want = judged.mid(int(2 * theirs), 2 * match);
            const qsizetype at = got.indexOf(want);
            ASSERT_GE(at, 0) << "ffmpeg's sound at frame " << n << " is not within a block of sample " << ours;
            EXPECT_LE(std::abs(first + LONG(at / 2) - ours), block);
            ++checked;
        }
        EXPECT_GE(checked, 2);
    }
}

// A stream copy cut part-way into a GOP: the MP4's edit list starts after
// its first stored pictures, which are decoded and never shown; in another
// container the video starts late. Every frame and random ones as ffmpeg's.
TEST(MovieRead, EditListsAndLateStartsCountFramesAsFfmpeg)
{
    QTemporaryDir dir;
    const std::string source = Path(dir, "source.mp4");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("96x64", 25, "2") +
                                         QStringList{"-c:v", "libx264", "-bf", "3", "-g", "25",
                                                     QString::fromStdString(source)}));
    const std::string cut = Path(dir, "cut.mp4"), late = Path(dir, "late.mkv");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-ss", "0.5", "-i", QString::fromStdString(source), "-c", "copy",
                                          "-t", "1", QString::fromStdString(cut)}));
    ASSERT_TRUE(testsupport::ffmpegMakes({"-itsoffset", "2.5", "-i", QString::fromStdString(source), "-c", "copy",
                                          QString::fromStdString(late)}));
    const int frameBytes = 96 * 64 * 3;
    for (const std::string& path : {cut, late}) {
        SCOPED_TRACE(path);
        const QByteArray judged = testsupport::ffmpegVideoBgr24(QString::fromStdString(path));
        ASSERT_FALSE(judged.isEmpty());
        int frames = 0;
        EXPECT_TRUE(OurVideoBgr24(path, &frames) == judged);
        EXPECT_EQ(frames, judged.size() / frameBytes);
        OpenedVideo o;
        ASSERT_TRUE(OpenVideo(path, o));
        EXPECT_EQ(AVIStreamSampleToTime(o.video.p, 0), 0) << "times count from the first frame";
        for (LONG n : {frames - 1, 3, frames / 2, 0})
            EXPECT_TRUE(GetterFrameBgr24(o.getter.p, n) == judged.mid(n * frameBytes, frameBytes)) << "frame " << n;
    }
}

// Writes a display matrix into the first track header of an MP4 (ffmpeg
// 5.1 writes none): a quarter turn clockwise or counter-clockwise, or a
// half turn, for a stored picture of w x h.
void SetRotation(const std::string& path, int degrees, int w, int h)
{
    QByteArray data = Read(path);
    const int at = data.indexOf("tkhd");
    ASSERT_GT(at, 0);
    const int matrix = at - 4 + 48;
    const std::int32_t one = 0x10000, w16 = w << 16, h16 = h << 16, last = 0x40000000;
    std::vector<std::int32_t> m;
    if (degrees == 90)
        m = {0, one, 0, -one, 0, 0, h16, 0, last};
    else if (degrees == 270)
        m = {0, -one, 0, one, 0, 0, 0, w16, last};
    else
        m = {-one, 0, 0, 0, -one, 0, w16, h16, last};
    for (std::size_t i = 0; i < m.size(); ++i)
        for (int b = 0; b < 4; ++b)
            data[matrix + int(4 * i) + b] = char((std::uint32_t(m[i]) >> (24 - 8 * b)) & 0xFF);
    Write(path, data);
}

TEST(MovieRead, TurnedPicturesComeOutUpright)
{
    QTemporaryDir dir;
    for (int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        const std::string path = Path(dir, ("turned" + std::to_string(degrees) + ".mp4").c_str());
        ASSERT_TRUE(testsupport::ffmpegMakes(Source("96x64", 10, "1") +
                                             QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                                         QString::fromStdString(path)}));
        SetRotation(path, degrees, 96, 64);
        OpenedVideo o;
        ASSERT_TRUE(OpenVideo(path, o));
        const bool quarter = degrees != 180;
        EXPECT_EQ(o.info.rcFrame.right, quarter ? 64 : 96);
        EXPECT_EQ(o.info.rcFrame.bottom, quarter ? 96 : 64);
        AVISTREAMFACTS facts{};
        ASSERT_EQ(AviStreamGetFacts(o.video.p, &facts), S_OK);
        EXPECT_EQ(facts.rotation, degrees);
        EXPECT_FALSE(facts.mirrored);
        EXPECT_TRUE(OurVideoBgr24(path) == testsupport::ffmpegVideoBgr24(QString::fromStdString(path)));
    }
}

TEST(MovieRead, EachFrameHasItsOwnTimeAtAVaryingRate)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "vfr.mp4");
    // Every third frame 20 ms late, in millisecond ticks.
    ASSERT_TRUE(testsupport::ffmpegMakes(
        Source("96x64", 30, "1") + QStringList{"-vf", "settb=1/1000,setpts='N/30/TB+if(mod(N\\,3)\\,0\\,0.02/TB)'",
                                               "-fps_mode", "vfr", "-enc_time_base", "1/1000", "-c:v",
                                               "libx264", "-bf", "2", QString::fromStdString(path)}));
    OpenedVideo o;
    ASSERT_TRUE(OpenVideo(path, o));
    EXPECT_EQ(o.info.dwLength, 30u);
    AVISTREAMFACTS facts{};
    ASSERT_EQ(AviStreamGetFacts(o.video.p, &facts), S_OK);
    EXPECT_TRUE(facts.variableRate);
    EXPECT_TRUE(OurVideoBgr24(path) == testsupport::ffmpegVideoBgr24(QString::fromStdString(path)));

    // ffprobe's presentation times, in order, against the facade's.
    const auto probe = testsupport::run(
        "ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "json",
                    QString::fromStdString(path)});
    const QJsonArray frames = QJsonDocument::fromJson(probe.out).object()["frames"].toArray();
    ASSERT_EQ(frames.size(), 30);
    const double first = frames[0].toObject()["pts_time"].toString().toDouble();
    for (int n = 0; n < 30; ++n) {
        const double t = frames[n].toObject()["pts_time"].toString().toDouble() - first;
        const LONG ms = AVIStreamSampleToTime(o.video.p, n);
        EXPECT_NEAR(ms, t * 1000, 1.0) << "frame " << n;
        EXPECT_EQ(AVIStreamTimeToSample(o.video.p, ms), n);
    }
    // Frame 3 is 20 ms late: frame 2 lasts 53 ms, frame 3 13 ms.
    EXPECT_NEAR(AVIStreamSampleToTime(o.video.p, 3) - AVIStreamSampleToTime(o.video.p, 2), 53, 1);
    EXPECT_NEAR(AVIStreamSampleToTime(o.video.p, 4) - AVIStreamSampleToTime(o.video.p, 3), 13, 1);
}

TEST(MovieRead, ADamagedPictureFailsAloneAndTheRestDecode)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "damaged.mov");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("96x64", 10, "1") +
                                         QStringList{"-c:v", "mjpeg", QString::fromStdString(path)}));
    const QByteArray good = testsupport::ffmpegVideoBgr24(QString::fromStdString(path));
    // Packet 4 overwritten with zeros: no JPEG is left in it.
    const auto probe = testsupport::run("ffprobe", {"-v", "error", "-show_entries", "packet=pos,size", "-of",
                                                    "json", QString::fromStdString(path)});
    const QJsonArray packets = QJsonDocument::fromJson(probe.out).object()["packets"].toArray();
    ASSERT_EQ(packets.size(), 10);
    QByteArray data = Read(path);
    const int pos = packets[4].toObject()["pos"].toString().toInt();
    const int size = packets[4].toObject()["size"].toString().toInt();
    data.replace(pos, size, QByteArray(size, '\0'));
    Write(path, data);

    OpenedVideo o;
    ASSERT_TRUE(OpenVideo(path, o));
    ASSERT_EQ(o.info.dwLength, 10u);
    const int frameBytes = 96 * 64 * 3;
    for (LONG n = 0; n < 10; ++n) {
        const QByteArray f = GetterFrameBgr24(o.getter.p, n);
        if (n == 4)
            EXPECT_TRUE(f.isEmpty());
        else
            EXPECT_TRUE(f == good.mid(n * frameBytes, frameBytes)) << "frame " << n;
    }
}

// A movie whose file goes away while it is open (deleted or replaced by
// another program) fails the frames that must be read again, without a
// crash, and gives them once the file is back.
TEST(MovieRead, AFileGoneWhileOpenFailsItsFramesUntilItIsBack)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "gone.mp4");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("64x48", 10, "4") +
                                         QStringList{"-c:v", "libx264", "-g", "10", "-bf", "0",
                                                     QString::fromStdString(path)}));
    const QByteArray good = testsupport::ffmpegVideoBgr24(QString::fromStdString(path));
    const int frameBytes = 64 * 48 * 3;
    const QByteArray bytes = Read(path);
    OpenedVideo o;
    ASSERT_TRUE(OpenVideo(path, o));
    ASSERT_EQ(o.info.dwLength, 40u);
    EXPECT_TRUE(GetterFrameBgr24(o.getter.p, 25) == good.mid(25 * frameBytes, frameBytes));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
    // Back to the start, then a seek: both need the file opened again.
    EXPECT_TRUE(GetterFrameBgr24(o.getter.p, 0).isEmpty());
    EXPECT_TRUE(GetterFrameBgr24(o.getter.p, 35).isEmpty());
    Write(path, bytes);
    EXPECT_TRUE(GetterFrameBgr24(o.getter.p, 35) == good.mid(35 * frameBytes, frameBytes));
    EXPECT_TRUE(GetterFrameBgr24(o.getter.p, 5) == good.mid(5 * frameBytes, frameBytes));
}

TEST(MovieRead, BadFilesAreRefusedWithTheirReason)
{
    QTemporaryDir dir;
    const std::string movie = Path(dir, "m.mp4");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("96x64", 10, "1") +
                                         QStringList{"-c:v", "mjpeg", QString::fromStdString(movie)}));
    const QByteArray whole = Read(movie);

    // A huge picture size, as Matroska can state it (70000 written, then 100000).
    const std::string wideSource = Path(dir, "wide.mkv");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "color=size=70000x2:rate=5:duration=0.4", "-c:v",
                                          "rawvideo", "-pix_fmt", "gray", QString::fromStdString(wideSource)}));
    QByteArray wide = Read(wideSource);
    const int width = wide.indexOf(QByteArray::fromHex("B083011170"));
    ASSERT_GT(width, 0);
    wide.replace(width + 2, 3, QByteArray::fromHex("0186A0"));

    // A frame count past what the index may hold (the stts entry's count).
    QByteArray many = whole;
    const int stts = many.indexOf("stts");
    ASSERT_GT(stts, 0);
    many.replace(stts + 12, 4, QByteArray::fromHex("3B9ACA00"));  // 10^9

    struct Bad {
        const char* name;
        QByteArray data;
        HRESULT hr;
        const char* reason;  // in AviFileLastError's text
    };
    QByteArray text(4000, 'x');
    const std::vector<Bad> cases = {
        {"no-moov.mp4", whole.left(whole.indexOf("moov") - 4), AVIERR_BADFORMAT, "cannot be read"},
        {"moov-cut.mp4", whole.left(whole.indexOf("moov") + 200), AVIERR_BADFORMAT, "QuickTime"},
        {"wide.mkv", wide, AVIERR_BADFORMAT, "100000 x 2"},
        {"many.mov", many, AVIERR_BADFORMAT, "1000000000 frames"},
        {"text.mp4", text, REGDB_E_CLASSNOTREG, nullptr},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(dir, c.name);
        Write(path, c.data);
        AviFileClearLastError();
        FileRef f;
        const HRESULT hr = AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr);
        EXPECT_EQ(hr, c.hr);
        if (c.reason) {
            const char* reason = nullptr;
            const char* file = nullptr;
            ASSERT_TRUE(AviFileLastError(&reason, &file));
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        }
    }

    // The end of the movie's data cut off (its header, at the front, whole):
    // the frames still there decode, the rest fail, nothing hangs.
    const std::string front = Path(dir, "front.mp4");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("96x64", 10, "1") +
                                         QStringList{"-c:v", "mjpeg", "-movflags", "+faststart",
                                                     QString::fromStdString(front)}));
    const QByteArray fast = Read(front);
    Write(front, fast.left(fast.size() * 3 / 4));
    OpenedVideo o;
    ASSERT_TRUE(OpenVideo(front, o));
    int decoded = 0;
    for (LONG n = 0; n < LONG(o.info.dwLength); ++n)
        decoded += GetterFrameBgr24(o.getter.p, n).isEmpty() ? 0 : 1;
    EXPECT_GT(decoded, 0);
}

TEST(MovieRead, MovieStreamsAreNotSavedOrReadAsBytes)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "m.mkv");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("96x64", 10, "0.5") +
                                         QStringList{"-c:v", "mjpeg", QString::fromStdString(path)}));
    OpenedVideo o;
    ASSERT_TRUE(OpenVideo(path, o));
    std::vector<char> buf(1 << 16);
    LONG bytes = 0, samples = 0;
    EXPECT_EQ(AVIStreamRead(o.video.p, 0, 1, buf.data(), LONG(buf.size()), &bytes, &samples), AVIERR_UNSUPPORTED);
    PAVISTREAM streams[] = {o.video.p};
    EXPECT_EQ(AVISaveV(Path(dir, "copy.avi").c_str(), nullptr, nullptr, 1, streams, nullptr), AVIERR_UNSUPPORTED);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path(dir, "copy.avi"))));
    // The RIFF reader's streams have no movie facts.
    const std::string avi = Path(dir, "m.avi");
    ASSERT_TRUE(testsupport::ffmpegMakes(Source("16x16", 10, "0.2") +
                                         QStringList{"-c:v", "rawvideo", "-pix_fmt", "bgr24", QString::fromStdString(avi)}));
    OpenedVideo a;
    ASSERT_TRUE(OpenVideo(avi, a));
    AVISTREAMFACTS facts{};
    EXPECT_EQ(AviStreamGetFacts(a.video.p, &facts), AVIERR_UNSUPPORTED);
}

}  // namespace

namespace {

// The display matrix's turn and mirror, as FFmpeg's command line applies
// them, on a 3 x 2 picture: which stored pixel each corner of the upright
// picture shows.
TEST(MovieRead, DisplayMatricesTurnAndMirrorAsFfmpeg)
{
    struct Turn {
        double angle;  // av_display_rotation_set's (FFmpeg turns the picture clockwise by it)
        bool hflip;
        int rotation;
        bool mirrored;
        bool swapped;
        int topLeftX, topLeftY;  // the stored pixel shown at the upright (0, 0)
        int nextX, nextY;        // and at (1, 0)
    };
    const Turn cases[] = {
        {0, false, 0, false, false, 0, 0, 1, 0},
        {90, false, 90, false, true, 0, 1, 0, 0},
        {-90, false, 270, false, true, 2, 0, 2, 1},
        {180, false, 180, false, false, 2, 1, 1, 1},
        {0, true, 0, true, false, 2, 0, 1, 0},
        {90, true, 90, true, true, 0, 0, 0, 1},
    };
    for (const Turn& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << (c.hflip ? " mirrored" : ""));
        std::int32_t m[9];
        av_display_rotation_set(m, c.angle);
        if (c.hflip)
            av_display_matrix_flip(m, 1, 0);
        avifile::MovieFacts facts;
        const avifile::PixelMap p = avifile::MapForDisplayMatrix(m, facts);
        EXPECT_EQ(facts.rotation, c.rotation);
        EXPECT_EQ(facts.mirrored, c.mirrored);
        EXPECT_EQ(p.swapSides, c.swapped);
        auto shown = [&p](int x, int y) {
            return std::pair(p.xx * x + p.xy * y + (p.fromRight ? 2 : 0), p.yx * x + p.yy * y + (p.fromBottom ? 1 : 0));
        };
        EXPECT_EQ(shown(0, 0), std::pair(c.topLeftX, c.topLeftY));
        EXPECT_EQ(shown(1, 0), std::pair(c.nextX, c.nextY));
    }
}

}  // namespace
