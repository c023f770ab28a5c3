// Which frame a number names, run as a program: frames are counted from the
// video stream's first one, also when its header starts it at a later
// sample (dwStart), in frame, extract and info alike; and a compressed
// movie whose index is gone still gives any frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "CliRun.h"
#include "TestSupport.h"

namespace {

TEST(CliFrameNumbers, AStreamThatStartsAtSample5IsCountedFrom0)
{
    QTemporaryDir dir;
    const QString original = dir.filePath("m.avi"), late = dir.filePath("late.avi");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "testsrc=size=16x12:rate=10:duration=1.2", "-c:v",
                                "rawvideo", "-pix_fmt", "bgr24", original}));
    QByteArray bytes = testsupport::readFile(original);
    const qsizetype strh = bytes.indexOf("strh");
    ASSERT_GT(strh, 0);
    bytes[strh + 8 + 28] = 5;  // the low byte of dwStart
    testsupport::writeFile(late, bytes);

    const auto info = RunCli({"info", late});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("start:   5\n  length:  12\n  frames:  0 to 11\n")) << info.out.toStdString();
    const QJsonObject v =
        QJsonDocument::fromJson(RunCli({"info", "--json", late}).out).object()["streams"].toArray()[0].toObject();
    EXPECT_EQ(v["start"].toInt(), 5);
    EXPECT_EQ(v["frames"].toObject()["first"].toInt(), 0);
    EXPECT_EQ(v["frames"].toObject()["last"].toInt(), 11);

    // frame N and extract N N save the same picture, frame N of the movie
    // as it was before its header moved its start.
    for (const int n : {0, 1, 11}) {
        SCOPED_TRACE(n);
        const QString first = dir.filePath(QStringLiteral("orig%1.bmp").arg(n));
        const QString framed = dir.filePath(QStringLiteral("frame%1.bmp").arg(n));
        ASSERT_EQ(RunCli({"frame", original, QString::number(n), first}).exitCode, 0);
        const auto frame = RunCli({"frame", late, QString::number(n), framed});
        ASSERT_EQ(frame.exitCode, 0) << frame.err.toStdString();
        const auto extract = RunCli({"extract", late, QString::number(n), QString::number(n), dir.filePath("x")});
        ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
        const QByteArray expected = testsupport::readFile(first);
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(testsupport::readFile(framed), expected);
        EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("x%1.bmp").arg(n))), expected);
    }
    const auto past = RunCli({"frame", late, "12", dir.filePath("past.bmp")});
    EXPECT_EQ(past.exitCode, 1);
    EXPECT_TRUE(past.err.contains("frame 12 is outside the movie (frames 0 to 11)")) << past.err.toStdString();
    EXPECT_EQ(RunCli({"extract", late, "11", "12", dir.filePath("y")}).exitCode, 1);
}

TEST(CliFrameNumbers, AnH264MovieWithoutItsIndexGivesAnyFrame)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("h.avi"), indexless = dir.filePath("noidx.avi");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=3", "-c:v",
                                "libx264", "-g", "10", "-pix_fmt", "yuv420p", movie}));
    QByteArray bytes = testsupport::readFile(movie);
    const qsizetype idx1 = bytes.lastIndexOf("idx1");
    ASSERT_GT(idx1, 0);
    bytes.replace(idx1, 4, "JUNK");
    testsupport::writeFile(indexless, bytes);

    const QString bmp = dir.filePath("f13.bmp");
    const auto r = RunCli({"frame", indexless, "13", bmp});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const int frameBytes = 32 * 24 * 3;
    EXPECT_EQ(testsupport::ffmpegVideoBgr24(bmp),
              testsupport::ffmpegVideoBgr24(movie).mid(13 * frameBytes, frameBytes));
}

}  // namespace
