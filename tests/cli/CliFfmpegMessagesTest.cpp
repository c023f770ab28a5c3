// FFmpeg's own diagnostics in reelwright-cli's stderr: a damaged movie gets
// the decoder's complaint beside the program's message; the known harmless
// messages of a clean job stay out of it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CliRun.h"
#include "TestSupport.h"

namespace {

// Scrambles the middle third of the movie's first video chunk (the key
// frame, with x264's headers): the decoder finds a damaged stream there.
bool DamageFirstPicture(const QString& path)
{
    QByteArray bytes = testsupport::readFile(path);
    const qsizetype at = bytes.indexOf("00dc", bytes.indexOf("movi"));
    if (at < 0 || at + 8 > bytes.size())
        return false;
    const quint32 size = quint32(quint8(bytes[at + 4])) | quint32(quint8(bytes[at + 5])) << 8 |
                         quint32(quint8(bytes[at + 6])) << 16 | quint32(quint8(bytes[at + 7])) << 24;
    if (size < 60 || at + 8 + qsizetype(size) > bytes.size())
        return false;
    for (qsizetype k = at + 8 + size / 3; k < at + 8 + 2 * size / 3; ++k)
        bytes[k] = char(quint8(bytes[k]) * 7 + 13);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class CliFfmpegMessages : public ::testing::Test {
protected:
    QString In(const char* name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(CliFfmpegMessages, ADamagedMovieGivesTheDecodersComplaintOnStderr)
{
    const QString movie = In("damaged.avi");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=2", "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", "-bf", "0", "-g", "5", movie}));
    ASSERT_TRUE(DamageFirstPicture(movie));
    const auto r = RunCli({"frame", movie, "0", In("f.bmp")});
    EXPECT_TRUE(r.err.contains("[h264 @ 0x")) << r.err.toStdString();
    // Each of FFmpeg's messages is a line of its own.
    for (const QByteArray& line : r.err.split('\n'))
        EXPECT_LE(line.count("[h264 @"), 1) << line.toStdString();
}

TEST_F(CliFfmpegMessages, CleanJobsAreSilent)
{
    const QString picture = In("p.bmp");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture}));
    // Writing: libswscale calls Motion JPEG's full-range pixels deprecated.
    for (const char* codec : {"mjpeg", "h264", "ffv1"}) {
        SCOPED_TRACE(codec);
        const QString movie = In("made.avi");
        const auto made = RunCli({"make", "--quiet", "-o", movie, "--codec", codec, picture + ":3"});
        EXPECT_EQ(made.exitCode, 0);
        EXPECT_EQ(made.err.toStdString(), "");
        // Reading: the JPEG decoder's pixels are full-range too.
        const auto read = RunCli({"frame", movie, "2", In("f.bmp")});
        EXPECT_EQ(read.exitCode, 0);
        EXPECT_EQ(read.err.toStdString(), "");
    }
}

}  // namespace
