// The create command and a movie that exists under the final name (the
// typed name with ".avi"): one question first, No by default; No writes
// nothing, Yes replaces it, and a new name asks nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

using apptest::ErrorBoxes;
using apptest::TypeNames;

class CreateReplace : public apptest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        MakeBmp("pic.bmp", qRgb(10, 200, 30));
        Add({"pic.bmp"});
        ASSERT_EQ(form->ListBox1->count(), 1);
    }

    // What the question box showed, if one came.
    struct Question {
        bool shown = false;
        QString text, title;
        bool noIsDefault = false;
    };

    // Runs Create with `name` typed into the save dialog and the question,
    // if one comes, answered with `answer`.
    Question Create(const QString& name, QMessageBox::StandardButton answer)
    {
        Question q;
        ErrorBoxes errors;
        apptest::ModalAnswers answers({TypeNames({name}), [&](QWidget* w) {
                                           if (auto* box = qobject_cast<QMessageBox*>(w)) {
                                               q.shown = true;
                                               q.text = box->text();
                                               q.title = box->windowTitle();
                                               q.noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
                                           }
                                           apptest::PressButton(answer)(w);
                                       }});
        form->Button5->click();
        EXPECT_EQ(errors.shown, QStringList());
        return q;
    }
};

TEST_F(CreateReplace, AsksOnceBeforeReplacingAMovieOfTheFinalName)
{
    const QByteArray old("the holiday movie made last summer");
    struct Case {
        const char* what;
        QMessageBox::StandardButton answer;
        bool replaced;
        const char* status;
    };
    const Case cases[] = {
        {"No keeps the old movie", QMessageBox::No, false, "Nothing written: holiday.avi already exists"},
        {"Yes replaces it", QMessageBox::Yes, true, "AVI created..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(Path("holiday.avi"), old);
        // The user types the name without ".avi", which is appended after the dialog.
        const Question q = Create("holiday", c.answer);
        EXPECT_TRUE(q.shown);
        EXPECT_EQ(q.text, "holiday.avi already exists. Replace it?");
        EXPECT_EQ(q.title, "Reelwright");
        EXPECT_TRUE(q.noIsDefault);
        EXPECT_EQ(form->Label2->text(), c.status);
        const QByteArray now = testsupport::readFile(Path("holiday.avi"));
        if (c.replaced) {
            EXPECT_TRUE(now.startsWith("RIFF"));
            EXPECT_EQ(testsupport::ffprobe(Path("holiday.avi")).value("streams").toArray().size(), 1);
        } else {
            EXPECT_EQ(now, old);
        }
        // Nothing else was written, in the folder or as the temporary movie.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"holiday.avi", "pic.bmp"}));
        EXPECT_FALSE(QFileInfo::exists(form->AviWriters1->TempFileName()));
        EXPECT_EQ(form->ListBox1->count(), 1);
        EXPECT_TRUE(form->AviWriters1->Runs.empty());
    }
}

TEST_F(CreateReplace, ANewNameAsksNothing)
{
    // "holiday" exists, but the movie is holiday.avi.
    testsupport::writeFile(Path("holiday"), "not a movie");
    const Question q = Create("holiday", QMessageBox::No);
    EXPECT_FALSE(q.shown);
    EXPECT_EQ(form->Label2->text(), "AVI created...");
    EXPECT_TRUE(testsupport::readFile(Path("holiday.avi")).startsWith("RIFF"));
    EXPECT_EQ(testsupport::readFile(Path("holiday")), QByteArray("not a movie"));
}

}  // namespace
