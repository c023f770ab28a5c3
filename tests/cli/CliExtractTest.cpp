// reelwright-cli extract, run as a user would: ffmpeg makes the movie and
// decodes the frames the written pictures must hold.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "../app/DamagedMovie.h"
#include "Graphics.h"
#include "TestSupport.h"

namespace {

using testsupport::run;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// Frames are numbered 0 to 7, and the tests below spell these numbers out ("6", "8", "has 8
// frames"), so a change here must be carried into them.
constexpr int kFrames = 8;

// The movie and the extracted pictures share one temporary folder, new for each test. They are
// told apart by name alone: extracted files get the prefix f, which no movie's name may begin
// with.
class CliExtract : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may count on frames
    // holding kFrames images.
    void SetUp() override
    {
        movie = Path("movie.avi");
        // Uncompressed 24-bit video loses nothing, which is what lets the BMP and PNG cases demand
        // exact equality.
        const auto r = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                      QStringLiteral("testsrc=size=%1x%2:rate=25").arg(kWidth).arg(kHeight),
                                      "-frames:v", QString::number(kFrames), "-c:v", "rawvideo",
                                      "-pix_fmt", "bgr24", movie});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray all = testsupport::ffmpegVideoBgr24(movie);
        // 160 * 120 * 3 * 8 = 460800 bytes. The loops below walk the buffer with a bare pointer,
        // so a short decode must stop here.
        ASSERT_EQ(all.size(), kWidth * kHeight * 3 * kFrames);
        const auto* p = reinterpret_cast<const std::uint8_t*>(all.constData());
        for (int n = 0; n < kFrames; ++n) {
            QImage frame(kWidth, kHeight, QImage::Format_RGB32);
            // p is never reset: it runs on through rows and frames, which lie one after another
            // without padding. Each pixel is stored blue, green, red, hence p[2] first.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x, p += 3)
                    frame.setPixel(x, y, qRgb(p[2], p[1], p[0]));
            frames.push_back(frame);
        }
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    testsupport::ProcessResult Extract(const QStringList& args)
    {
        return run(REELWRIGHT_CLI, QStringList{"extract"} + args);
    }
    QStringList Pictures() const
    {
        // Sorted by name, so the results can be compared with lists written in order.
        return QDir(dir.path()).entryList({"f*"}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    QString movie;
    // The decoded reference pictures, indexed by frame number.
    std::vector<QImage> frames;
};

TEST_F(CliExtract, EveryFormatHoldsTheMoviesFrames)
{
    struct Case {
        const char* format;
        bool exact;  // else within JPEG's or GIF's loss, and nearer its own frame than the next
    };
    for (const Case c : {Case{"bmp", true}, Case{"png", true}, Case{"gif", false}, Case{"jpg", false}}) {
        SCOPED_TRACE(c.format);
        // The previous format's pictures would otherwise still be listed, f2.bmp beside f2.png.
        for (const QString& f : Pictures())
            QFile::remove(Path(f));
        // Both ends of the range are included: 2 to 4 gives three files.
        const auto r = Extract({movie, "2", "4", Path("f"), "--format", c.format});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString ext = QStringLiteral(".") + c.format;
        EXPECT_EQ(Pictures(), (QStringList{"f2" + ext, "f3" + ext, "f4" + ext}));
        for (int n = 2; n <= 4; ++n) {
            SCOPED_TRACE(n);
            QImage got;
            if (ext == ".png") {
                got = QImage(Path(QStringLiteral("f%1.png").arg(n)));
            } else {
                TPicture picture;
                picture.LoadFromFile(Path(QStringLiteral("f%1").arg(n) + ext));
                got = picture.Graphic()->ToImage();
            }
            // QImage's equality also compares the pixel format, so the picture is brought to the
            // format of the reference frames first.
            got = got.convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(got.size(), QSize(kWidth, kHeight));
            const QImage& want = frames[std::size_t(n)];
            if (c.exact) {
                EXPECT_EQ(got, want);
            } else {
                // The limit of 8 alone could let a neighbouring frame pass if the two look alike,
                // so the picture must also be closer to its own frame. The last n is 4, so n + 1
                // stays within the 8 frames.
                const double own = testsupport::MeanDifference(got, want);
                EXPECT_LT(own, 8.0);
                EXPECT_LT(own, testsupport::MeanDifference(got, frames[std::size_t(n + 1)]));
            }
        }
    }
    // BMP files are 24-bit.
    Extract({movie, "0", "0", Path("f")});
    // The bit count lies 14 bytes into the info header, which follows the 14-byte file header: 14
    // + 14 = 28. No --format was given, so this also pins BMP as the default.
    EXPECT_EQ(testsupport::readFile(Path("f0.bmp")).at(28), 24);
}

TEST_F(CliExtract, DigitsPadTheNumbers)
{
    const auto r = Extract({movie, "6", "7", Path("f"), "--digits", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Pictures(), (QStringList{"f006.bmp", "f007.bmp"}));
}

TEST_F(CliExtract, RefusesRangesOutsideTheMovieAndBadUsage)
{
    // Only the end is out of range, yet frames 6 and 7 must not be written either, as the check
    // for no pictures below shows.
    auto r = Extract({movie, "6", "8", Path("f")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("has 8 frames (0 to 7)")) << r.err.toStdString();
    // A negative number is refused with 1, as a bad range, and not with 2, as bad usage.
    r = Extract({movie, "-1", "2", Path("f")});
    EXPECT_EQ(r.exitCode, 1);
    r = Extract({movie, "5", "3", Path("f")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Pictures().isEmpty());

    // A folder that does not exist: the picture writer's own message.
    r = Extract({movie, "0", "0", Path("missing/f")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("Impossible de créer le fichier " + Path("missing/f0.bmp")))
        << r.err.toStdString();

    // Bad usage exits with 2: no output name, a start that is not a number, an unknown format, an
    // option without its value.
    for (const QStringList& args : {QStringList{movie, "0", "1"}, QStringList{movie, "a", "1", Path("f")},
                                    QStringList{movie, "0", "1", Path("f"), "--format", "tiff"},
                                    QStringList{movie, "0", "1", Path("f"), "--digits"}})
        EXPECT_EQ(Extract(args).exitCode, 2) << args.join(' ').toStdString();
    r = Extract({Path("none.avi"), "0", "0", Path("f")});
    EXPECT_EQ(r.exitCode, 1);
}

// Files of the range that exist already stop the command before anything
// is written, unless --overwrite says to replace them.
TEST_F(CliExtract, ExistingFilesAreReplacedOnlyWithOverwrite)
{
    // The existing file is in the middle of the range, so a missing f2.bmp proves that the whole
    // range is checked before the first write.
    testsupport::writeFile(Path("f3.bmp"), "keep");
    auto r = Extract({movie, "2", "4", Path("f")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("1 of the 3 files already exists")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("--overwrite")) << r.err.toStdString();
    EXPECT_EQ(Pictures(), QStringList{"f3.bmp"});
    EXPECT_EQ(testsupport::readFile(Path("f3.bmp")), "keep");

    r = Extract({movie, "2", "4", Path("f"), "--overwrite"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Pictures(), (QStringList{"f2.bmp", "f3.bmp", "f4.bmp"}));
    TBitmap bitmap;
    bitmap.LoadFromFile(Path("f3.bmp"));
    EXPECT_EQ(bitmap.Image().convertToFormat(QImage::Format_RGB32), frames[3]);

    // The help says so.
    r = Extract({"--help"});
    EXPECT_TRUE(r.out.contains("--overwrite")) << r.out.toStdString();
}

// A frame that does not decode writes nothing; the good frames after it
// are written, and the command names the bad one and its codec and fails.
TEST_F(CliExtract, AFrameThatCannotBeDecodedIsNamedAndTheRestWritten)
{
    const QString damaged = Path("damaged.avi");
    testmovies::MakeMjpegWithABadFrame(damaged, 10, 5);
    for (const char* format : {"bmp", "png"}) {
        SCOPED_TRACE(format);
        for (const QString& f : Pictures())
            QFile::remove(Path(f));
        const auto r = Extract({damaged, "3", "7", Path("f"), "--format", format});
        // The command fails even though four of the five pictures are written.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("frame 5 of '" + damaged.toUtf8() + "' (compressed as 'MJPG' (Motion JPEG)) "
                                   "cannot be decoded"))
            << r.err.toStdString();
        const QString ext = QStringLiteral(".") + format;
        // Frame 5 leaves no file at all, and f6 and f7 show that the work goes on past it.
        EXPECT_EQ(Pictures(), (QStringList{"f3" + ext, "f4" + ext, "f6" + ext, "f7" + ext}));
    }
}

}  // namespace
