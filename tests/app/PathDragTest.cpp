// A picture's path set in the window: drags on the preview give the view's
// start and end rectangles in the picture's pixels, the context menu takes
// the path away, and a saved list carries it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

class PathDrag : public apptest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->SaveList->InitialDir = dir.path();
        // Twice the preview's size: one preview pixel is two of the picture's.
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(qRgb(128, 128, 128));
        apptest::SavePicture(Path("grey.bmp"), image);
        Add({"grey.bmp"});
        Select(0);
        form->ListBox1Click();
        ASSERT_EQ(form->Image1->pixmap().size(), QSize(320, 240));
    }
    // (QTest takes a null point for the widget's centre: no drag starts at 0,0.)
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QTest::mousePress(form->Image1, Qt::LeftButton, keys, from);
        QTest::mouseMove(form->Image1, (from + to) / 2);
        QTest::mouseMove(form->Image1, to);
        QTest::mouseRelease(form->Image1, Qt::LeftButton, keys, to);
    }
    void SetFrame(const char* w, const char* h)
    {
        form->Edit2->setText(w);
        form->Edit3->setText(h);
    }
    const std::optional<TViewPath>& View() const { return form->Movie.entries[0].view; }
};

void ExpectNear(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 2) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), 2) << "y";
    EXPECT_NEAR(actual.width(), expected.width(), 2) << "width";
    EXPECT_NEAR(actual.height(), expected.height(), 2) << "height";
}

TEST_F(PathDrag, DragsSetTheStartAndShiftDragsTheEndInThePicturesPixels)
{
    const QRectF whole(0, 0, 640, 480);
    const struct {
        const char* what;
        const char* frameW;
        const char* frameH;
        QPoint from, to;
        bool end;
        QRectF expected;
    } cases[] = {
        {"a free rectangle", "0", "0", {10, 20}, {110, 70}, false, {20, 40, 200, 100}},
        {"dragged up and left", "0", "0", {300, 230}, {200, 150}, true, {400, 300, 200, 160}},
        {"the frame's shape kept", "16", "9", {1, 1}, {161, 46}, false, {2, 2, 320, 180}},
        {"grown to hold the drag", "4", "3", {20, 10}, {50, 100}, true, {40, 20, 240, 180}},
        {"past the picture's edge", "0", "0", {160, 120}, {500, 400}, false, {320, 240, 320, 240}},
        {"shrunk to fit in the picture", "1", "1", {1, 1}, {319, 100}, true, {2, 0, 480, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFrame(c.frameW, c.frameH);
        const std::optional<TViewPath> before = View();
        Drag(c.from, c.to, c.end ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_TRUE(View().has_value());
        ExpectNear(c.end ? View()->to : View()->from, c.expected);
        // The other rectangle stays; a new path's is the whole picture.
        const QRectF other = c.end ? View()->from : View()->to;
        EXPECT_EQ(other, before ? (c.end ? before->from : before->to) : whole);
        EXPECT_TRUE(View()->from.x() >= 0 && View()->from.right() <= 640 && View()->from.bottom() <= 480);
        EXPECT_TRUE(View()->to.x() >= 0 && View()->to.right() <= 640 && View()->to.bottom() <= 480);
    }
    // A click is no drag.
    const TViewPath kept = *View();
    QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_EQ(*View(), kept);
}

// Whether a colour is somewhere in a rectangle of an image.
bool Holds(const QImage& image, const QRect& where, QRgb colour)
{
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == colour)
                return true;
    return false;
}

TEST_F(PathDrag, ThePathShowsIsSavedAndIsRemoved)
{
    SetFrame("0", "0");
    Drag({10, 20}, {110, 70});
    const auto save = [this] {
        apptest::ErrorBoxes errors;
        apptest::ModalAnswer answer(apptest::TypeNames({"path"}));
        form->SaveListAs1->trigger();
        EXPECT_TRUE(errors.shown.isEmpty());
        EXPECT_FALSE(form->Modified());
        return testsupport::readFile(Path("path.rwlist"));
    };
    save();
    Drag({200, 150}, {300, 230}, Qt::ShiftModifier);
    ASSERT_TRUE(View().has_value());
    EXPECT_TRUE(form->Modified());
    EXPECT_TRUE(form->windowTitle().contains(u'*'));
    // The preview draws both at its scale: the start's left side green, the
    // end's right side red.
    const QImage shown = form->Image1->pixmap().toImage();
    EXPECT_TRUE(Holds(shown, QRect(9, 30, 3, 30), 0x00FF00u));
    EXPECT_TRUE(Holds(shown, QRect(297, 160, 4, 60), 0xFF0000u));
    EXPECT_FALSE(Holds(shown, QRect(120, 100, 60, 40), 0x00FF00u));

    const QByteArray list = save();
    EXPECT_TRUE(list.contains("grey.bmp 1 from=20,40,200,100 to=400,300,200,160\n")) << list.toStdString();

    form->RemovePath1->trigger();
    EXPECT_FALSE(View().has_value());
    EXPECT_TRUE(form->Modified());
    EXPECT_FALSE(Holds(form->Image1->pixmap().toImage(), QRect(9, 30, 3, 30), 0x00FF00u));
    EXPECT_FALSE(save().contains("from="));
    // A drag afterwards starts a new path.
    Drag({1, 1}, {161, 121}, Qt::ShiftModifier);
    ASSERT_TRUE(View().has_value());
    EXPECT_EQ(View()->from, QRectF(0, 0, 640, 480));
    ExpectNear(View()->to, QRectF(2, 2, 320, 240));
}

}  // namespace
