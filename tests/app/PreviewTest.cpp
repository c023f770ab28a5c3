// Preview through the real window: the show as a temporary Motion JPEG
// movie in the player, which is gone once the player lets it go.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "AppTestSupport.h"
#include "SavePaths.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "VideoEncoder.h"

namespace {

// Watches two folders: the user's temporary one, where the preview movie belongs, and the test's
// own, where a preview may leave nothing. Listing them before and after a command shows leftovers
// in either place.
class Preview : public apptest::WindowTest {
protected:
    // The preview movies in the user's temporary folder.
    QStringList PreviewFiles() const
    {
        // Matches by name alone, so a preview-* file that something else put in this folder counts
        // too and would fail the checks that expect an empty list.
        return QDir(UserTempDir()).entryList({QStringLiteral("preview-*")}, QDir::Files);
    }
    // The files in the test's own folder: the pictures, the sound, and
    // whatever a command wrote there.
    QStringList Destination() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
    // A reply without streams gives an empty array, and at() past its end an undefined value, so a
    // missing stream shows up as a failed comparison.
    QJsonArray Streams(const QString& movie) const
    {
        return testsupport::ffprobe(movie).value("streams").toArray();
    }
};

// Makes a five-frame preview with sound, once for each way of letting it go, and checks the movie
// while it is open and its removal right after the release. The rounds share one window, so each
// starts from what the one before left.
TEST_F(Preview, PlaysTheShowFromATemporaryMovieThatGoesWithThePlayer)
{
    MakeBmp("a.bmp", qRgb(200, 10, 10), 64, 48);
    MakeBmp("b.bmp", qRgb(10, 200, 10), 64, 48);
    // Half a second of sound at 8000 Hz.
    testsupport::writeFile(Path("tone.wav"), apptest::MonoWav(std::vector<std::int16_t>(4000, 0x1010)));
    Add({"a.bmp", "b.bmp"});
    // 3 + 2 repeats make the five frames that FrameCount must report.
    SetCount(0, "3");
    SetCount(1, "2");
    form->Edit1->setText(Path("tone.wav"));
    // Taken once the inputs are written, so any further file found in the folder was put there by
    // a later step.
    const QStringList before = Destination();
    const DWORD compression = form->AviWriters1->Compression();

    struct Case {
        const char* how;  // how the preview is let go
        std::function<void()> release;
    };
    // The order matters: the last case destroys the window that the others need. "another movie"
    // deletes other.avi again, or the next round's list of the folder would differ from `before`.
    const Case cases[] = {
        {"Close avi", [&] { form->Close1->trigger(); }},
        {"another movie", [&] {
             testsupport::writeFile(Path("other.avi"), "not a movie");
             form->OpenMovieFile(Path("other.avi"));
             QFile::remove(Path("other.avi"));
         }},
        {"a second preview", [&] { form->PreviewButton->click(); }},
        {"the window going", [&] { form.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        if (!form)
            break;
        form->PreviewButton->click();
        ASSERT_TRUE(form->aaa->Opened()) << form->Label2->text().toStdString();
        EXPECT_EQ(form->aaa->FrameCount(), 5);
        // Copied before the release, which may replace the window's preview or destroy the window
        // itself.
        const QString movie = form->PreviewFile();
        EXPECT_EQ(form->aaa->FileName(), movie);
        EXPECT_TRUE(QFileInfo::exists(movie));
        EXPECT_EQ(QFileInfo(movie).absolutePath(), QFileInfo(UserTempDir()).absoluteFilePath());
        const QJsonArray streams = Streams(movie);
        ASSERT_EQ(streams.size(), 2);
        const QJsonObject v = streams.at(0).toObject();
        EXPECT_EQ(v.value("codec_tag_string").toString(), "MJPG");
        EXPECT_EQ(v.value("width").toInt(), 64);
        EXPECT_EQ(v.value("r_frame_rate").toString(), "24/1");
        EXPECT_EQ(streams.at(1).toObject().value("codec_type").toString(), "audio");
        // Nothing at the destination, and the writer's settings as they were.
        EXPECT_EQ(Destination(), before);
        EXPECT_EQ(form->AviWriters1->Compression(), compression);
        EXPECT_TRUE(form->AviWriters1->Runs.empty());

        c.release();
        EXPECT_FALSE(QFileInfo::exists(movie));
        // Compared as a std::string because == on two char pointers compares addresses. After a
        // second preview the old movie is gone, but the new one must be the single file there; the
        // other releases leave none.
        if (form && std::string(c.how) == "a second preview") {
            EXPECT_TRUE(form->aaa->Opened());
            EXPECT_EQ(PreviewFiles(), QStringList{QFileInfo(form->PreviewFile()).fileName()});
        } else {
            EXPECT_EQ(PreviewFiles(), QStringList());
        }
    }
    EXPECT_EQ(PreviewFiles(), QStringList());
}

TEST_F(Preview, AFrameLargerThanThePlayersPlaceIsShrunk)
{
    MakeBmp("a.bmp", qRgb(10, 10, 200), 40, 30);
    Add({"a.bmp"});
    form->Edit2->setText("4000");
    form->Edit3->setText("3000");
    form->PreviewButton->click();
    ASSERT_TRUE(form->aaa->Opened()) << form->Label2->text().toStdString();
    const QJsonObject v = Streams(form->PreviewFile()).at(0).toObject();
    const int w = v.value("width").toInt(), h = v.value("height").toInt();
    // The size typed is 4:3, and the preview must keep that ratio. The tolerance leaves room for
    // whole-pixel sizes: 100 x 74 would give 1.351, still within 0.02 of 1.333.
    EXPECT_LT(w, 4000);
    EXPECT_LE(w, form->Client->width());
    EXPECT_NEAR(double(w) / h, 4.0 / 3.0, 0.02);
    // Created afterwards, the movie has the frame size typed.
    EXPECT_EQ(form->AviWriters1->FileName(), QString());
}

TEST_F(Preview, EscStopsMakingItAndLeavesNoFile)
{
    // 300 frames of 320 x 240: long enough to cancel.
    MakeBmp("a.bmp", qRgb(200, 10, 10), 320, 240);
    MakeBmp("b.bmp", qRgb(10, 200, 10), 320, 240);
    Add({"a.bmp", "b.bmp"});
    SetCount(0, "150");
    SetCount(1, "150");
    const QStringList before = Destination();
    // Cancels at two values of the progress bar in the same window, so the second round also shows
    // that a preview can be started again after a cancelled one.
    for (const int at : {25, 75}) {
        SCOPED_TRACE(at);
        bool escSent = false;
        auto watch = QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            // The bar may jump past the value, hence >=, and it goes on reporting changes, hence
            // the flag that keeps it to one Esc. The key is sent from inside the signal, while the
            // preview is still being made.
            if (value >= at && !escSent) {
                escSent = true;
                QTest::keyClick(form.get(), Qt::Key_Escape);
            }
        });
        // Ctrl+Shift+P, as the menu says.
        form->activateWindow();
        // Qt delivers a shortcut to the active window, so without this wait the key press below
        // could go unheard.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->ListBox1->setFocus();
        QTest::keyClick(form->ListBox1, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        // The lambda refers to this round's `at` and `escSent`, so it must be disconnected before
        // they go out of scope.
        QObject::disconnect(watch);
        EXPECT_TRUE(escSent);
        EXPECT_EQ(form->Label2->text(), "Cancelled: no preview was made");
        EXPECT_FALSE(form->aaa->Opened());
        EXPECT_EQ(form->PreviewFile(), QString());
        EXPECT_EQ(PreviewFiles(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(form->AviWriters1->TempFileName()));
        EXPECT_EQ(form->ProgressBar1->value(), 0);
        EXPECT_EQ(Destination(), before);
    }
}

TEST_F(Preview, AnEmptyListHasNothingToPreview)
{
    form->Preview1->trigger();
    EXPECT_FALSE(form->aaa->Opened());
    EXPECT_EQ(form->Label2->text(), "Nothing to preview: the image list is empty");
    EXPECT_EQ(PreviewFiles(), QStringList());
}

}  // namespace
