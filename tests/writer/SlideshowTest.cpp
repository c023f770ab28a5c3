// The writer's slide timeline: cross-fades, zoom and view paths, judged on
// the frames ffmpeg decodes from the movie.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cmath>

#include "TestSupport.h"
#include "WriterTestSupport.h"

namespace {

using namespace writertest;
using testsupport::ffmpegVideoBgr24;

class Slideshow : public WriterFixture {
protected:
    void SetUp() override
    {
        WriterFixture::SetUp();
        MakeWriter(8, 6);
        writer->SetFileName(Out("show.avi"));
    }
    // The frames ffmpeg decodes, each as BGR24 bytes.
    std::vector<QByteArray> Frames()
    {
        const QByteArray all = ffmpegVideoBgr24(writer->FileName());
        const qsizetype size = qsizetype(writer->Width()) * writer->Height() * 3;
        std::vector<QByteArray> frames;
        for (qsizetype at = 0; at + size <= all.size(); at += size)
            frames.push_back(all.mid(at, size));
        return frames;
    }
};

// A solid colour's frame as BGR24.
QByteArray SolidFrame(int pixels, QRgb c)
{
    QByteArray frame;
    for (int i = 0; i < pixels; ++i)
        frame.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
    return frame;
}

// a + (b - a) x part / whole per channel, to the nearest level, halves up.
QRgb Blend(QRgb a, QRgb b, int part, int whole)
{
    const auto mix = [&](int x, int y) { return int(std::floor(x + (y - x) * double(part) / whole + 0.5)); };
    return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

// Frame j of a fade of N frames carries j / (N + 1) of the next picture;
// a fade is cut to its run's frames - 1, and the last picture does not
// fade. At 8 bits each blend goes through the fixed palette.
TEST_F(Slideshow, CrossFadesBlendEachFrameByTheFormula)
{
    const QRgb colours[] = {qRgb(250, 10, 0), qRgb(0, 40, 255), qRgb(90, 200, 30), qRgb(255, 255, 255)};
    const struct {
        const char* name;
        std::vector<int> runs;
        int fade;
        TPixelFormat format;
    } cases[] = {
        {"runs of 1 and 2 cannot fade more than 0 and 1", {1, 2, 3}, 2, pf24bit},
        {"a fade longer than the run", {2, 3, 10}, 5, pf24bit},
        {"runs of 10, the last picture stays", {10, 10, 4}, 3, pf24bit},
        {"every frame of a run but its first", {4, 4}, 3, pf24bit},
        {"8 bits through the palette", {4, 5}, 3, pf8bit},
    };
    std::vector<std::unique_ptr<TBitmap>> pictures;
    for (const QRgb c : colours)
        pictures.push_back(MakeBitmap(8, 6, [c](int, int) { return c; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writer->SetPixelFormat(c.format);
        writer->SetCrossfadeFrames(c.fade);
        writer->Bitmaps.clear();
        std::vector<QByteArray> expected;
        const auto onPalette = [&](QRgb colour) {
            if (c.format != pf8bit)
                return colour;
            const RGBQUAD q = FixedPalette(8)[std::size_t(NearestPaletteIndex(8, qRed(colour), qGreen(colour), qBlue(colour)))];
            return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
        };
        for (std::size_t s = 0; s < c.runs.size(); ++s) {
            const int n = c.runs[s];
            const int fade = s + 1 < c.runs.size() ? std::min(c.fade, n - 1) : 0;
            for (int k = 0; k < n; ++k) {
                writer->Bitmaps.push_back(pictures[s].get());
                const int j = k - (n - fade) + 1;
                const QRgb shown = j >= 1 ? Blend(colours[s], colours[s + 1], j, fade + 1) : colours[s];
                expected.push_back(SolidFrame(48, onPalette(shown)));
            }
        }
        ASSERT_EQ(Write(), QString());
        const std::vector<QByteArray> frames = Frames();
        ASSERT_EQ(frames.size(), expected.size());
        for (std::size_t f = 0; f < frames.size(); ++f)
            EXPECT_EQ(frames[f].toHex(), expected[f].toHex()) << "frame " << f;
    }
}

// A smooth picture, so that two area-averaging scalers agree closely.
std::unique_ptr<TBitmap> Smooth()
{
    return MakeBitmap(96, 72, [](int x, int y) {
        return qRgb(int(127 + 120 * std::sin(x / 9.0)), int(127 + 120 * std::cos(y / 7.0)), (x + 2 * y) % 256);
    });
}

// ffmpeg's crop-and-scale (area averaging) of the picture, as BGR24.
QByteArray CropAndScale(const QString& bmp, const QRect& crop, QSize size)
{
    const auto r = testsupport::run(
        "ffmpeg", {"-v", "error", "-i", bmp, "-vf",
                   QStringLiteral("crop=%1:%2:%3:%4,scale=%5:%6:flags=area")
                       .arg(crop.width()).arg(crop.height()).arg(crop.x()).arg(crop.y())
                       .arg(size.width()).arg(size.height()),
                   "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    return r.exitCode == 0 ? r.out : QByteArray();
}

// Frame k of n shows the middle 1/s of the picture, s = 1 + (zoom - 1) k /
// (n - 1); a path moves the view from one rectangle to the other. Both
// equal the crop-and-scale of their view.
TEST_F(Slideshow, ZoomAndPathFramesEqualTheirCropAndScale)
{
    auto picture = Smooth();
    picture->SetPixelFormat(pf24bit);
    picture->SaveToFile(Out("p.bmp"));
    writer->SetWidth(24);
    writer->SetHeight(18);
    const struct {
        const char* name;
        double zoom;
        std::optional<TViewPath> path;
        std::vector<QRect> views;  // of frames 0, the middle and the last
    } cases[] = {
        {"zoom 2", 2.0, {}, {QRect(0, 0, 96, 72), QRect(16, 12, 64, 48), QRect(24, 18, 48, 36)}},
        {"path", 1.0,
         TViewPath{QRectF(0, 0, 48, 36), QRectF(48, 30, 48, 36), false},
         {QRect(0, 0, 48, 36), QRect(24, 15, 48, 36), QRect(48, 30, 48, 36)}},
        {"eased path, the middle as the linear one's", 1.5,
         TViewPath{QRectF(0, 0, 48, 36), QRectF(48, 30, 48, 36), true},
         {QRect(0, 0, 48, 36), QRect(24, 15, 48, 36), QRect(48, 30, 48, 36)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writer->SetZoom(c.zoom);
        writer->Paths = {c.path};
        writer->Bitmaps.assign(3, picture.get());
        ASSERT_EQ(Write(), QString());
        const std::vector<QByteArray> frames = Frames();
        ASSERT_EQ(frames.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const QByteArray reference = CropAndScale(Out("p.bmp"), c.views[k], QSize(24, 18));
            ASSERT_EQ(reference.size(), frames[k].size());
            EXPECT_GE(Psnr(frames[k], reference), 40) << "frame " << k;
        }
        EXPECT_LT(Psnr(frames[0], frames[2]), 30);
    }
}

// A path outside its picture names it, and no movie is written.
TEST_F(Slideshow, APathOutsideThePictureIsRefused)
{
    auto picture = Smooth();
    writer->Paths = {std::nullopt, TViewPath{QRectF(0, 0, 48, 36), QRectF(60, 40, 48, 36), false}};
    auto other = Smooth();
    writer->Bitmaps = {picture.get(), other.get(), other.get()};
    EXPECT_EQ(Write(), "The path rectangle 60,40,48,36 of picture 2 is not inside its 96 x 72 pixels");
    EXPECT_FALSE(QFileInfo::exists(writer->FileName()));
}

// The runs the window and the command line give make the movie a frame
// list makes, byte for byte; the writer takes one of the two.
TEST_F(Slideshow, RunsMakeTheMovieThatTheirFramesMake)
{
    auto picture = Smooth();
    auto other = Smooth();
    const TViewPath path{QRectF(0, 0, 48, 36), QRectF(40, 30, 48, 36), true};
    writer->SetCrossfadeFrames(2);
    writer->SetZoom(1.5);
    writer->Bitmaps = {picture.get(), picture.get(), picture.get(), other.get(), other.get(), other.get(), other.get(),
                       picture.get()};
    writer->Paths = {std::nullopt, path};
    ASSERT_EQ(Write(), QString());
    const QByteArray fromFrames = testsupport::readFile(writer->FileName());
    writer->Bitmaps.clear();
    writer->Paths.clear();
    writer->Runs = {{picture.get(), 2, {}}, {picture.get(), 1, {}}, {other.get(), 0, {}}, {other.get(), 4, path},
                    {picture.get(), 1, {}}};
    EXPECT_EQ(writer->FrameCount(), 8);
    ASSERT_EQ(Write(), QString());
    EXPECT_EQ(testsupport::readFile(writer->FileName()), fromFrames);

    writer->Bitmaps = {picture.get()};
    EXPECT_EQ(Write(), "The frames are given both as Bitmaps and as Runs");
}

TEST(Slides, RunsOfEqualFramesAreSlides)
{
    TBitmap a, b;
    const std::vector<TFrameRef> frames = {&a, &a, &a, &b, &a, &a};
    const TViewPath path{QRectF(0, 0, 1, 1), QRectF(1, 1, 1, 1), true};
    const std::vector<TSlide> slides = BuildSlides(frames, 2, {std::nullopt, path});
    ASSERT_EQ(slides.size(), 3u);
    EXPECT_EQ(slides[0].frames, 3);
    EXPECT_EQ(slides[0].fadeFrames, 2);
    EXPECT_EQ(slides[1].picture, TFrameRef(&b));
    EXPECT_EQ(slides[1].fadeFrames, 0);  // a run of one
    EXPECT_EQ(slides[1].path, path);
    EXPECT_EQ(slides[2].frames, 2);
    EXPECT_EQ(slides[2].fadeFrames, 0);  // the last
    EXPECT_FALSE(slides[2].path);

    // Runs of one picture are one slide unless one has a path; a run of no
    // frames shows nothing.
    const std::vector<TFrameRun> runs = {{&a, 2, {}}, {&a, 3, {}}, {&b, 0, {}}, {&a, 1, path}, {&a, 2, {}}};
    const std::vector<TSlide> fromRuns = BuildSlides(runs, 1);
    ASSERT_EQ(fromRuns.size(), 3u);
    EXPECT_EQ(fromRuns[0].frames, 5);
    EXPECT_FALSE(fromRuns[0].path);
    EXPECT_EQ(fromRuns[1].frames, 1);
    EXPECT_EQ(fromRuns[1].path, path);
    EXPECT_EQ(fromRuns[1].fadeFrames, 0);
    EXPECT_EQ(fromRuns[2].frames, 2);
}

}  // namespace
