// The tests' own helpers: what ffmpeg makes from its generators may be kept
// between runs, what it says of a movie never is.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

using testsupport::readFile;
using testsupport::run;

namespace {

// The flags go in front, so the output stays the last argument, which the tests read back with
// args.last(). -y matters because several tests write the same path again, and ffmpeg would
// otherwise ask or refuse.
QStringList Quiet(const QStringList& args)
{
    return QStringList{"-v", "error", "-y"} + args;
}

class FfmpegFixtures : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // The fixture only names the folder and does not create it; a missing folder lists as empty
    // and so counts 0.
    qsizetype Kept() const { return QDir(cache_).entryList(QDir::Files).size(); }

    // The order of these three members matters: cache_ is built from dir_ and env_ from cache_.
    // Destruction runs backwards, so the variable is put back before the folder is deleted.
    QTemporaryDir dir_;
    QString cache_ = dir_.filePath("kept");
    testsupport::ScopedEnv env_{"REELWRIGHT_TEST_FIXTURES", cache_.toUtf8()};
};

TEST_F(FfmpegFixtures, AGeneratorsOutputIsKeptAndGivenBackAsFfmpegMakesIt)
{
    struct Case {
        const char* name;
        QStringList args;  // the output, a file name or "-", comes last
        // The leading bytes of the expected format, so that the reference output is itself checked
        // before anything is compared with it.
        QByteArray magic;
    };
    const Case cases[] = {
        {"movie", {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=5", "-frames:v", "3", "-c:v",
                   "rawvideo", "-pix_fmt", "bgr24", "m.avi"}, "RIFF"},
        {"picture as BMP", {"-f", "lavfi", "-i", "testsrc=size=16x8", "-frames:v", "1", "p.bmp"},
         "BM"},
        {"same picture as GIF", {"-f", "lavfi", "-i", "testsrc=size=16x8", "-frames:v", "1",
                                 "p.gif"}, "GIF8"},
        {"sound to standard output", {"-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.1", "-f",
                                      "wav", "-"}, "RIFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool toFile = c.args.last() != "-";
        QStringList args = c.args;
        if (toFile)
            args.last() = Path(c.args.last());

        QByteArray made;
        {
            // Replaces the fixture's folder for this block only, so the reference comes from
            // ffmpeg itself; the passes below run with the folder named again.
            testsupport::ScopedEnv off("REELWRIGHT_TEST_FIXTURES", "");
            const auto r = run("ffmpeg", Quiet(args));
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
            made = toFile ? readFile(args.last()) : r.out;
        }
        ASSERT_TRUE(made.startsWith(c.magic));

        // Counted anew for each case because all of them share one folder. The BMP and GIF cases
        // differ only in the output's extension, yet each has to add an entry of its own.
        const qsizetype before = Kept();
        // The first pass can fill the folder and the second can be served from it; both must equal
        // the reference. The output is removed before each, so a file left by an earlier run
        // cannot pass for a new one.
        for (int pass = 0; pass < 2; ++pass) {
            if (toFile)
                QFile::remove(args.last());
            const auto r = run("ffmpeg", Quiet(args));
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
            EXPECT_EQ(toFile ? readFile(args.last()) : r.out, made) << "pass " << pass;
        }
        EXPECT_GT(Kept(), before) << "nothing was kept";
    }
}

// Two ffmpegs alike in size and time whose libraries differ (one upgraded
// in place): each makes its own fixture, and a kept one keeps the time it
// was made at however often it is given back (the test command expires
// fixtures by age).
TEST_F(FfmpegFixtures, AKeptFileBelongsToTheLibrariesThatMadeItAndAgesFromItsMaking)
{
    // Answers -version from the file beside it and "makes" the output (the
    // last argument) by copying that file.
    const QByteArray script = "#!/bin/sh\n"
                              "here=$(dirname \"$0\")\n"
                              "if [ \"$1\" = -version ]; then cat \"$here/libs\"; exit 0; fi\n"
                              "for last; do :; done\n"
                              "cp \"$here/libs\" \"$last\"\n";
    // Both programs get this one time and the same script, so neither size nor modification time
    // tells them apart; only their -version answer does.
    const QDateTime installed = QDateTime::currentDateTime().addDays(-100);
    for (const char* libs : {"libavcodec 59.37.100", "libavcodec 59.37.101"}) {
        SCOPED_TRACE(libs);
        const QString bin = Path("bin-" + QString(libs).right(3));
        ASSERT_TRUE(QDir().mkpath(bin));
        testsupport::writeFile(bin + "/libs", libs);
        QFile ffmpeg(bin + "/ffmpeg");
        ASSERT_TRUE(ffmpeg.open(QIODevice::WriteOnly));
        ffmpeg.write(script);
        // Without the flush, the buffered script would reach the disk at close() and renew the
        // modification time set below.
        ffmpeg.flush();
        ffmpeg.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ffmpeg.setFileTime(installed, QFileDevice::FileModificationTime);
        ffmpeg.close();
        // The folder goes in front of the old PATH rather than replacing it, as the script still
        // needs dirname, cat and cp. The old value returns at the end of each round.
        const testsupport::ScopedEnv path("PATH", (bin + ':').toUtf8() + qgetenv("PATH"));

        // The same arguments and output path in both rounds, so in the second round the folder
        // already holds the first program's fixture for this very command.
        const QStringList args{"-f", "lavfi", "-i", "testsrc", Path("out.txt")};
        ASSERT_EQ(run("ffmpeg", args).exitCode, 0);
        EXPECT_EQ(readFile(args.last()).toStdString(), libs) << "made by the other libraries";

        QDir kept(cache_);
        // Entries are dated back 20 days, so that a renewal by the next run would show; without
        // this, the times could match merely because everything happened within a second.
        const QDateTime long_ago = QDateTime::currentDateTime().addDays(-20);
        for (const QString& name : kept.entryList(QDir::Files)) {
            QFile entry(kept.filePath(name));
            ASSERT_TRUE(entry.open(QIODevice::ReadWrite));
            entry.setFileTime(long_ago, QFileDevice::FileModificationTime);
        }
        QFile::remove(args.last());
        ASSERT_EQ(run("ffmpeg", args).exitCode, 0);
        EXPECT_EQ(readFile(args.last()).toStdString(), libs);
        for (const QFileInfo& entry : kept.entryInfoList(QDir::Files))
            EXPECT_EQ(entry.lastModified().toSecsSinceEpoch(), long_ago.toSecsSinceEpoch())
                << entry.fileName().toStdString() << " was renewed by being given back";
    }
}

TEST_F(FfmpegFixtures, WhatFfmpegReadsFromAFileIsNeverKept)
{
    // Both movies share one path, so the decoding command is identical in the two rounds and only
    // the file's content differs.
    const QString movie = Path("m.avi");
    QByteArray frames[2];
    const char* colours[2] = {"red", "blue"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(run("ffmpeg", Quiet({"-f", "lavfi", "-i",
                                       QString("color=c=%1:s=8x8:r=5").arg(colours[i]),
                                       "-frames:v", "1", "-c:v", "rawvideo", "-pix_fmt",
                                       "bgr24", movie}))
                      .exitCode,
                  0);
        frames[i] = testsupport::ffmpegVideoBgr24(movie);
        ASSERT_EQ(frames[i].size(), 8 * 8 * 3);
    }
    EXPECT_NE(frames[0], frames[1]) << "the second movie was judged from the first one's answer";
    // The cast is needed because plain char may be signed, where a full 255 would read as -1.
    EXPECT_GT(static_cast<unsigned char>(frames[0][2]), 250) << "red is last in BGR";
    EXPECT_GT(static_cast<unsigned char>(frames[1][0]), 250) << "blue is first in BGR";
}

}  // namespace

namespace {

// GStreamer as a judge: a movie passes when it decodes the pictures and the
// sound each, not when it decodes whichever stream comes first.
TEST(GstreamerJudge, PassesOnlyWhenPicturesAndSoundBothDecode)
{
    if (QStandardPaths::findExecutable("gst-launch-1.0").isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    QTemporaryDir dir;
    const QStringList pictures{"-f", "lavfi", "-i", "testsrc=size=32x24:rate=25:duration=0.2"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=r=22050:d=0.2"};
    const QStringList raw{"-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"};
    struct Case {
        const char* name;
        QStringList inputs;
        bool unknownVideoCodec;  // a FourCC no decoder knows
        bool withSound;          // what the judge is told
        bool passes;
    };
    const Case cases[] = {
        {"pictures and sound", pictures + sound, false, true, true},
        {"pictures alone", pictures, false, false, true},
        {"pictures no decoder takes, beside sound", pictures + sound, true, true, false},
        {"no sound where sound is expected", pictures, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString movie = dir.filePath(QString(c.name).replace(' ', '-') + ".avi");
        const auto made = run("ffmpeg", Quiet(c.inputs + raw + QStringList{movie}));
        ASSERT_EQ(made.exitCode, 0) << made.err.constData();
        if (c.unknownVideoCodec) {
            QByteArray bytes = readFile(movie);
            // The first match is the video stream's header, as ffmpeg places the pictures before
            // the sound in this movie.
            const qsizetype strh = bytes.indexOf("strh"), strf = bytes.indexOf("strf");
            ASSERT_GT(strh, 0);
            ASSERT_GT(strf, 0);
            // Counted from the tag: 4 bytes of tag, 4 of chunk size and 4 of fccType come first,
            // which makes 12. Four bytes replace four, so the file's sizes and offsets stay valid.
            bytes.replace(strh + 12, 4, "QQQQ");      // fccHandler
            // Past the 8-byte chunk header, biCompression follows biSize, biWidth and biHeight (4
            // bytes each) and biPlanes and biBitCount (2 each): 16 bytes.
            bytes.replace(strf + 8 + 16, 4, "QQQQ");  // biCompression
            testsupport::writeFile(movie, bytes);
        }
        const QString failure = testsupport::gstreamerDecodeFailure(movie, c.withSound);
        EXPECT_EQ(failure.isEmpty(), c.passes) << failure.toStdString();
    }
}

}  // namespace
