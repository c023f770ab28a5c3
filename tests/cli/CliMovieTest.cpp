// reelwright-cli on movies read through libavformat, run as a program: what
// info says of them (frame count, average rate, a varying rate, rotation,
// container and codec), the frames frame and extract save (judged against
// ffmpeg's decode), and the messages for files that cannot be read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "CliRun.h"
#include "TestSupport.h"

namespace {

// A BMP file's pixels as top-down BGR24 rows, as ffmpeg's raw decode gives them.
QByteArray BmpBgr24(const QString& path)
{
    // A file that is missing or not a picture loads as a null image with height 0, so the result
    // is empty and a comparison with real frame bytes fails.
    QImage image(path);
    image = image.convertToFormat(QImage::Format_BGR888);
    QByteArray out;
    // Rows are copied one at a time because QImage pads each scan line to a multiple of 4 bytes,
    // while ffmpeg's raw rows are packed.
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 3);
    return out;
}

// Each test gets a fixture of its own, so file names cannot clash between tests, and the directory
// goes away with it.
class CliMovie : public ::testing::Test {
protected:
    QString At(const char* name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

TEST_F(CliMovie, InfoTellsTheMovieFacts)
{
    // A varying rate, AAC sound, in an MP4 turned a quarter turn by its
    // track header.
    const QString movie = At("phone.mp4");
    // setpts delays frames 0, 3, 6 and so on by 20 ms: the first four fall near 20, 33, 67 and 120
    // ms. The millisecond time bases and vfr keep these uneven times from being rounded to a
    // steady 1/30 s.
    ASSERT_TRUE(testsupport::ffmpegMakes(
        {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30:duration=1", "-f", "lavfi", "-i",
         "sine=sample_rate=48000:duration=1", "-vf", "settb=1/1000,setpts='N/30/TB+if(mod(N\\,3)\\,0\\,0.02/TB)'",
         "-fps_mode", "vfr", "-enc_time_base", "1/1000", "-c:v", "libx264", "-c:a", "aac", movie}));
    QByteArray data = testsupport::readFile(movie);
    // The size field stands 4 bytes before the type name, and in a version 0 tkhd box the matrix
    // starts 48 bytes from there. The first tkhd is the video's, as video is the first stream.
    const int matrix = data.indexOf("tkhd") - 4 + 48;
    // Nine big-endian 32-bit values, 36 bytes: x' = 64 - y and y' = x. The shift of 64 (0x00400000
    // in 16.16), the coded height, brings the turned picture back to non-negative coordinates.
    const QByteArray turned = QByteArray::fromHex("000000000001000000000000FFFF0000000000000000000000400000"
                                                  "0000000040000000");
    // Old and new matrix have the same length, so box sizes and sample offsets in the file stay
    // valid.
    data.replace(matrix, turned.size(), turned);
    testsupport::writeFile(movie, data);

    const auto text = RunCli({"info", movie});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains("2 streams"));
    EXPECT_TRUE(text.out.contains("container: QuickTime / MOV"));
    EXPECT_TRUE(text.out.contains("codec:   H.264"));
    EXPECT_TRUE(text.out.contains("the rate varies"));
    EXPECT_TRUE(text.out.contains("rotated: turned 90 degrees clockwise"));
    EXPECT_TRUE(text.out.contains("frames:  0 to 29"));
    EXPECT_TRUE(text.out.contains("64x96")) << "the upright size";
    EXPECT_TRUE(text.out.contains("codec:   AAC"));

    const auto json = RunCli({"info", "--json", movie});
    ASSERT_EQ(json.exitCode, 0);
    const QJsonArray streams = QJsonDocument::fromJson(json.out).object()["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject v = streams[0].toObject(), a = streams[1].toObject();
    EXPECT_EQ(v["frameCount"].toInt(), 30);
    EXPECT_TRUE(v["variableRate"].toBool());
    EXPECT_EQ(v["rotation"].toInt(), 90);
    // From first to last frame there are 29 gaps in about 947 ms, or 30.6 a second, since frame 0
    // is delayed and frame 29 is not; hence the tolerance.
    EXPECT_NEAR(v["averageRate"].toDouble(), 30.0, 1.0);
    EXPECT_EQ(v["width"].toInt(), 64);
    EXPECT_EQ(a["type"].toString(), "audio");
    EXPECT_EQ(a["audio"].toObject()["samplesPerSec"].toInt(), 48000);
}

TEST_F(CliMovie, FrameAndExtractSaveFfmpegsPictures)
{
    const QString movie = At("clip.mkv");
    // B-frames make the stored order differ from the shown order, and key frames up to 10 apart
    // make most pictures depend on others, so picking a frame by number needs real seeking and
    // reordering.
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v",
                                          "libx264", "-bf", "3", "-g", "10", movie}));
    const QByteArray judged = testsupport::ffmpegVideoBgr24(movie);
    const int frameBytes = 64 * 48 * 3;
    // Guards the slices below: frame 17, for example, starts at byte 17 * 9216 = 156672.
    ASSERT_EQ(judged.size(), 25 * frameBytes);

    const auto one = RunCli({"frame", movie, "17", At("f17.bmp")});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_TRUE(BmpBgr24(At("f17.bmp")) == judged.mid(17 * frameBytes, frameBytes));

    const auto all = RunCli({"extract", movie, "0", "24", At("x"), "--digits", "2", "--quiet"});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    // The names are padded as --digits 2 asks, so frame 7 is x07.bmp.
    for (int n = 0; n < 25; ++n)
        EXPECT_TRUE(BmpBgr24(At(QString("x%1.bmp").arg(n, 2, 10, QChar('0')).toUtf8().constData())) ==
                    judged.mid(n * frameBytes, frameBytes))
            << "frame " << n;

    // Numbering starts at 0, so 25 is the first number past the end.
    const auto outside = RunCli({"frame", movie, "25", At("f25.bmp")});
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_TRUE(outside.err.contains("outside the movie (frames 0 to 24)"));
}

TEST_F(CliMovie, FilesThatCannotBeReadSayWhy)
{
    const QString movie = At("m.mp4");
    // Motion JPEG codes each picture by itself, so damage to one packet further down cannot spread
    // to its neighbours.
    ASSERT_TRUE(testsupport::ffmpegMakes(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "mjpeg", movie}));
    const QByteArray whole = testsupport::readFile(movie);

    // Its header (at the end) missing: the container is named.
    const QString cut = At("cut.mp4");
    // The cut falls before the moov box's size field, leaving the picture data but no index to it.
    testsupport::writeFile(cut, whole.left(whole.indexOf("moov") - 4));
    const auto r = RunCli({"frame", cut, "0", At("out.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot open '" + cut.toUtf8() + "': the file is damaged")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("QuickTime / MOV file that cannot be read")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(At("out.bmp")));

    // Neither reader knows it.
    const QString text = At("notes.mp4");
    testsupport::writeFile(text, QByteArray(4096, 'x'));
    const auto t = RunCli({"info", text});
    EXPECT_EQ(t.exitCode, 1);
    EXPECT_TRUE(t.err.contains("not an AVI or WAVE file")) << t.err.toStdString();

    // A damaged picture part-way: that frame is named, the others saved.
    const auto probe = testsupport::run("ffprobe", {"-v", "error", "-show_entries", "packet=pos,size", "-of", "json", movie});
    const QJsonArray packets = QJsonDocument::fromJson(probe.out).object()["packets"].toArray();
    // One packet a picture, so the packet index below is also the frame number.
    ASSERT_EQ(packets.size(), 10);
    QByteArray damaged = whole;
    // ffprobe's JSON gives pos and size as strings; toInt() directly on the value would yield 0.
    const int pos = packets[3].toObject()["pos"].toString().toInt();
    const int size = packets[3].toObject()["size"].toString().toInt();
    // Zeros of the same length leave the later packets where the index expects them.
    damaged.replace(pos, size, QByteArray(size, '\0'));
    const QString bad = At("bad.mp4");
    testsupport::writeFile(bad, damaged);
    const auto e = RunCli({"extract", bad, "0", "9", At("e"), "--quiet"});
    EXPECT_EQ(e.exitCode, 1);
    EXPECT_TRUE(e.err.contains("frame 3 of")) << e.err.toStdString();
    EXPECT_TRUE(e.err.contains("cannot be decoded")) << e.err.toStdString();
    // Frame 4 comes after the damaged one, so its file shows that extraction went on despite the
    // exit status of 1.
    EXPECT_TRUE(QFile::exists(At("e4.bmp")));
    EXPECT_FALSE(QFile::exists(At("e3.bmp")));
}

}  // namespace
