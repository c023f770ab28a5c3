// The image list and the create command, driven through the real window
// with the file dialogs answered as a person would.
#include <gtest/gtest.h>

#include <QMessageBox>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

using apptest::ErrorBoxes;
using apptest::ModalAnswer;
using apptest::TypeNames;

class ImageList : public apptest::WindowTest {
protected:
    // A picture file of a given kind (by its extension), one colour per seed.
    void MakePicture(const QString& name, int w, int h, int seed)
    {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, qRgb((seed * 60) & 255, (x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1)));
        apptest::SavePicture(Path(name), image);
    }
    QStringList Names() const
    {
        QStringList names;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            names << QFileInfo(form->Movie.entries[std::size_t(i)].path).fileName();
        return names;
    }
    QImage Preview() const { return form->Image1->pixmap().toImage(); }
};

TEST_F(ImageList, AddsEachKnownKindAndStopsAtAnUnknownExtension)
{
    MakePicture("A.JPG", 8, 6, 1);
    MakePicture("b.jpeg", 9, 5, 2);
    MakePicture("c.Gif", 7, 7, 3);
    MakePicture("d.bmp", 4, 4, 4);
    QFile::copy(Path("d.bmp"), Path("d.xyz"));
    ErrorBoxes errors;
    Add({"A.JPG", "b.jpeg", "c.Gif", "d.xyz"});
    EXPECT_EQ(errors.shown, QStringList{"Extension de fichier graphique inconnue (.xyz)"});
    EXPECT_EQ(Names(), (QStringList{"A.JPG", "b.jpeg", "c.Gif"}));
    EXPECT_EQ(Counts(), (std::vector<int>{1, 1, 1}));
    const QSize sizes[] = {{8, 6}, {9, 5}, {7, 7}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(form->EntryPicture(i), nullptr);
        EXPECT_EQ(QSize(form->EntryPicture(i)->Width(), form->EntryPicture(i)->Height()), sizes[i]);
    }
    // The GIF's pixels are exact (red 180 goes to the nearest level, 204).
    EXPECT_EQ(form->EntryPicture(2)->Decode().Image().pixel(0, 0) | 0xFF000000u, qRgb(204, 0, 0));
}

TEST_F(ImageList, AddsTheSameFileTwiceAsTwoEntries)
{
    MakePicture("same.bmp", 5, 5, 1);
    Add({"same.bmp"});
    Add({"same.bmp"});
    ASSERT_EQ(Names(), (QStringList{"same.bmp", "same.bmp"}));
    // Entries with the same name must own separate picture objects, not share one.
    EXPECT_NE(form->EntryPicture(0), form->EntryPicture(1));
    EXPECT_EQ(Counts(), (std::vector<int>{1, 1}));
}

TEST_F(ImageList, AnimatedGifGivesItsFirstFrame)
{
    // Two frames of a 2x1 GIF: red then blue (hand-built, LZW min code 2).
    const QByteArray gif = QByteArray::fromHex(
        "474946383961" "0200" "0100" "81" "00" "00"       // GIF89a, 2x1, 4-colour global map
        "ff0000" "00ff00" "0000ff" "000000"               // red, green, blue, black
        "21ff0b4e45545343415045322e300301000000"          // looping extension
        "2c" "0000" "0000" "0200" "0100" "00"             // frame 1 at 0,0, 2x1
        "02" "02040a" "00"                                // LZW: clear, 0, 0, end
        "2c" "0000" "0000" "0200" "0100" "00"             // frame 2
        "02" "02940a" "00"                                // LZW: clear, 2, 2, end
        "3b");
    // Written as raw bytes because MakePicture saves a single QImage and so cannot produce two
    // frames.
    testsupport::writeFile(Path("anim.gif"), gif);
    ErrorBoxes errors;
    Add({"anim.gif"});
    ASSERT_EQ(errors.shown, QStringList());
    ASSERT_EQ(Names(), QStringList{"anim.gif"});
    // Blue here would mean that the second frame had been taken.
    EXPECT_EQ(form->EntryPicture(0)->Decode().Image().pixel(0, 0) | 0xFF000000u, qRgb(255, 0, 0));
}

TEST_F(ImageList, SortedModeKeepsEveryCountWithItsImage)
{
    for (const char* n : {"b.bmp", "a.bmp", "0.bmp", "C.bmp"})
        MakePicture(n, 3, 3, 1);
    form->CheckBox1->click();  // sorted on
    Add({"b.bmp"});
    Add({"a.bmp"});
    EXPECT_EQ(Names(), (QStringList{"a.bmp", "b.bmp"}));
    // Row 1 is b.bmp at this point. The next addition goes in front of it, so its 5 has to travel
    // to row 2 while the new entry gets 1.
    SetCount(1, "5");
    Add({"0.bmp"});
    EXPECT_EQ(Names(), (QStringList{"0.bmp", "a.bmp", "b.bmp"}));
    EXPECT_EQ(Counts(), (std::vector<int>{1, 1, 5}));

    form->CheckBox1->click();  // off: the order stays
    Add({"C.bmp"});
    SetCount(0, "3");
    SetCount(3, "7");
    EXPECT_EQ(Names(), (QStringList{"0.bmp", "a.bmp", "b.bmp", "C.bmp"}));
    // Move C up while unsorted, then sort: every count goes with its image.
    Select(3);
    // Button9 moves the current entry up, so C.bmp goes from row 3 to row 2 and its 7 changes
    // places with the 5 of b.bmp.
    form->Button9->click();
    EXPECT_EQ(Names(), (QStringList{"0.bmp", "a.bmp", "C.bmp", "b.bmp"}));
    EXPECT_EQ(Counts(), (std::vector<int>{3, 1, 7, 5}));
    // Row 2 holds C.bmp before the sort and b.bmp after it. The focus check below can thus tell a
    // kept position from a kept entry.
    form->ListBox1->setCurrentRow(2);
    form->CheckBox1->click();
    // The sort ignores case: by character code "C" would come before "a" and "b".
    EXPECT_EQ(Names(), (QStringList{"0.bmp", "a.bmp", "b.bmp", "C.bmp"}));
    EXPECT_EQ(Counts(), (std::vector<int>{3, 1, 5, 7}));
    EXPECT_TRUE(form->ListBox1->selectedItems().isEmpty());
    EXPECT_EQ(form->ListBox1->currentRow(), 2);  // the same position keeps the focus
    // Selecting a row loads its count into Edit4, which shows that the box follows the new order
    // as well as RepeatCounts does.
    Select(3);
    EXPECT_EQ(form->Edit4->text(), "7");
    Select(2);
    EXPECT_EQ(form->Edit4->text(), "5");
}

TEST_F(ImageList, RemovesSelectedEntriesWithTheirCounts)
{
    for (int i = 0; i < 4; ++i)
        MakePicture(QString("p%1.bmp").arg(i), 10 + i, 20 + i, i);
    Add({"p0.bmp", "p1.bmp", "p2.bmp", "p3.bmp"});
    for (int i = 0; i < 4; ++i)
        SetCount(i, QString::number(10 + i));
    form->ListBox1->clearSelection();
    form->ListBox1->item(0)->setSelected(true);
    form->ListBox1->item(2)->setSelected(true);
    form->Button2->click();
    EXPECT_EQ(Names(), (QStringList{"p1.bmp", "p3.bmp"}));
    EXPECT_EQ(Counts(), (std::vector<int>{11, 13}));
    EXPECT_EQ(Preview().size(), QSize(11, 21));  // the former entry 1

    // Removing every entry empties the count and the preview but keeps the size fields.
    form->Edit2->setText("11");
    form->ListBox1->selectAll();
    form->Button2->click();
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_TRUE(form->Movie.entries.empty());
    EXPECT_EQ(form->Edit4->text(), QString());
    EXPECT_TRUE(form->Image1->pixmap().isNull());
    EXPECT_EQ(form->Edit2->text(), "11");

    // With nothing selected nothing happens.
    Add({"p0.bmp"});
    form->ListBox1->clearSelection();
    form->Button2->click();
    EXPECT_EQ(Names(), QStringList{"p0.bmp"});
}

TEST_F(ImageList, RemoveAllResetsTheFieldsButNotTheSettings)
{
    MakePicture("x.bmp", 6, 4, 1);
    Add({"x.bmp", "x.bmp"});
    Select(0);
    form->Edit1->setText("/some/tune.wav");
    form->CheckBox1->click();
    {
        // The list is thrown away only once the question is answered Yes.
        apptest::ModalAnswer yes([](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->button(QMessageBox::Yes)->click();
        });
        form->Removeallimages1->trigger();
    }
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_TRUE(form->Movie.entries.empty());
    EXPECT_EQ(form->Edit2->text(), "0");
    EXPECT_EQ(form->Edit3->text(), "0");
    EXPECT_EQ(form->Edit4->text(), QString());
    EXPECT_EQ(form->Label2->text(), QString());
    EXPECT_TRUE(form->Image1->pixmap().isNull());
    EXPECT_EQ(form->Edit1->text(), "/some/tune.wav");
    EXPECT_TRUE(form->CheckBox1->isChecked());
}

TEST_F(ImageList, UpAndDownMoveTheCurrentEntryWithinTheList)
{
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp"})
        MakePicture(n, 2, 2, 1);
    // On an empty list both do nothing.
    form->Button8->click();
    form->Button9->click();
    Add({"a.bmp", "b.bmp", "c.bmp"});
    SetCount(0, "4");
    form->Button9->click();  // Up on the first
    EXPECT_EQ(Names(), (QStringList{"a.bmp", "b.bmp", "c.bmp"}));
    // Button8 moves down. It is pressed twice without selecting again, so a.bmp must stay the
    // current entry after each move to get from row 0 to row 2.
    form->Button8->click();
    form->Button8->click();
    EXPECT_EQ(Names(), (QStringList{"b.bmp", "c.bmp", "a.bmp"}));
    EXPECT_EQ(Counts(), (std::vector<int>{1, 1, 4}));
    EXPECT_TRUE(form->ListBox1->item(2)->isSelected());
    form->Button8->click();  // Down on the last
    EXPECT_EQ(Names(), (QStringList{"b.bmp", "c.bmp", "a.bmp"}));
    form->Button9->click();
    EXPECT_EQ(Names(), (QStringList{"b.bmp", "a.bmp", "c.bmp"}));
    EXPECT_EQ(Counts(), (std::vector<int>{1, 4, 1}));
}

TEST_F(ImageList, StoresAnyIntegerCountAndRefusesText)
{
    MakePicture("a.bmp", 2, 2, 1);
    ErrorBoxes errors;
    form->Edit4->setText("9");
    form->Button4->click();  // empty list: the box is emptied
    EXPECT_EQ(form->Edit4->text(), QString());
    Add({"a.bmp"});
    for (const char* text : {"0", "-3", "12"}) {
        SetCount(0, text);
        EXPECT_EQ(form->Movie.entries[0].count, QString(text).toInt());
    }
    SetCount(0, "abc");
    EXPECT_EQ(form->Movie.entries[0].count, 12);
    EXPECT_EQ(errors.shown, QStringList{"'abc' n'est pas une valeur entière correcte."});
}

TEST_F(ImageList, PreviewAndSizeFollowTheSelection)
{
    MakePicture("wide.bmp", 30, 10, 1);
    MakePicture("tall.bmp", 12, 40, 2);
    Add({"wide.bmp", "tall.bmp"});
    Select(0);
    EXPECT_EQ(form->Edit2->text(), "30");
    EXPECT_EQ(form->Edit3->text(), "10");
    EXPECT_EQ(form->Edit4->text(), "1");
    Select(1);
    EXPECT_EQ(form->Edit2->text(), "12");
    EXPECT_EQ(form->Edit3->text(), "40");
    // Adds row 0 to the selection instead of replacing it. With two rows selected the preview goes
    // blank, while the size boxes keep the values of the last single selection, 12 by 40.
    form->ListBox1->item(0)->setSelected(true);  // two selected
    EXPECT_TRUE(form->Image1->pixmap().isNull());
    EXPECT_EQ(form->Edit2->text(), "12");
    EXPECT_EQ(form->Edit3->text(), "40");
}

TEST_F(ImageList, LargePicturesShowShrunkButGiveTheirOwnSize)
{
    // The entry keeps a preview of at most 320x240 with the picture's
    // shape; a click gives the size boxes the picture's size, and needs
    // no file.
    MakePicture("wide.jpg", 1000, 500, 1);
    MakePicture("tall.bmp", 300, 900, 2);
    Add({"wide.jpg", "tall.bmp"});
    QFile::remove(Path("wide.jpg"));
    QFile::remove(Path("tall.bmp"));
    Select(0);
    EXPECT_EQ(Preview().size(), QSize(320, 160));
    EXPECT_EQ(form->Edit2->text(), "1000");
    EXPECT_EQ(form->Edit3->text(), "500");
    Select(1);
    EXPECT_EQ(Preview().size(), QSize(80, 240));
    EXPECT_EQ(form->Edit2->text(), "300");
    EXPECT_EQ(form->Edit3->text(), "900");
    // Shrunk, not cut: the right and bottom edges of the picture show.
    const QImage tall = Preview().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(qGreen(tall.pixel(79, 120)), 200);
    EXPECT_GT(qBlue(tall.pixel(40, 239)), 200);
}

TEST_F(ImageList, EntriesKeepTheirPicturesWhenTheFilesChangeOrGo)
{
    MakePicture("a.jpg", 40, 30, 1);
    MakePicture("b.gif", 20, 10, 2);
    MakePicture("c.bmp", 16, 12, 3);
    TPicture bmp;
    bmp.LoadFromFile(Path("c.bmp"));
    // The reference is taken before c.bmp is overwritten further down.
    const QImage original = bmp.Graphic()->ToImage();
    // While several pictures are added the window repaints, its status
    // line counting them; the list takes them in the order chosen.
    QStringList painted;
    // Records the text at each paint of the label, which proves that the progress was really drawn
    // during the loop and not just assigned. The check looks for one line only, as the number of
    // paints can vary.
    apptest::EventSpy spy(form->Label2, QEvent::Paint, [&] { painted << form->Label2->text(); });
    Add({"c.bmp", "a.jpg", "b.gif"});
    EXPECT_EQ(Names(), (QStringList{"c.bmp", "a.jpg", "b.gif"}));
    EXPECT_TRUE(painted.contains("Adding image 2 of 3...")) << painted.join('|').toStdString();
    EXPECT_EQ(form->Label2->text(), "3 images added");

    // From here on, an entry that read its file again would find nothing, or a 5 by 5 picture in
    // place of the 16 by 12 one.
    QFile::remove(Path("a.jpg"));
    QFile::remove(Path("b.gif"));
    MakePicture("c.bmp", 5, 5, 9);  // another picture under the same name
    Select(1);
    EXPECT_EQ(Preview().size(), QSize(40, 30));
    Select(0);
    // QImage equality includes the pixel format, so the preview is converted before it is
    // compared.
    EXPECT_EQ(Preview().convertToFormat(QImage::Format_RGB32), original);
    EXPECT_EQ(form->Edit2->text(), "16");
    Select(2);
    EXPECT_EQ(Preview().size(), QSize(20, 10));
}

TEST_F(ImageList, ChoosesTheSoundtrackThroughTheWriter)
{
    testsupport::writeFile(Path("music.txt"), "not a wave");
    // Four bytes are no complete wave file, yet the choice is accepted below: at this stage the
    // extension decides, in either case, and not the content.
    testsupport::writeFile(Path("Music.WAV"), "RIFF");
    ErrorBoxes errors;
    {
        ModalAnswer answer(TypeNames({"music.txt"}));
        form->Button3->click();
    }
    // The box shows the chosen path even when the writer refuses it; only WavFileName() tells
    // whether a soundtrack is set.
    EXPECT_EQ(form->Edit1->text(), Path("music.txt"));
    EXPECT_EQ(errors.shown, QStringList{
        "You must have a file with the .wav extension to add sound to the avi file."});
    EXPECT_EQ(form->AviWriters1->WavFileName(), QString());
    {
        ModalAnswer answer(TypeNames({"Music.WAV"}));
        // Takes the menu command this time, which must lead to the same result as the button.
        form->SelectWavefile1->trigger();
    }
    EXPECT_EQ(form->Edit1->text(), Path("Music.WAV"));
    EXPECT_EQ(form->AviWriters1->WavFileName(), Path("Music.WAV"));
    {
        ModalAnswer answer(TypeNames({}));  // cancelled: nothing changes
        form->Button3->click();
    }
    EXPECT_EQ(form->Edit1->text(), Path("Music.WAV"));
}

}  // namespace

namespace {

// The count box takes seconds at the movie's rate; each entry shows its
// length in frames and seconds, the status line the movie's.
TEST_F(ImageList, CountsInSecondsAndLengthsShown)
{
    MakePicture("a.bmp", 2, 2, 1);
    MakePicture("b.bmp", 2, 2, 2);
    ErrorBoxes errors;
    Add({"a.bmp", "b.bmp"});
    form->SpinEdit1->setValue(25);
    SetCount(0, "3s");
    SetCount(1, "2.5s");  // 62.5 frames: 63
    EXPECT_EQ(Counts(), (std::vector<int>{75, 63}));
    EXPECT_EQ(form->ListBox1->item(0)->text(), QStringLiteral("a.bmp  \u00D775 (3.0 s)"));
    EXPECT_EQ(form->ListBox1->item(1)->text(), QStringLiteral("b.bmp  \u00D763 (2.5 s)"));
    EXPECT_EQ(form->Label2->text(), "Movie: 138 frames, 5.52 s at 25 fps");
    // Another rate: the counts stay frames, their seconds follow.
    form->SpinEdit1->setValue(50);
    EXPECT_EQ(form->ListBox1->item(0)->text(), QStringLiteral("a.bmp  \u00D775 (1.5 s)"));
    // A long movie shows minutes and seconds.
    SetCount(0, "185s");
    EXPECT_EQ(form->Label2->text(), "Movie: 9313 frames, 3:06 at 50 fps");
    EXPECT_TRUE(errors.shown.isEmpty()) << errors.shown.join('\n').toStdString();
    SetCount(0, "1.2.3s");
    EXPECT_EQ(form->Movie.entries[0].count, 9250);
    EXPECT_EQ(errors.shown.size(), 1);
}

}  // namespace
