// TBitmap, TCanvas and TPicture: sizes, shared pixels, drawing placement
// and the picture kinds chosen by extension.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "Graphics.h"
#include "GraphicsTestUtil.h"
#include "TestSupport.h"

namespace {

// Masks off the alpha byte so results compare with plain 0xRRGGBB literals. qRgb() sets alpha to
// 255, so an expected value built with it must be masked the same way.
QRgb At(const TBitmap& b, int x, int y) { return b.Image().pixel(x, y) & 0xFFFFFF; }

// The colour is a QRgb, with red in the high byte, unlike the TColor values that brushes and
// SetPixel take. SetSize must come before fill, which can only paint pixels that already exist.
TBitmap Solid(int w, int h, QRgb colour)
{
    TBitmap b;
    b.SetSize(w, h);
    b.Image().fill(colour);
    return b;
}

}  // namespace

// Width and height are remembered separately from the pixels, so setting one side must not lose
// the other. Handle() follows the pixels: null while either side is 0, the bitmap itself once both
// are set.
TEST(Bitmap, SidesAreKeptButPixelsNeedBoth)
{
    TBitmap b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Handle(), nullptr);
    // The frame export sets the height first, then the width.
    b.SetHeight(40);
    EXPECT_EQ(b.Height(), 40);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Handle(), nullptr);
    // The second side completes the pair: the remembered height 40 and the new width 50 give a
    // 50x40 image.
    b.SetWidth(50);
    ASSERT_FALSE(b.Empty());
    EXPECT_EQ(b.Handle(), &b);
    EXPECT_EQ(b.Image().size(), QSize(50, 40));
    EXPECT_EQ(b.Image().format(), QImage::Format_RGB32);
    EXPECT_EQ(At(b, 49, 39), 0xFFFFFFu);  // a new bitmap is white

    // Removing one side drops the pixels but not the other side, so the height still reads 40.
    b.SetWidth(0);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Handle(), nullptr);
    EXPECT_EQ(b.Height(), 40);
    // A negative side counts as 0 and does not raise.
    b.SetWidth(-5);
    EXPECT_EQ(b.Width(), 0);
}

TEST(Bitmap, ResizeKeepsPixelsInsideAndPaintsNewOnesWhite)
{
    TBitmap b = Solid(4, 3, qRgb(10, 20, 30));
    // One call grows the width from 4 to 6 and cuts the height from 3 to 2. Pixel (3, 1) is the
    // last old corner that survives; columns 4 and 5 are new.
    b.SetSize(6, 2);
    EXPECT_EQ(At(b, 3, 1), qRgb(10, 20, 30) & 0xFFFFFF);
    EXPECT_EQ(At(b, 4, 0), 0xFFFFFFu);
    EXPECT_EQ(At(b, 5, 1), 0xFFFFFFu);
}

TEST(Bitmap, TooLargeRaisesAndKeepsTheOldSize)
{
    TBitmap b = Solid(4, 3, qRgb(1, 2, 3));
    // 2^20 by 2^20 is 2^40 pixels, or 4 TiB at 4 bytes each. The sides must not change before the
    // allocation has succeeded, or Width() and Height() would disagree with the image that was
    // kept.
    EXPECT_THROW(b.SetSize(1 << 20, 1 << 20), EOutOfResources);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.Image().size(), QSize(4, 3));
}

TEST(Bitmap, AssignSharesPixelsUntilOneIsDrawnOn)
{
    TBitmap source = Solid(8, 8, qRgb(200, 0, 0));
    source.SetPixelFormat(pf24bit);
    TBitmap copy;
    copy.Assign(source);
    // constBits() is used because bits() would detach the shared QImage data and make the
    // addresses differ by itself. Equal addresses mean that Assign copied no pixels.
    EXPECT_EQ(copy.Image().constBits(), source.Image().constBits());
    EXPECT_EQ(copy.PixelFormat(), pf24bit);

    // The first write through the copy's canvas has to detach the shared pixels; otherwise the
    // white point would show up in the source too.
    copy.Canvas()->SetPixel(1, 1, clWhite);
    EXPECT_NE(copy.Image().constBits(), source.Image().constBits());
    EXPECT_EQ(At(source, 1, 1), qRgb(200, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(At(copy, 1, 1), 0xFFFFFFu);
    // The copy's canvas draws on the copy, not on the source.
    EXPECT_EQ(copy.Canvas()->Width(), 8);
}

TEST(Canvas, PixelUsesTheBgrColourOrderAndIgnoresOutsidePoints)
{
    TBitmap b = Solid(3, 2, qRgb(0, 0, 0));
    TCanvas* c = b.Canvas();
    c->SetPixel(2, 1, RGBToColor(1, 2, 3));
    EXPECT_EQ(b.Image().pixel(2, 1), qRgb(1, 2, 3));
    // A TColor holds red in the low byte and blue in the high one, so red 1, green 2, blue 3 reads
    // back as 0x030201, while the image itself stores the QRgb order.
    EXPECT_EQ(c->Pixel(2, 1), TColor(0x030201));
    // On a 3x2 bitmap each of these points lies one step beyond a different edge: left, right,
    // bottom and top.
    for (const QPoint p : {QPoint(-1, 0), QPoint(3, 0), QPoint(0, 2), QPoint(0, -1)}) {
        EXPECT_EQ(c->Pixel(p.x(), p.y()), CLR_INVALID);
        c->SetPixel(p.x(), p.y(), clWhite);  // ignored
    }
    // A bitmap without pixels still hands out a canvas, and every point on it counts as outside.
    TBitmap empty;
    EXPECT_EQ(empty.Canvas()->Pixel(0, 0), CLR_INVALID);
}

TEST(Canvas, FillRectClipsAndHonoursTheBrush)
{
    TBitmap b = Solid(10, 10, qRgb(0, 0, 0));
    TCanvas* c = b.Canvas();
    c->Brush().SetColor(RGBToColor(0, 255, 0));
    // The rectangle spans x from -5 to 94 and y from 8 to 107, so only rows 8 and 9 of the 10x10
    // bitmap are filled, over their full width.
    c->FillRect(QRect(-5, 8, 100, 100));
    EXPECT_EQ(At(b, 0, 8), 0x00FF00u);
    EXPECT_EQ(At(b, 9, 9), 0x00FF00u);
    EXPECT_EQ(At(b, 0, 7), 0u);
    // With a clear brush FillRect paints nothing, although the brush still holds green. Pixel (0,
    // 0) was outside the first fill, so it must still be black.
    c->Brush().SetStyle(bsClear);
    c->FillRect(QRect(0, 0, 10, 10));
    EXPECT_EQ(At(b, 0, 0), 0u);
    // Drawing on a bitmap without pixels does nothing.
    TBitmap empty;
    // Only one side is set, so the width is 10 but there are no pixels. The three drawing calls
    // below must each cope with that.
    empty.SetWidth(10);
    empty.Canvas()->FillRect(QRect(0, 0, 10, 10));
    empty.Canvas()->Draw(0, 0, b);
    empty.Canvas()->StretchDraw(QRect(0, 0, 10, 10), b);
    EXPECT_TRUE(empty.Empty());
}

// Draw at natural size: the source's pixel (sx, sy) lands on (x + sx, y + sy)
// when inside; everything else keeps the background.
struct DrawCase {
    const char* name;
    QSize canvas;
    QSize source;
    // Where the source's top left corner goes on the canvas; it may be negative or beyond the far
    // edge.
    QPoint at;
};

class CanvasDraw : public testing::TestWithParam<DrawCase> {};

TEST_P(CanvasDraw, PlacesTheSourceAtNaturalSizeClipped)
{
    const DrawCase& t = GetParam();
    TBitmap canvas = Solid(t.canvas.width(), t.canvas.height(), qRgb(1, 2, 3));
    TBitmap source;
    source.SetImage(gfxtest::Pattern(t.source.width(), t.source.height()));
    canvas.Canvas()->Draw(t.at.x(), t.at.y(), source);
    for (int y = 0; y < t.canvas.height(); ++y) {
        for (int x = 0; x < t.canvas.width(); ++x) {
            // Maps a canvas pixel back to the source. With NegativeOffset at (-10, -5), canvas (0,
            // 0) shows source (10, 5), and canvas column 14 shows the last source column, 24; from
            // column 15 on the background remains.
            const QPoint s(x - t.at.x(), y - t.at.y());
            const QRgb expected = source.Image().rect().contains(s) ? source.Image().pixel(s)
                                                                    : qRgb(1, 2, 3);
            ASSERT_EQ(canvas.Image().pixel(x, y), expected) << "at " << x << "," << y;
        }
    }
}

// OffsetInside ends at column 28 and row 18 of a 30x20 canvas, so it fits without clipping.
// OutsideEntirely starts at x = 30, the first column past the edge, and must leave the canvas as
// it was.
INSTANTIATE_TEST_SUITE_P(
    Placement, CanvasDraw,
    testing::Values(DrawCase{"SmallerInTheCorner", {100, 80}, {50, 40}, {0, 0}},
                    DrawCase{"LargerIsCutOff", {100, 80}, {200, 150}, {0, 0}},
                    DrawCase{"NegativeOffset", {30, 20}, {25, 25}, {-10, -5}},
                    DrawCase{"OffsetInside", {30, 20}, {5, 5}, {24, 14}},
                    DrawCase{"OutsideEntirely", {30, 20}, {5, 5}, {30, 0}}),
    [](const testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

TEST(Canvas, StretchDrawFillsTheDestinationOnly)
{
    // Left half red, right half blue: after scaling 50x40 to 100x80 the left
    // columns are red and the right ones blue, nothing outside dest changes.
    TBitmap source = Solid(50, 40, qRgb(255, 0, 0));
    source.Canvas()->Brush().SetColor(RGBToColor(0, 0, 255));
    source.Canvas()->FillRect(QRect(25, 0, 25, 40));

    TBitmap frame = Solid(100, 80, qRgb(0, 255, 0));
    frame.Canvas()->StretchDraw(QRect(0, 0, 100, 80), source);
    // The colours meet at source column 25, which is column 50 here. The samples at 40 and 60 keep
    // clear of that seam, where scaling may blend red and blue.
    EXPECT_EQ(At(frame, 0, 0), 0xFF0000u);
    EXPECT_EQ(At(frame, 40, 79), 0xFF0000u);
    EXPECT_EQ(At(frame, 60, 0), 0x0000FFu);
    EXPECT_EQ(At(frame, 99, 79), 0x0000FFu);

    TBitmap inset = Solid(100, 80, qRgb(0, 255, 0));
    // The destination covers columns 10 to 29 and rows 10 to 39. The checks below take pixels on
    // both sides of its edges, so a size that is off by one is caught.
    inset.Canvas()->StretchDraw(QRect(10, 10, 20, 30), source);
    EXPECT_EQ(At(inset, 9, 10), 0x00FF00u);
    EXPECT_EQ(At(inset, 10, 10), 0xFF0000u);
    EXPECT_EQ(At(inset, 29, 39), 0x0000FFu);
    EXPECT_EQ(At(inset, 30, 39), 0x00FF00u);
    EXPECT_EQ(At(inset, 29, 40), 0x00FF00u);
}

// Shrinking averages the area each pixel covers, as Qt's smooth scaling
// does; the canvas does it on its own, so each case is held to Qt's result.
struct ShrinkCase {
    const char* name;
    QSize from, to;
};

class CanvasShrink : public testing::TestWithParam<ShrinkCase> {};

TEST_P(CanvasShrink, AveragesTheAreaEachPixelCoversAsQtDoes)
{
    const ShrinkCase& c = GetParam();
    TBitmap source;
    source.SetImage(gfxtest::Pattern(c.from.width(), c.from.height()));
    // Two extra pixels each way leave a one-pixel green border around the destination, which
    // starts at (1, 1). Painting past any side would change the border.
    TBitmap frame = Solid(c.to.width() + 2, c.to.height() + 2, qRgb(0, 255, 0));
    frame.Canvas()->StretchDraw(QRect(QPoint(1, 1), c.to), source);
    const QImage qt = source.Image().scaled(c.to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Holds the largest difference in any single colour channel over the whole picture, so one bad
    // pixel cannot hide in an average.
    int worst = 0;
    for (int y = 0; y < c.to.height(); ++y)
        for (int x = 0; x < c.to.width(); ++x) {
            const QRgb ours = frame.Image().pixel(x + 1, y + 1), theirs = qt.pixel(x, y);
            // Alpha is checked on the raw pixel because At() would mask it away.
            ASSERT_EQ(qAlpha(ours), 255);
            worst = std::max({worst, std::abs(qRed(ours) - qRed(theirs)), std::abs(qGreen(ours) - qGreen(theirs)),
                              std::abs(qBlue(ours) - qBlue(theirs))});
        }
    // Two steps out of 255 leave room for the two scalers to round differently, but not for
    // choosing or weighting other source pixels in a visible way.
    EXPECT_LE(worst, 2);
    // The border around the destination is untouched.
    EXPECT_EQ(At(frame, 0, 0), 0x00FF00u);
    EXPECT_EQ(At(frame, c.to.width() + 1, c.to.height() + 1), 0x00FF00u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CanvasShrink,
    testing::Values(ShrinkCase{"Half", {64, 48}, {32, 24}}, ShrinkCase{"Uneven", {64, 48}, {23, 17}},
                    ShrinkCase{"PhotoToHd", {1000, 750}, {640, 360}}, ShrinkCase{"OneSideOnly", {100, 10}, {100, 3}},
                    ShrinkCase{"ToOnePixel", {37, 5}, {1, 1}}, ShrinkCase{"BarelySmaller", {101, 51}, {100, 50}},
                    ShrinkCase{"SixtyFourToOne", {1280, 64}, {20, 1}}, ShrinkCase{"NineThousandToOne", {9000, 3}, {1, 1}}),
    [](const testing::TestParamInfo<ShrinkCase>& info) { return info.param.name; });

TEST(Canvas, ShrinkingMixesExactlyTheCoveredPixels)
{
    // Black and white columns: halving gives the mean grey, rounded; a
    // solid colour stays exactly itself at any size.
    TBitmap stripes = Solid(8, 4, qRgb(0, 0, 0));
    for (int x = 1; x < 8; x += 2)
        for (int y = 0; y < 4; ++y)
            stripes.Image().setPixel(x, y, qRgb(255, 255, 255));
    TBitmap half = Solid(4, 2, 0);
    // Each target pixel covers two black and two white ones: 510 / 4 = 127.5, which rounds up to
    // 128, or 0x80.
    half.Canvas()->StretchDraw(QRect(0, 0, 4, 2), stripes);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(At(half, x, 1), 0x808080u) << x;

    // 97 / 13 and 61 / 7 are not whole, so target pixels take fractional shares of source pixels.
    // Unless those shares add up to exactly one, a channel would drift from 12, 200, 77, which is
    // 0x0CC84D.
    TBitmap solid = Solid(97, 61, qRgb(12, 200, 77));
    TBitmap small = Solid(13, 7, 0);
    small.Canvas()->StretchDraw(QRect(0, 0, 13, 7), solid);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(At(small, x, y), 0x0CC84Du) << x << "," << y;
}

TEST(Canvas, StretchDrawOfTheSameSizeIsAPlainCopy)
{
    TBitmap source;
    source.SetImage(gfxtest::Pattern(64, 48));
    TBitmap frame = Solid(64, 48, qRgb(0, 0, 0));
    // Equal sizes must skip any smoothing: the images are compared exactly, with no tolerance as
    // in the shrinking cases.
    frame.Canvas()->StretchDraw(QRect(0, 0, 64, 48), source);
    EXPECT_EQ(frame.Image(), source.Image());
}

// Drawing a part of a picture is drawing a copy of that part: shrunk by the
// same averaging (the part's own pixels only, nothing from beside it),
// copied at its own size, enlarged, and clipped to the picture.
TEST(Canvas, StretchDrawOfAPartIsTheDrawingOfThatPart)
{
    TBitmap source;
    source.SetImage(gfxtest::Pattern(90, 60));
    struct Case {
        const char* what;
        QRect part, dest;
    };
    const Case cases[] = {
        {"shrunk", {17, 9, 40, 30}, {2, 3, 16, 12}},
        {"own size", {30, 20, 25, 15}, {0, 0, 25, 15}},
        {"enlarged", {5, 5, 10, 8}, {1, 1, 30, 24}},
        {"clipped to the picture", {80, 50, 40, 40}, {0, 0, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap part;
        // QImage::copy pads whatever lies outside the image with blank pixels, so the part is
        // clipped first. For the last case, 40x40 at (80, 50) becomes 10x10, and that remainder is
        // stretched over the whole 5x5 destination.
        part.SetImage(source.Image().copy(c.part.intersected(source.Image().rect())));
        TBitmap fromPart = Solid(32, 28, qRgb(0, 255, 0));
        TBitmap fromCopy = Solid(32, 28, qRgb(0, 255, 0));
        fromPart.Canvas()->StretchDraw(c.dest, source, c.part);
        fromCopy.Canvas()->StretchDraw(c.dest, part);
        EXPECT_EQ(fromPart.Image(), fromCopy.Image());
        // Two untouched frames would also be equal, so this makes sure that something was drawn.
        EXPECT_NE(fromPart.Image(), Solid(32, 28, qRgb(0, 255, 0)).Image());
    }
    // A part outside the picture draws nothing.
    TBitmap frame = Solid(8, 8, qRgb(0, 255, 0));
    // The source is 90 wide, so its last column is 89 and a part starting at x = 90 has no pixel
    // in common with it.
    frame.Canvas()->StretchDraw(QRect(0, 0, 8, 8), source, QRect(90, 0, 5, 5));
    EXPECT_EQ(frame.Image(), Solid(8, 8, qRgb(0, 255, 0)).Image());
}

TEST(Canvas, CopyRectCopiesPixelForPixelAndClips)
{
    const QImage source = gfxtest::Pattern(20, 10);
    TBitmap b = Solid(10, 10, qRgb(0, 0, 0));
    // The source rectangle starts 2 pixels left of the source: those two
    // destination columns keep their colour, the rest lines up.
    b.Canvas()->CopyRect(QRect(0, 0, 6, 4), source, QRect(-2, 3, 6, 4));
    EXPECT_EQ(At(b, 0, 0), 0u);
    EXPECT_EQ(At(b, 1, 3), 0u);
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 6; ++x)
            EXPECT_EQ(b.Image().pixel(x, y), source.pixel(x - 2, y + 3));
    EXPECT_EQ(At(b, 6, 0), 0u);
    EXPECT_EQ(At(b, 0, 4), 0u);
    // Different sizes scale: one source pixel covers the whole canvas.
    QImage dot(2, 2, QImage::Format_RGB32);
    dot.fill(qRgb(7, 8, 9));
    // The pixel diagonally next to the copied one is much brighter, so (9, 9) would show it if
    // scaling blended in neighbours from outside the source rectangle.
    dot.setPixel(1, 1, qRgb(200, 200, 200));
    b.Canvas()->CopyRect(QRect(0, 0, 10, 10), dot, QRect(0, 0, 1, 1));
    EXPECT_EQ(b.Image().pixel(0, 0), qRgb(7, 8, 9));
    EXPECT_EQ(b.Image().pixel(9, 9), qRgb(7, 8, 9));
}

// ---------------------------------------------------------------------------

class PictureFiles : public testing::Test {
protected:
    // Writes one 12x9 pattern in several formats, with extensions in mixed case. The files with
    // unknown extensions hold ordinary bitmap data, so only their names can be the reason for a
    // refusal.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TBitmap b;
        b.SetImage(gfxtest::Pattern(12, 9));
        b.SaveToFile(path("x.BMP"));
        TJPEGImage jpeg;
        jpeg.Assign(b);
        jpeg.SaveToFile(path("A.JPG"));
        jpeg.SaveToFile(path("b.jpeg"));
        TGIFImage gif;
        gif.Assign(b);
        gif.SaveToFile(path("c.Gif"));
        b.SaveToFile(path("d.xyz"));
        b.SaveToFile(path("e.XyZ"));
        b.SaveToFile(path("noextension"));
        // Plain text is enough here: the tests expect a TMetafile from the extension alone, even
        // though the content is no metafile.
        testsupport::writeFile(path("f.emf"), "not really a metafile");
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(PictureFiles, ExtensionPicksTheGraphicClass)
{
    struct Case {
        const char* file;
        const char* kind;
    } cases[] = {{"x.BMP", "bmp"}, {"A.JPG", "jpeg"}, {"b.jpeg", "jpeg"},
                 {"c.Gif", "gif"}, {"f.emf", "metafile"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TPicture picture;
        picture.LoadFromFile(path(c.file));
        TGraphic* g = picture.Graphic();
        ASSERT_NE(g, nullptr);
        const QString kind = c.kind;
        if (kind == "bmp")
            EXPECT_NE(dynamic_cast<TBitmap*>(g), nullptr);
        else if (kind == "jpeg")
            EXPECT_NE(dynamic_cast<TJPEGImage*>(g), nullptr);
        else if (kind == "gif")
            EXPECT_NE(dynamic_cast<TGIFImage*>(g), nullptr);
        else
            EXPECT_NE(dynamic_cast<TMetafile*>(g), nullptr);
        // The metafile's content is only text, so it has no 12x9 size to compare.
        if (kind != "metafile") {
            EXPECT_EQ(picture.Width(), 12);
            EXPECT_EQ(picture.Height(), 9);
        }
    }
}

TEST_F(PictureFiles, UnknownExtensionIsNamedAsTypedAndKeepsTheOldGraphic)
{
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {{"d.xyz", "Extension de fichier graphique inconnue (.xyz)"},
                 {"e.XyZ", "Extension de fichier graphique inconnue (.XyZ)"},
                 {"noextension", "Extension de fichier graphique inconnue (.)"}};
    TPicture picture;
    picture.LoadFromFile(path("x.BMP"));
    // Kept as a pointer because a failed load must leave the very same object in place, not an
    // equal replacement. The picture therefore has to hold a graphic before the first refusal.
    TGraphic* before = picture.Graphic();
    for (const Case& c : cases) {
        try {
            picture.LoadFromFile(path(c.file));
            // Reached only when no exception was thrown; without it a load that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(picture.Graphic(), before);
    }
}

TEST_F(PictureFiles, IconIsHeldByThePictureButRefusedByTheBitmapReader)
{
    ASSERT_TRUE(gfxtest::Convert({"-size", "16x16", "xc:red", path("i.ico")}));
    TPicture picture;
    picture.LoadFromFile(path("i.ico"));
    auto* icon = dynamic_cast<TIcon*>(picture.Graphic());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Width(), 16);
    EXPECT_EQ(icon->ToImage().pixel(3, 3) & 0xFFFFFF, 0xFF0000u);

    // The same file goes straight to the bitmap class, so the choice by extension is bypassed and
    // the bitmap reader itself has to refuse it.
    TBitmap b;
    try {
        b.LoadFromFile(path("i.ico"));
        ADD_FAILURE() << "the icon was read as a bitmap";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Image bitmap incorrecte");
    }
    // An icon drawn on a canvas shows its picture.
    TBitmap canvas = Solid(20, 20, qRgb(0, 0, 0));
    // The 16x16 icon covers columns and rows 2 to 17, so (2, 2) is its first red pixel and (1, 1)
    // still shows the background.
    canvas.Canvas()->Draw(2, 2, *icon);
    EXPECT_EQ(At(canvas, 2, 2), 0xFF0000u);
    EXPECT_EQ(At(canvas, 1, 1), 0u);
}

TEST_F(PictureFiles, MissingAndUnwritableFilesNameThePath)
{
    const QString missing = path("missing.bmp");
    TPicture picture;
    try {
        picture.LoadFromFile(missing);
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Impossible d'ouvrir le fichier " + missing);
    }

    TBitmap b;
    b.SetImage(gfxtest::Pattern(4, 4));
    TJPEGImage jpeg;
    jpeg.Assign(b);
    TGIFImage gif;
    gif.Assign(b);
    // The parent folder does not exist, so creating the file fails for every format.
    const QString target = path("no-such-folder/out");
    for (const TGraphic* g : std::initializer_list<const TGraphic*>{&b, &jpeg, &gif}) {
        try {
            g->SaveToFile(target);
            ADD_FAILURE();
        } catch (const EFCreateError& e) {
            // The message contains an accented letter, so the bytes of what() have to be decoded
            // as UTF-8 before comparing.
            EXPECT_EQ(QString::fromUtf8(e.what()), "Impossible de créer le fichier " + target);
        }
    }
}

TEST_F(PictureFiles, AFileThatIsNoRegularFileIsRefusedAtOnce)
{
    // A FIFO named like a picture would block the reader for good (the
    // window with it); a folder cannot be read either.
    for (const char* name : {"pipe.bmp", "pipe.JPG", "pipe.gif", "pipe.emf"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bmp"));
    for (const char* name : {"pipe.bmp", "pipe.JPG", "pipe.gif", "pipe.emf", "folder.bmp"}) {
        SCOPED_TRACE(name);
        // A writer held open, so that a reader waiting on the FIFO can be
        // let go should the test fail.
        int writer = ::open(QFile::encodeName(path(name)).constData(), O_RDWR | O_NONBLOCK);
        // The load runs on its own thread so that a blocked reader can be timed out. Exceptions
        // become their message text there, which lets one comparison below cover both refusal and
        // an unexpected success.
        auto load = std::async(std::launch::async, [&] {
            try {
                TPicture picture;
                picture.LoadFromFile(path(name));
                return QStringLiteral("loaded");
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            }
        });
        if (load.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
            ADD_FAILURE() << "the reader waited on the file";
            ::close(writer);
            // Closing the only writer gives a waiting reader end of file, so load.get() below can
            // return. Setting -1 keeps the descriptor from being closed twice.
            writer = -1;
        }
        EXPECT_EQ(load.get(), "Impossible d'ouvrir le fichier " + path(name));
        // The value is also -1 for the folder, since a directory cannot be opened for writing.
        if (writer >= 0)
            ::close(writer);
    }
}

TEST(Picture, AssignCopiesTheGraphicAndNullEmpties)
{
    TBitmap b = Solid(5, 4, qRgb(9, 9, 9));
    TPicture picture;
    picture.Assign(&b);
    auto* held = dynamic_cast<TBitmap*>(picture.Graphic());
    ASSERT_NE(held, nullptr);
    // The picture owns a separate TBitmap of the same class, yet the next check shows that both
    // still share one pixel buffer, as with TBitmap::Assign.
    EXPECT_NE(held, &b);
    EXPECT_EQ(held->Image().constBits(), b.Image().constBits());
    EXPECT_EQ(picture.Width(), 5);
    // Assigning null is a valid way to clear a picture; its width then reads 0 instead of failing
    // for want of a graphic.
    picture.Assign(nullptr);
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 0);
}
