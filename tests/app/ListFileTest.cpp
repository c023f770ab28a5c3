// The list file through the real window (Save list, Open list, the title,
// the unsaved-changes question) and the list editing commands: the count
// for a selection, Delete, the size boxes, files dropped on the window.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

using apptest::ErrorBoxes;
using apptest::ModalAnswer;
using apptest::ModalAnswers;
using apptest::TypeNames;

// Each helper that runs a command puts its ErrorBoxes and ModalAnswer objects on the stack before
// triggering it, because a modal dialog holds the call until something answers it. The collected
// error texts come back to the test, so an empty list means the command showed no error.
class ListFile : public apptest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        PointDialogs();
    }
    // Starts the dialogs in the test's own directory, so that the bare names typed by the helpers
    // resolve there. The setting lives in the form's dialog objects, so every new form needs it
    // again.
    void PointDialogs()
    {
        for (TOpenDialog* d : {static_cast<TOpenDialog*>(form->OpenList), static_cast<TOpenDialog*>(form->SaveList),
                               static_cast<TOpenDialog*>(form->Addimages), static_cast<TOpenDialog*>(form->Save)})
            d->InitialDir = dir.path();
    }
    void Restart()
    {
        // The old window is destroyed before the new one is built. Assigning make_unique alone
        // would construct the second form while the first still existed, which is not what a
        // restart looks like.
        form.reset();
        form = std::make_unique<TForm1>();
        PointDialogs();
        form->show();
    }
    // Runs the create command, the movie saved as `name` (.avi appended).
    QStringList Create(const QString& name)
    {
        ErrorBoxes errors;
        // The answers are listed in the order the dialogs come up: the file name first, then Yes
        // in a message box.
        ModalAnswers answers({TypeNames({name}), apptest::PressButton(QMessageBox::Yes)});
        form->Button5->click();
        return errors.shown;
    }
    QStringList SaveListAs(const QString& name)
    {
        ErrorBoxes errors;
        ModalAnswer answer(TypeNames({name}));
        form->SaveListAs1->trigger();
        return errors.shown;
    }
    QStringList OpenList(const QString& name)
    {
        ErrorBoxes errors;
        ModalAnswer answer(TypeNames({name}));
        form->OpenList1->trigger();
        return errors.shown;
    }
    // Drops files on a widget as a file manager does.
    void Drop(QWidget* target, const QStringList& paths)
    {
        // The events keep only a pointer to this object. It can live on the stack because
        // sendEvent returns after the event has been handled.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // Sending events directly bypasses Qt's drag handling, which gives a drop only to a widget
        // that accepted the enter. The helper therefore checks the acceptance itself before it
        // sends the drop.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
};

// Makes one movie three ways: from the settings made by hand, from the list reopened in a new
// window, and from the same list through the command line. Any setting lost in the list file would
// make the later movies differ from the first.
TEST_F(ListFile, SavedListMakesTheSameMovieInTheWindowAndTheCli)
{
    MakeBmp("red.bmp", qRgb(200, 0, 0));
    MakeBmp("blue.bmp", qRgb(0, 0, 200));
    Add({"red.bmp", "blue.bmp"});
    SetCount(0, "3");
    SetCount(1, "2");
    form->SpinEdit1->setValue(10);
    // A frame of another shape, the pictures fitted on a background, as
    // the AVI Parameters dialog leaves them.
    form->Edit2->setText("16");
    form->Edit3->setText("6");
    form->ChosenPlacement = TPlacement::Fit;
    form->ChosenBackground = RGBToColor(0x10, 0x20, 0x30);
    // Placement and background go to the writer as well as to the form's fields, since no dialog
    // runs here to set both. Cross-fade and zoom are set on the form only.
    form->AviWriters1->SetPlacement(form->ChosenPlacement);
    form->AviWriters1->SetBackground(form->ChosenBackground);
    // Two frames of cross-fade at 10 fps, and a zoom.
    form->ChosenCrossfade = 0.2;
    form->ChosenZoom = 1.5;
    EXPECT_TRUE(form->Modified());
    ASSERT_TRUE(SaveListAs("holiday").isEmpty());
    const QString list = Path("holiday.rwlist");
    ASSERT_TRUE(QFileInfo::exists(list));
    EXPECT_EQ(form->windowTitle(), "holiday.rwlist - Reelwright " REELWRIGHT_VERSION);
    EXPECT_FALSE(form->Modified());
    const QByteArray text = testsupport::readFile(list);
    // A picture is written by its bare name followed by its count, without the test directory's
    // path.
    EXPECT_TRUE(text.contains("\nred.bmp 3\nblue.bmp 2\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("#!placement fit\n#!background #102030\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("#!crossfade 0.2\n#!zoom 1.5\n")) << text.toStdString();
    // This movie is the reference for the other two, so it has to be made before Restart discards
    // the settings made by hand.
    ASSERT_TRUE(Create("first").isEmpty());

    // After a restart: the same list, counts and settings.
    Restart();
    ASSERT_TRUE(OpenList("holiday.rwlist").isEmpty());
    EXPECT_EQ(Counts(), (std::vector<int>{3, 2}));
    EXPECT_EQ(form->SpinEdit1->Value(), 10);
    EXPECT_EQ(form->Edit2->text(), "16");
    EXPECT_EQ(form->ChosenPlacement, TPlacement::Fit);
    EXPECT_EQ(form->ChosenBackground, RGBToColor(0x10, 0x20, 0x30));
    EXPECT_EQ(form->ChosenCrossfade, 0.2);
    EXPECT_EQ(form->ChosenZoom, 1.5);
    EXPECT_EQ(form->windowTitle(), "holiday.rwlist - Reelwright " REELWRIGHT_VERSION);
    EXPECT_FALSE(form->Modified());
    ASSERT_TRUE(Create("second").isEmpty());

    // Only the output, the list and --quiet are given, so size, rate, placement and effects must
    // all come from the list file.
    const testsupport::ProcessResult cli =
        testsupport::run(REELWRIGHT_CLI, {"make", "-o", Path("third.avi"), "--list", list, "--quiet"});
    ASSERT_EQ(cli.exitCode, 0) << cli.err.toStdString();
    const QByteArray first = testsupport::readFile(Path("first.avi"));
    ASSERT_FALSE(first.isEmpty());
    // Whole files are compared, so the headers must agree as well as the frames.
    EXPECT_EQ(testsupport::readFile(Path("second.avi")), first);
    EXPECT_EQ(testsupport::readFile(Path("third.avi")), first);
    // The cross-fade and the zoom are in the movie: its red picture's last
    // frame is not its first.
    const QByteArray frames = testsupport::ffmpegVideoBgr24(Path("first.avi"));
    // Three bytes a pixel give 16 * 6 * 3 = 288 bytes a frame. Counts 3 and 2 make 5 frames, so
    // the cross-fade adds and removes none. The red picture's last frame is index 2, starting at
    // byte 576.
    const qsizetype frame = 16 * 6 * 3;
    ASSERT_EQ(frames.size(), 5 * frame);
    EXPECT_NE(frames.mid(2 * frame, frame), frames.left(frame));
}

// A picture's path shows in the preview: where its view starts and ends.
TEST_F(ListFile, ThePreviewShowsAPicturesPath)
{
    MakeBmp("grey.bmp", qRgb(128, 128, 128), 40, 30);
    // Each view is left, top, width, height. The start covers x 2 to 21 and y 2 to 16, the end x
    // 18 to 37 and y 13 to 27. The pixels checked below follow from these ranges.
    testsupport::writeFile(Path("path.rwlist"), "#!reelwright-list 1\ngrey.bmp 10 from=2,2,20,15 to=18,13,20,15\n");
    ASSERT_TRUE(OpenList("path.rwlist").isEmpty());
    ASSERT_EQ(form->Movie.entries.size(), 1u);
    form->ListBox1->setCurrentRow(0);
    form->ListBox1Click();
    const TGraphic* shown = form->Image1->Picture.Graphic();
    ASSERT_NE(shown, nullptr);
    const QImage image = shown->ToImage();
    ASSERT_EQ(image.size(), QSize(40, 30));
    // The mask drops the alpha byte, leaving only the colour: green outlines the start, red the
    // end. The third point, 10,24, lies below the start view and left of the end view, so it keeps
    // the picture's grey.
    EXPECT_EQ(image.pixel(2, 8) & 0xFFFFFF, 0x00FF00u);    // the start's left side
    EXPECT_EQ(image.pixel(37, 20) & 0xFFFFFF, 0xFF0000u);  // the end's right side
    EXPECT_EQ(image.pixel(10, 24) & 0xFFFFFF, 0x808080u);  // neither
}

TEST_F(ListFile, AListThatCannotBeReadKeepsTheOpenOne)
{
    MakeBmp("red.bmp", qRgb(200, 0, 0));
    Add({"red.bmp"});
    SetCount(0, "4");
    const struct {
        const char* name;
        QByteArray text;
        const char* error;
    } cases[] = {
        {"bad.rwlist", "#!reelwright-list 1\nred.bmp 2\nred.bmp -1\n",
         "line 3: COUNT must be a whole number from 0 to 10000000, not '-1'"},
        {"newer.rwlist", "#!reelwright-list 7\nred.bmp\n",
         "line 1: written by a newer version of Reelwright (list version 7; this one reads version 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(Path(c.name), c.text);
        // Discard: the question comes first, as the list has changes.
        ErrorBoxes errors;
        ModalAnswers answers({apptest::PressButton(QMessageBox::Discard), TypeNames({c.name})});
        form->OpenList1->trigger();
        ASSERT_EQ(errors.shown.size(), 1);
        EXPECT_TRUE(errors.shown[0].contains(c.name)) << errors.shown[0].toStdString();
        EXPECT_TRUE(errors.shown[0].contains(c.error)) << errors.shown[0].toStdString();
        EXPECT_EQ(Counts(), std::vector<int>{4});
        // The name of the failed file is not taken over, so the open list stays unnamed. It also
        // still has its changes, which is why the next case meets the Discard question again.
        EXPECT_TRUE(form->ListFileName.isEmpty());
    }
}

TEST_F(ListFile, UnsavedChangesAreAskedAboutBeforeClosing)
{
    MakeBmp("red.bmp", qRgb(200, 0, 0));
    MakeBmp("blue.bmp", qRgb(0, 0, 200));
    // For each answer: whether the window closes, and how many entries the file on disk holds
    // afterwards. Only Save brings the added picture into it.
    const struct {
        QMessageBox::StandardButton answer;
        bool closed;
        int savedEntries;
    } cases[] = {{QMessageBox::Cancel, false, 1}, {QMessageBox::Discard, true, 1}, {QMessageBox::Save, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // A fresh window for each case, since the one before may have ended hidden or with unsaved
        // changes.
        Restart();
        Add({"red.bmp"});
        ASSERT_TRUE(SaveListAs("holiday").isEmpty());
        form->close();  // saved: no question
        EXPECT_FALSE(form->isVisible());
        // Closing only hid the window. The fixture still owns the form, so it can be shown again
        // with its list in place.
        form->show();
        Add({"blue.bmp"});
        EXPECT_EQ(form->windowTitle(), "holiday.rwlist* - Reelwright " REELWRIGHT_VERSION);
        QString asked;
        // This runs inside close(), while the question is open. A failed ASSERT leaves only the
        // lambda, and the check on the text after close() then fails too, because nothing was
        // stored.
        ModalAnswer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(box);
            asked = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Save));
            box->button(c.answer)->click();
        });
        form->close();
        EXPECT_EQ(asked, "Save the changes to holiday.rwlist?");
        EXPECT_EQ(form->isVisible(), !c.closed);
        // The file is read back from disk, independently of what the window shows.
        EXPECT_EQ(movielist::Read(Path("holiday.rwlist")).entries.size(), std::size_t(c.savedEntries));
    }
}

TEST_F(ListFile, CountGoesToEverySelectedEntryAndShows)
{
    MakeBmp("a.bmp", qRgb(1, 2, 3));
    MakeBmp("b.bmp", qRgb(4, 5, 6));
    MakeBmp("c.bmp", qRgb(7, 8, 9));
    Add({"a.bmp", "b.bmp", "c.bmp"});
    form->ListBox1->clearSelection();
    form->ListBox1->item(0)->setSelected(true);
    form->ListBox1->item(2)->setSelected(true);
    form->Edit4->setText("50");
    QTest::keyClick(form->Edit4, Qt::Key_Return);  // Enter stores it
    // The middle entry was not selected and keeps its count of 1.
    EXPECT_EQ(Counts(), (std::vector<int>{50, 1, 50}));
    // At 24 fps, 50 frames last 2.083 s, shown as 2.1, and one frame 0.0417 s, shown as 0.04. The
    // movie's 50 + 1 + 50 = 101 frames last 4.208 s, shown as 4.21.
    EXPECT_EQ(form->ListBox1->item(0)->text(), QStringLiteral("a.bmp  \u00D750 (2.1 s)"));
    EXPECT_EQ(form->ListBox1->item(1)->text(), QStringLiteral("b.bmp  \u00D71 (0.04 s)"));
    EXPECT_EQ(form->Label2->text(), "Movie: 101 frames, 4.21 s at 24 fps");

    // Delete removes the selected entries, as Remove Images does.
    form->ListBox1->setFocus();
    QTest::keyClick(form->ListBox1, Qt::Key_Delete);
    EXPECT_EQ(Counts(), std::vector<int>{1});
    EXPECT_EQ(QFileInfo(form->Movie.entries[0].path).fileName(), "b.bmp");
}

TEST_F(ListFile, TypedSizeStaysUntilFromPicture)
{
    MakeBmp("wide.bmp", qRgb(1, 2, 3), 20, 10);
    MakeBmp("tall.bmp", qRgb(4, 5, 6), 12, 40);
    Add({"wide.bmp", "tall.bmp"});
    Select(0);
    EXPECT_EQ(form->Edit2->text() + "x" + form->Edit3->text(), "20x10");
    // Real key presses are sent because QLineEdit tells typing apart from setText: textEdited is
    // emitted only for the former. Selecting the old text first makes the typed digits replace it.
    for (auto [edit, text] : {std::pair{form->Edit2, "64"}, std::pair{form->Edit3, "48"}}) {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    Select(1);
    EXPECT_EQ(form->Edit2->text() + "x" + form->Edit3->text(), "64x48");
    // The button takes the size of the selected picture, tall.bmp, and ends the hold of the typed
    // size, so the next selection changes the boxes again.
    form->SizeFromPicture->click();
    EXPECT_EQ(form->Edit2->text() + "x" + form->Edit3->text(), "12x40");
    Select(0);  // following the clicked picture again
    EXPECT_EQ(form->Edit2->text() + "x" + form->Edit3->text(), "20x10");
}

TEST_F(ListFile, DroppedPicturesFoldersAndMovies)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("trip"));
    MakeBmp("trip/b2.bmp", qRgb(1, 2, 3));
    MakeBmp("trip/A1.bmp", qRgb(4, 5, 6));
    testsupport::writeFile(Path("trip/notes.txt"), "not a picture");
    MakeBmp("single.bmp", qRgb(7, 8, 9));
    // The drop goes to the viewport, the child widget that receives the drop events of a
    // QListWidget.
    Drop(form->ListBox1->viewport(), {Path("single.bmp"), Path("trip")});
    QStringList names;
    for (const TListEntry& e : form->Movie.entries)
        names << QFileInfo(e.path).fileName();
    // The folder's pictures take its place in the drop order, A1 before b2 although b2 was made
    // first, and the text file is left out.
    EXPECT_EQ(names, (QStringList{"single.bmp", "A1.bmp", "b2.bmp"}));

    // The command line makes a real movie to drop; the suffix :3 gives the picture three frames,
    // which the player's frame count must match.
    const testsupport::ProcessResult cli =
        testsupport::run(REELWRIGHT_CLI, {"make", "-o", Path("movie.avi"), Path("single.bmp") + ":3", "--quiet"});
    ASSERT_EQ(cli.exitCode, 0) << cli.err.toStdString();
    Drop(form->aaa, {Path("movie.avi")});
    EXPECT_EQ(form->aaa->FileName(), Path("movie.avi"));
    EXPECT_EQ(form->aaa->FrameCount(), 3);
}

// Two degrees of damage: a picture cut within its data is still added and named in the status
// line, while one that cannot be decoded is refused with an error box.
TEST_F(ListFile, DamagedPicturesAreNamed)
{
    // Detail all over, so that most of the file is the scan's data.
    QImage image(256, 192, QImage::Format_RGB32);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) & 255));
    apptest::SavePicture(Path("whole.jpg"), image);
    const QByteArray jpeg = testsupport::readFile(Path("whole.jpg"));
    // Cut in the middle of its data: libjpeg completes it in grey.
    testsupport::writeFile(Path("c_truncated.jpg"), jpeg.left(jpeg.size() / 2));
    // Its header cut: nothing to decode.
    testsupport::writeFile(Path("c_broken.jpg"), jpeg.left(40));
    {
        // The block ends this collector before the next is created, so the second part counts only
        // its own errors.
        ErrorBoxes errors;
        Add({"whole.jpg", "c_truncated.jpg"});
        EXPECT_TRUE(errors.shown.isEmpty()) << errors.shown.join('|').toStdString();
    }
    EXPECT_EQ(form->Movie.entries.size(), 2u);
    EXPECT_EQ(form->Label2->text(), "2 images added; damaged, completed in grey: c_truncated.jpg");
    ErrorBoxes errors;
    Add({"whole.jpg", "c_broken.jpg"});
    ASSERT_EQ(errors.shown.size(), 1);
    // Only the start is compared, as the rest of the message is the decoder's detail.
    EXPECT_TRUE(errors.shown[0].startsWith("c_broken.jpg: Erreur JPEG")) << errors.shown[0].toStdString();
    // The intact picture chosen along with the broken one is still added: 2 + 1 = 3 entries.
    EXPECT_EQ(form->Movie.entries.size(), 3u);
}

}  // namespace
