// DrawView (sub-pixel views of a picture) and BlendBitmaps (cross-fades).
#include <gtest/gtest.h>

#include <cmath>

#include "Graphics.h"
#include "GraphicsTestUtil.h"

namespace {

// A picture whose red level is 4 x its column, blue 4 x its row: a view of
// it shows where it samples.
TBitmap Ramp(int w, int h)
{
    TBitmap b;
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.Image().setPixel(x, y, qRgb(4 * x, 128, 4 * y));
    return b;
}

TBitmap Blank(int w, int h)
{
    TBitmap b;
    b.SetSize(w, h);
    b.Image().fill(qRgb(1, 2, 3));
    return b;
}

struct ViewCase {
    const char* name;
    QRectF view;
    int width;  // of the dest, at (0, 0); the dest is 8 rows high
};

// A target pixel shows the ramp where its centre falls in the view: for a
// linear ramp, area averaging and bilinear sampling both give about 4 x
// (start + (i + 0.5) x step - 0.5) along a side (within a level: the ramp
// is a staircase of whole pixels), so a view moved by a quarter pixel moves
// every level by one.
TEST(DrawView, SamplesTheRampWhereTheViewFalls)
{
    const ViewCase cases[] = {
        {"aligned, same size", QRectF(10, 4, 32, 8), 32},
        {"quarter pixel right", QRectF(10.25, 4, 32, 8), 32},
        {"half pixel right and down", QRectF(10.5, 4.5, 32, 8), 32},
        {"three quarters", QRectF(10.75, 4.75, 32, 8), 32},
        {"shrunk by 2, shifted a quarter", QRectF(3.25, 2, 40, 16), 20},
        {"shrunk by 2.5", QRectF(2.4, 1, 50, 20), 20},
        {"enlarged by 4", QRectF(20.125, 10, 8, 2), 32},
        {"enlarged by 1.5, shifted a third", QRectF(12.33, 9.33, 24, 5.333), 36},
    };
    const TBitmap source = Ramp(60, 40);
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap target = Blank(c.width, 8);
        DrawView(target, QRect(0, 0, c.width, 8), source, c.view);
        const double stepX = c.view.width() / c.width, stepY = c.view.height() / 8;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < c.width; ++x) {
                const QRgb p = target.Image().pixel(x, y);
                const double red = 4 * (c.view.x() + (x + 0.5) * stepX - 0.5);
                const double blue = 4 * (c.view.y() + (y + 0.5) * stepY - 0.5);
                ASSERT_NEAR(qRed(p), red, 1.0) << x << "," << y;
                ASSERT_NEAR(qBlue(p), blue, 1.0) << x << "," << y;
                ASSERT_EQ(qGreen(p), 128);
            }
    }
}

// Whole-pixel views shrink as StretchDraw does, within a level.
TEST(DrawView, AlignedViewsMatchTheShrink)
{
    const TBitmap source = [] {
        TBitmap b;
        b.SetImage(gfxtest::Pattern(97, 61));
        return b;
    }();
    const struct {
        QRect part;
        QSize size;
    } cases[] = {
        {QRect(0, 0, 97, 61), QSize(23, 17)},
        {QRect(13, 7, 60, 40), QSize(20, 9)},
        {QRect(1, 1, 96, 60), QSize(96, 60)},
    };
    for (const auto& c : cases) {
        TBitmap ours = Blank(c.size.width(), c.size.height());
        TBitmap shrunk = Blank(c.size.width(), c.size.height());
        DrawView(ours, QRect(QPoint(0, 0), c.size), source, QRectF(c.part));
        shrunk.Canvas()->StretchDraw(QRect(QPoint(0, 0), c.size), source, c.part);
        EXPECT_LE(gfxtest::MaxChannelDifference(ours.Image(), shrunk.Image()), 1) << c.part.x();
    }
}

// A dest reaching past the target keeps its mapping: only the inside is
// drawn, as the matching part of the whole dest.
TEST(DrawView, ClipsTheDestToTheTarget)
{
    const TBitmap source = Ramp(60, 40);
    TBitmap whole = Blank(24, 8);
    DrawView(whole, QRect(0, 0, 24, 8), source, QRectF(5.5, 3, 24, 8));
    TBitmap clipped = Blank(16, 8);
    DrawView(clipped, QRect(-8, 0, 24, 8), source, QRectF(5.5, 3, 24, 8));
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(clipped.Image().pixel(x, 3), whole.Image().pixel(x + 8, 3)) << x;
    TBitmap untouched = Blank(8, 8);
    DrawView(untouched, QRect(8, 0, 8, 8), source, QRectF(0, 0, 8, 8));
    DrawView(untouched, QRect(0, 0, 8, 8), source, QRectF(0, 0, 0, 8));
    EXPECT_EQ(gfxtest::MaxChannelDifference(untouched.Image(), Blank(8, 8).Image()), 0);
}

TEST(BlendBitmaps, RoundsEachChannelToTheNearestLevel)
{
    const struct {
        int a, b, part, whole, expected;
    } cases[] = {
        {0, 255, 0, 3, 0},      {0, 255, 3, 3, 255},   {0, 255, 1, 3, 85},   {0, 255, 2, 3, 170},
        {0, 255, 1, 2, 128},    {100, 101, 1, 2, 101}, {200, 0, 2, 3, 67},   {255, 0, 1, 11, 232},
        {17, 240, 5, 11, 118},  {240, 17, 10, 11, 37}, {9, 9, 4, 7, 9},
    };
    for (const auto& c : cases) {
        TBitmap a = Blank(3, 2), b = Blank(3, 2), out;
        a.Image().fill(qRgb(c.a, c.b, 50));
        b.Image().fill(qRgb(c.b, c.a, 50));
        BlendBitmaps(out, a, b, c.part, c.whole);
        ASSERT_EQ(out.Width(), 3);
        ASSERT_EQ(out.Height(), 2);
        const double exact = c.a + (c.b - c.a) * double(c.part) / c.whole;
        EXPECT_EQ(qRed(out.Image().pixel(2, 1)), c.expected) << c.a << " " << c.b << " " << c.part << "/" << c.whole;
        EXPECT_LE(std::abs(c.expected - exact), 0.5);
        const double mirrored = c.b + (c.a - c.b) * double(c.part) / c.whole;
        EXPECT_EQ(qGreen(out.Image().pixel(0, 0)), int(std::floor(mirrored + 0.5)));
        EXPECT_EQ(qBlue(out.Image().pixel(1, 0)), 50);
    }
}

TEST(BlendBitmaps, RefusesDifferentSizesAndBadFractions)
{
    TBitmap a = Blank(3, 2), b = Blank(2, 3), out;
    EXPECT_THROW(BlendBitmaps(out, a, b, 1, 2), EGraphicsError);
    EXPECT_THROW(BlendBitmaps(out, a, a, 3, 2), EGraphicsError);
    EXPECT_THROW(BlendBitmaps(out, a, a, 0, 0), EGraphicsError);
    // The target may be one of the blended pictures.
    TBitmap c = Blank(3, 2);
    c.Image().fill(qRgb(255, 255, 255));
    BlendBitmaps(a, a, c, 1, 2);
    EXPECT_EQ(qRed(a.Image().pixel(0, 0)), 128);
}

}  // namespace
