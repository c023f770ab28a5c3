// reelwright-cli info and frame, run as a program: what they print, the
// frame they save (judged by ffmpeg), and their exit codes on bad input.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <string>

#include "CliRun.h"
#include "TestSupport.h"

namespace {

// Joins a name to the test's temporary folder without creating anything, so a name with subfolders
// such as "no/such/dir.bmp" gives a path whose folder does not exist. Callers turn the result back
// with QString::fromStdString; both directions use UTF-8, so the round trip loses nothing.
std::string Path(const QTemporaryDir& dir, const char* name)
{
    return QDir(dir.path()).filePath(name).toStdString();
}

// googletest builds a new fixture object for each test, so every test has its own folder and its
// own movie, and the folder is deleted with the object.
class CliFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before ffmpeg runs because it is also the output argument. If ffmpeg fails, the
        // fatal assertion in SetUp keeps the test body from running on a movie that isn't there.
        movie = QString::fromStdString(Path(dir, "m.avi"));
        // 4 frames and 0.8 s of sound, each source ending by itself.
        ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "testsrc=size=21x13:rate=5:duration=0.8", "-f", "lavfi", "-i",
                            "sine=sample_rate=8000:duration=0.8", "-c:v", "rawvideo", "-pix_fmt", "pal8", "-c:a",
                            "pcm_s16le", movie}));
    }
    QTemporaryDir dir;
    QString movie;
};

TEST_F(CliFixture, InfoDescribesEveryStream)
{
    const auto text = RunCli({"info", movie});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains("2 streams"));
    EXPECT_TRUE(text.out.contains("stream 0: video"));
    EXPECT_TRUE(text.out.contains("8 bits"));
    EXPECT_TRUE(text.out.contains("PCM, 1 channel, 8000 Hz, 16 bits"));

    const auto json = RunCli({"info", "--json", movie});
    ASSERT_EQ(json.exitCode, 0);
    const QJsonArray streams = QJsonDocument::fromJson(json.out).object()["streams"].toArray();
    // Fatal, because the lines below index both streams.
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject v = streams[0].toObject(), a = streams[1].toObject();
    EXPECT_EQ(v["type"].toString(), "video");
    // The frame rate is the quotient of two stored numbers, so 5/1 and 25/5 both pass.
    EXPECT_EQ(v["rate"].toInt() / v["scale"].toInt(), 5);
    EXPECT_EQ(v["length"].toInt(), 4);
    EXPECT_EQ(v["start"].toInt(), 0);
    EXPECT_EQ(v["frame"].toObject()["right"].toInt(), 21);
    EXPECT_EQ(v["frame"].toObject()["bottom"].toInt(), 13);
    EXPECT_EQ(v["bitCount"].toInt(), 8);
    EXPECT_EQ(a["type"].toString(), "audio");
    EXPECT_EQ(a["audio"].toObject()["samplesPerSec"].toInt(), 8000);
    EXPECT_EQ(a["audio"].toObject()["bitsPerSample"].toInt(), 16);
    // The length is counted in samples: 16-bit mono takes two bytes each, so 0.8 s at 8000 Hz is
    // 6400 samples, or 12800 bytes.
    EXPECT_EQ(a["length"].toInt(), testsupport::ffmpegAudio(movie, "s16le").size() / 2);
}

TEST_F(CliFixture, FrameSavesTheFrameAsA24BitBmp)
{
    const QString bmp = QString::fromStdString(Path(dir, "f2.bmp"));
    const auto r = RunCli({"frame", movie, "2", bmp});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray file = testsupport::readFile(bmp);
    // A BMP starts with a 14-byte file header and a 40-byte info header, 54 bytes together. The
    // check also keeps the read of byte 28 (14 + 14) in bounds.
    ASSERT_GT(file.size(), 54);
    EXPECT_EQ(file.left(2), QByteArray("BM"));
    EXPECT_EQ(file[28], char(24)) << "biBitCount";
    const QByteArray all = testsupport::ffmpegVideoBgr24(movie);
    // Frames come back packed, without row padding: 21 * 13 * 3 = 819 bytes. Frames count from 0,
    // so frame 2 is the third and starts at byte 1638.
    const int frameBytes = 21 * 13 * 3;
    ASSERT_EQ(all.size(), 4 * frameBytes);
    EXPECT_EQ(testsupport::ffmpegVideoBgr24(bmp), all.mid(2 * frameBytes, frameBytes));
}

TEST_F(CliFixture, BadInputExitsWithAMessage)
{
    const QString missing = QString::fromStdString(Path(dir, "missing.avi"));
    const QString junk = QString::fromStdString(Path(dir, "junk.avi"));
    const QString bmp = QString::fromStdString(Path(dir, "x.bmp"));
    testsupport::writeFile(junk, "RIFF\x10\0\0\0AVI garbage");
    // Exit code 2 goes with a command line that cannot be understood, 1 with a well-formed one
    // whose file or frame number fails. Frame 4 is the first number past the end of a four-frame
    // movie.
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;  // part of stderr
    } cases[] = {
        {{}, 2, "Usage: reelwright-cli COMMAND"},
        {{"nonsense"}, 2, "unknown command 'nonsense'"},
        {{"info"}, 2, "Usage: reelwright-cli info"},
        {{"frame", movie, "two", bmp}, 2, "Usage: reelwright-cli frame"},
        {{"info", missing}, 1, "missing or cannot be opened"},
        {{"info", junk}, 1, "damaged"},
        {{"frame", movie, "4", bmp}, 1, "frame 4 is outside the movie (frames 0 to 3)"},
        {{"frame", movie, "0", QString::fromStdString(Path(dir, "no/such/dir.bmp"))}, 1, "cannot write"},
    };
    for (const Case& c : cases) {
        const auto r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
}

TEST(CliCompressed, CompressedVideoIsNamedByItsFourccAndCodec)
{
    QTemporaryDir dir;
    const QString movie = QString::fromStdString(Path(dir, "mjpeg.avi"));
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=5", "-frames:v", "3", "-c:v",
                        "mjpeg", movie}));
    const auto info = RunCli({"info", movie});
    ASSERT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.out.contains("format:  32x24, 24 bits, 'MJPG' (Motion JPEG)")) << info.out.toStdString();
    const QJsonObject v =
        QJsonDocument::fromJson(RunCli({"info", "--json", movie}).out).object()["streams"].toArray()[0].toObject();
    EXPECT_EQ(v["codec"].toString(), "Motion JPEG");
    EXPECT_TRUE(v["decodable"].toBool());

    const QString bmp = QString::fromStdString(Path(dir, "f.bmp"));
    const auto frame = RunCli({"frame", movie, "2", bmp});
    ASSERT_EQ(frame.exitCode, 0) << frame.err.toStdString();
    // With three frames, everything from byte 2 * 2304 = 4608 onwards is just the last one, so no
    // length is needed.
    EXPECT_EQ(testsupport::ffmpegVideoBgr24(bmp), testsupport::ffmpegVideoBgr24(movie).mid(2 * 32 * 24 * 3));

    // A fourcc no codec has; and a first frame whose bytes are all zero.
    const QByteArray bytes = testsupport::readFile(movie);
    QByteArray unknown = bytes;
    // Marks where the headers end and the frames begin: tags are replaced only before it, and the
    // first frame is looked for after it.
    const qsizetype movi = unknown.indexOf("movi");
    // The headers can hold the tag more than once and in either case. The replacement is also four
    // bytes long, so no size or offset in the file changes.
    for (const char* tag : {"MJPG", "mjpg"})
        for (qsizetype at = unknown.indexOf(tag); at >= 0 && at < movi; at = unknown.indexOf(tag, at + 4))
            unknown.replace(at, 4, "QQZZ");
    QByteArray damaged = bytes;
    // A chunk is a four-byte id, a four-byte little-endian size, then the data, hence the 8.
    const qsizetype first = damaged.indexOf("00dc", movi) + 8;
    // The low two size bytes are enough for a picture this small. The casts prevent sign extension
    // where char is signed: bytes 0x34 0x12 give 0x1234, or 4660.
    const int size = std::uint8_t(damaged[first - 4]) | std::uint8_t(damaged[first - 3]) << 8;
    // Zeroing exactly the chunk's data leaves the container readable, so the failure comes from
    // decoding the frame, not from opening the movie.
    damaged.replace(first, size, QByteArray(size, 0));
    const QString unknownPath = QString::fromStdString(Path(dir, "unknown.avi"));
    const QString damagedPath = QString::fromStdString(Path(dir, "damaged.avi"));
    testsupport::writeFile(unknownPath, unknown);
    testsupport::writeFile(damagedPath, damaged);
    EXPECT_TRUE(RunCli({"info", unknownPath}).out.contains("'QQZZ' (unknown codec)"));
    struct Case {
        QStringList args;
        // A QByteArray rather than a plain literal, because one message contains a path known only
        // at run time.
        QByteArray message;
    } cases[] = {
        {{"frame", unknownPath, "0", bmp}, "compressed as 'QQZZ' (unknown codec) and cannot be decoded"},
        {{"frame", damagedPath, "0", bmp}, "frame 0 of '" + damagedPath.toLatin1() +
                                               "' (compressed as 'MJPG' (Motion JPEG)) cannot be decoded"},
    };
    for (const Case& c : cases) {
        const auto r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
}

}  // namespace
