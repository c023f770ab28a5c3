/*
 * Checks the main window as it is built and as it answers input: starting values, geometry, hints,
 * shortcuts, resizing, status text and the questions asked before the image list is lost. Tests on
 * the fixture get a new, shown and activated window, look controls up by object name and mostly
 * walk a table of cases, with a trace naming the row that failed. Where a command may open a modal
 * window, an answering object is set up first, since the command does not return until that window
 * closes. The last two tests build their own window, never show it, and read only the settings of
 * its dialogs and its writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTest>

#include "AppTestSupport.h"
#include "Unit1.h"

namespace {

// GoogleTest constructs a new fixture for each test, so a test may close, resize or fill the
// window without the next one noticing.
class MainWindow : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so tests can rely on an exposed
    // window. Exposed is not the same as active: tests that depend on keyboard shortcuts wait for
    // activation themselves.
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Looks a child up by object name and class at any depth. A miss is recorded as a non-fatal
    // failure and null is returned, so callers test the pointer before using it, and a loop can go
    // on to its next row.
    template <typename W = QWidget>
    W* Find(const char* name)
    {
        auto* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(MainWindow, StartsInTheDesignedState)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Reelwright 1.2"));
    // One row reads one property of one control. QVariant lets text, numbers and flags share the
    // table; the reader and the expected value should therefore hold the same type.
    struct Case {
        const char* control;
        std::function<QVariant(QWidget*)> read;
        QVariant expected;
    };
    // The readers use the result of their cast unchecked, so a row must pair a reader with a
    // control of the matching class. The checked reader casts to QAbstractButton, which covers
    // check boxes and radio buttons alike.
    auto text = [](QWidget* w) { return QVariant(qobject_cast<QLineEdit*>(w)->text()); };
    auto label = [](QWidget* w) { return QVariant(qobject_cast<QLabel*>(w)->text()); };
    auto enabled = [](QWidget* w) { return QVariant(w->isEnabled()); };
    auto checked = [](QWidget* w) { return QVariant(qobject_cast<QAbstractButton*>(w)->isChecked()); };
    // A control may fill several rows, one for each property. The first row ignores its widget and
    // reads through the global Form1, which must point to a live window at that moment. The
    // selection mode is cast to int on both sides so that two plain integers are compared.
    const Case cases[] = {
        {"SpinEdit1", [](QWidget*) { return QVariant(Form1->SpinEdit1->Value()); }, 24},
        {"SpinEdit1", [](QWidget* w) { return QVariant(qobject_cast<QSpinBox*>(w)->minimum()); }, 1},
        {"SpinEdit1", [](QWidget* w) { return QVariant(qobject_cast<QSpinBox*>(w)->maximum()); }, 100},
        {"Edit1", text, QString()},
        {"Edit2", text, QStringLiteral("0")},
        {"Edit3", text, QStringLiteral("0")},
        {"Edit4", text, QString()},
        {"Edit5", text, QString()},
        {"Edit6", text, QString()},
        {"ListBox1", [](QWidget* w) { return QVariant(qobject_cast<QListWidget*>(w)->count()); }, 0},
        {"ListBox1",
         [](QWidget* w) { return QVariant(int(qobject_cast<QListWidget*>(w)->selectionMode())); },
         int(QAbstractItemView::ExtendedSelection)},
        {"Image1", [](QWidget* w) { return QVariant(qobject_cast<QLabel*>(w)->pixmap().isNull()); }, true},
        {"Label2", label, QString()},
        {"StaticText6", label, QStringLiteral("0")},
        {"CheckBox1", checked, false},
        {"RadioButton1", checked, true},
        {"RadioButton1", enabled, true},
        {"RadioButton2", checked, false},
        {"RadioButton3", checked, false},
        {"Track", enabled, false},
        {"Track", [](QWidget* w) { return QVariant(qobject_cast<QSlider*>(w)->value()); }, 0},
        {"Button6", enabled, false},
        {"Button10", enabled, false},
        {"Button11", enabled, false},
        {"Button7", enabled, false},
        {"Button12", enabled, false},
        {"Button1", enabled, true},
        {"Button5", enabled, true},
        {"ProgressBar1", [](QWidget* w) { return QVariant(qobject_cast<QProgressBar*>(w)->value()); }, 0},
        {"ProgressBar1", [](QWidget* w) { return QVariant(qobject_cast<QProgressBar*>(w)->maximum()); }, 100},
        {"StatusBar1Panel0", label, QStringLiteral("Reelwright")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QWidget* w = Find(c.control);
        // Fatal, because the reader on the next line would use the null pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(c.read(w), c.expected);
    }
    EXPECT_TRUE(form->Movie.entries.empty());
    EXPECT_EQ(form->ChosenPixelFormat, pf24bit);
}

TEST_F(MainWindow, ControlsStandAtTheirDesignedPlaces)
{
    struct Case {
        const char* control;
        QRect place;
    };
    // Left, top, width, height in the client area (or in Panel1).
    const Case cases[] = {
        {"Button1", {8, 3, 86, 35}},      {"Button2", {96, 3, 86, 35}},
        {"Button8", {184, 3, 86, 35}},    {"Button9", {272, 3, 86, 35}},
        {"Button3", {361, 3, 35, 35}},    {"Panel1", {0, 0, 1020, 43}},
        {"Edit1", {397, 10, 197, 21}},    {"SpinEdit1", {650, 10, 48, 22}},
        {"Edit2", {749, 10, 41, 21}},     {"Edit3", {848, 10, 41, 21}},
        {"Button5", {897, 8, 75, 25}},    {"Edit4", {472, 54, 97, 21}},
        {"Button4", {639, 52, 90, 25}},   {"ListBox1", {0, 80, 150, 308}},
        {"ScrollBox1", {150, 80, 869, 286}}, {"ProgressBar1", {151, 367, 869, 21}},
        {"Panel2", {0, 389, 1021, 10}},   {"StatusBar1", {0, 652, 1018, 22}},
        {"Track", {250, 440, 264, 25}},   {"Button6", {0, 448, 65, 51}},
        {"Button10", {0, 498, 65, 51}},   {"Button11", {0, 548, 65, 51}},
        {"Button7", {0, 599, 65, 51}},    {"Edit5", {89, 534, 73, 21}},
        {"Edit6", {89, 588, 73, 21}},     {"Button12", {89, 616, 121, 34}},
        {"aaa", {250, 472, 264, 128}},
    };
    // The places below hold for this client size only. If it were off, the controls that stretch
    // with the window would fail as well, so the test stops here with the real cause.
    ASSERT_EQ(form->Client->size(), QSize(1018, 674));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        if (QWidget* w = Find(c.control)) {
            EXPECT_EQ(w->geometry(), c.place);
        }
    }
    // Labels and static texts size themselves to their text from their corner.
    const std::pair<const char*, QPoint> corners[] = {
        {"StaticText1", {610, 13}}, {"StaticText2", {709, 13}}, {"StaticText3", {798, 13}},
        {"Label1", {5, 51}},        {"Label3", {287, 52}},      {"Label4", {575, 53}},
        {"Label2", {737, 53}},      {"StaticText4", {9, 417}},  {"StaticText5", {89, 452}},
        {"StaticText6", {177, 449}}, {"StaticText7", {89, 499}}, {"StaticText8", {89, 561}},
        {"CheckBox1", {164, 54}},   {"RadioButton1", {254, 417}}, {"RadioButton2", {352, 417}},
        {"RadioButton3", {456, 417}}, {"RadioButton4", {545, 417}},
    };
    // Only the corner is compared: the width and height of these controls follow the font, which
    // differs between machines.
    for (const auto& [name, corner] : corners) {
        SCOPED_TRACE(name);
        if (QWidget* w = Find(name)) {
            EXPECT_EQ(w->pos(), corner);
        }
    }
    // The controls added beside the design's have their places to
    // themselves: no other control covers any part of them.
    for (QWidget* added : {static_cast<QWidget*>(form->RadioButton4), static_cast<QWidget*>(form->OneToOne),
                           static_cast<QWidget*>(form->PreviewButton)}) {
        ASSERT_TRUE(added);
        // Direct children only, because a widget's geometry is given in its parent's coordinates.
        // A control nested in a panel would be compared in the wrong system.
        for (QWidget* w : form->Client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != added) {
                EXPECT_FALSE(w->geometry().intersects(added->geometry()))
                    << w->objectName().toStdString() << " covers " << added->objectName().toStdString();
            }
    }
    // The player has its place to itself.
    const QRect player(250, 472, 264, 128);
    // The player covers x 250 to 513 and y 472 to 599. Track, just above it, starts at 440 and is
    // 25 high, so its last row is 464 and it stays clear.
    for (QWidget* w : form->Client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != form->aaa) {
            EXPECT_FALSE(w->geometry().intersects(player)) << w->objectName().toStdString();
        }
}

TEST_F(MainWindow, PlayerStandsAsDesigned)
{
    TVkAVIPlayer* aaa = Find<TVkAVIPlayer>("aaa");
    // Ties the object name to the member: the widget found by name and the one the form's code
    // uses must be the same object.
    ASSERT_EQ(aaa, form->aaa);
    EXPECT_EQ(aaa->parentWidget(), form->Client);
    EXPECT_EQ(aaa->geometry(), QRect(250, 472, 264, 128));
    EXPECT_EQ(aaa->StartFrame(), 0);
    // The stop frame is 154 although no movie is open and the frame count is 0, so at this point
    // the range is not limited by the frame count.
    EXPECT_EQ(aaa->StopFrame(), 154);
    EXPECT_FALSE(aaa->Transparent());
    EXPECT_EQ(aaa->Position(), 0);
    EXPECT_EQ(aaa->FrameCount(), 0);
    EXPECT_FALSE(aaa->Active());
    EXPECT_TRUE(aaa->AutoSize());
    EXPECT_TRUE(aaa->Center());
    EXPECT_TRUE(aaa->PlaySound());
    EXPECT_FALSE(aaa->Stretch());
    EXPECT_EQ(aaa->Repetitions(), 0);
    EXPECT_TRUE(aaa->FileName().isEmpty());
}

// The export's picture format: a click checks its button and unchecks the
// others; clicking the checked one keeps it.
TEST_F(MainWindow, OnePictureFormatIsCheckedAtATime)
{
    QRadioButton* radios[] = {form->RadioButton1, form->RadioButton2, form->RadioButton3, form->RadioButton4};
    // Indexes into the array above. The repeated 1 clicks a button that is already checked, which
    // must leave it checked; the other steps each move the mark to a different button.
    for (int clicked : {2, 1, 1, 0, 3, 2}) {
        SCOPED_TRACE(clicked);
        // Clicks near the left edge, where the indicator is drawn. Without a point QTest clicks
        // the widget's centre, which need not lie on the part that reacts.
        QTest::mouseClick(radios[clicked], Qt::LeftButton, {}, QPoint(4, radios[clicked]->height() / 2));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(radios[i]->isChecked(), i == clicked) << i;
    }
}

TEST_F(MainWindow, ShowsHintsOnlyWhereTheDesignListsThem)
{
    const char* withHint[] = {"Button1", "Button2", "Button8", "Button9", "Button3", "Edit1",
                              "SpinEdit1", "Edit2", "Edit3", "Button5", "Edit4", "ListBox1"};
    const char* withoutHint[] = {"Button4", "Edit5", "Edit6", "Button12", "Track"};
    for (const char* name : withHint)
        if (QWidget* w = Find(name)) {
            EXPECT_FALSE(w->toolTip().isEmpty()) << name;
        }
    for (const char* name : withoutHint)
        if (QWidget* w = Find(name)) {
            EXPECT_TRUE(w->toolTip().isEmpty()) << name;
        }
    // The other hints are only checked for being present; this one is compared word for word.
    EXPECT_EQ(Find("Edit4")->toolTip(),
              QStringLiteral("Images only appearing once in the list but many times in the avi file"));
}

TEST_F(MainWindow, EveryShortcutRunsItsCommand)
{
    struct Case {
        QKeyCombination key;
        const char* action;
        const char* focus;  // the control that holds the focus when the key is pressed
    };
    // Several rows put the focus in a text box on purpose: a line edit has its own use for Ctrl+C,
    // Ctrl+A, Ctrl+Z and Ctrl+X, and the window's command has to win over it. Exit1 must stay
    // last, since it closes the window and the check after the loop expects it closed.
    const Case cases[] = {
        {Qt::CTRL | Qt::Key_O, "Open1", "ListBox1"},
        {Qt::CTRL | Qt::Key_M, "Close1", "ListBox1"},
        {Qt::CTRL | Qt::Key_C, "Create1", "SpinEdit1"},
        {Qt::CTRL | Qt::Key_C, "Create1", "Edit2"},
        {Qt::CTRL | Qt::Key_W, "SelectWavefile1", "Edit1"},
        {Qt::CTRL | Qt::Key_A, "Addimage1", "Edit4"},
        {Qt::CTRL | Qt::Key_R, "RemoveImage1", "ListBox1"},
        {Qt::CTRL | Qt::Key_Z, "Removeallimages1", "Edit3"},
        {Qt::CTRL | Qt::Key_P, "Parameters1", "ListBox1"},
        {QKeyCombination(Qt::Key_F1), "Help1", "Edit1"},
        {Qt::CTRL | Qt::Key_X, "Exit1", "Edit5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        SCOPED_TRACE(c.focus);
        // Repeated for each row because the previous command may have opened a window of its own
        // and taken the activation, and a window's shortcuts fire only while it is active.
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        auto* action = form->findChild<QAction*>(QString::fromLatin1(c.action));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), QKeySequence(c.key));
        QWidget* focus = Find(c.focus);
        // The text of a spin box is edited by a line edit inside it. The key is sent to that inner
        // widget, so its own handling of Ctrl+C is what the shortcut competes with.
        if (auto* spin = qobject_cast<QSpinBox*>(focus))
            focus = spin->findChild<QLineEdit*>();
        focus->setFocus();
        // New for each row, so the count covers one key press. It has to be connected before the
        // key is sent, as the action fires during that call.
        QSignalSpy spy(action, &QAction::triggered);
        // Commands that open a window get it closed again at once.
        apptest::ModalAnswer closer([](QWidget* w) { w->close(); });
        QTest::keyClick(focus, c.key.key(), c.key.keyboardModifiers());
        // Zero would mean that the focused control kept the key or that two actions claim the same
        // shortcut, in which case Qt triggers neither.
        EXPECT_EQ(spy.count(), 1);
    }
    // The last command, Exit, closed the window.
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainWindow, WideningStretchesOnlyThePanelsPreviewAndBar)
{
    // Keyed by object name. Widgets without a name all land on the same empty key, which is why
    // the comparison below skips them.
    std::map<QString, QRect> before;
    for (QWidget* w : form->Client->findChildren<QWidget*>())
        before[w->objectName()] = w->geometry();
    form->resize(form->width() + 200, form->height());
    QCoreApplication::processEvents();
    // 1018 designed pixels plus the 200 added. Without this exact growth the expected widths below
    // would mean nothing.
    ASSERT_EQ(form->Client->width(), 1218);

    const std::set<QString> stretching = {"Panel1", "ScrollBox1", "ProgressBar1", "Panel2",
                                          "StatusBar1"};
    for (QWidget* w : form->Client->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || w->parentWidget() != form->Client)
            continue;
        SCOPED_TRACE(name.toStdString());
        // Position and height must stay for all of them; only the width of the listed ones grows.
        // ScrollBox1 goes from 869 to 1069 wide, while Button5 keeps its 75 and its place.
        QRect expected = before[name];
        if (stretching.count(name))
            expected.setWidth(expected.width() + 200);
        EXPECT_EQ(w->geometry(), expected);
    }
}

// Relative luminance of an sRGB colour, for contrast ratios.
double Luminance(const QColor& c)
{
    // Turns a channel from 0 to 255 into linear light from 0 to 1: a straight line for the darkest
    // values, a power curve above. A value of 128 gives about 0.216, not one half. The weights
    // below add up to 1, so white has luminance 1 and black 0.
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

TEST_F(MainWindow, StatusTextIsLegibleAndWhole)
{
    QLabel* status = form->Label2;
    // Without its own fill the label would show whatever lies behind it, and the contrast computed
    // from its palette would not be the one on screen.
    ASSERT_TRUE(status->autoFillBackground());
    const double text = Luminance(status->palette().color(QPalette::WindowText));
    const double ground = Luminance(status->palette().color(QPalette::Window));
    // The lighter colour goes on top, so the ratio is at least 1 whichever of the two is the text.
    // Black on white gives 1.05 / 0.05 = 21; pure green on white only 1.05 / 0.7652, about 1.4,
    // which would fail.
    EXPECT_GE((std::max(text, ground) + 0.05) / (std::min(text, ground) + 0.05), 4.5);
    for (const char* message : {"Images added in the buffer...", "Ready to create the avi file on your disk...",
                                "AVI created...", "Cancelled: no movie was created"}) {
        SCOPED_TRACE(message);
        form->SetStatus(QString::fromLatin1(message));
        // All of the text is drawn, inside the window.
        EXPECT_GE(status->width(), status->sizeHint().width());
        EXPECT_LE(status->geometry().right(), form->Client->width() - 1);
        // pixelSize() is -1 for a font whose size was set in points, so this also requires a size
        // given in pixels.
        EXPECT_GE(status->font().pixelSize(), 10);
    }
}

TEST_F(MainWindow, NeverShrinksBelowItsControls)
{
    // Asks for less than the design needs. The window may refuse or limit the request; what counts
    // is that the controls still fit in the client area that results.
    form->resize(640, 500);
    QCoreApplication::processEvents();
    const QRect client = form->Client->rect();
    for (QWidget* w : form->Client->findChildren<QWidget*>()) {
        if (w->parentWidget() != form->Client || w->objectName().isEmpty() || !w->isVisible())
            continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(client.contains(w->geometry().topLeft()));
        // QRect's right edge is left + width - 1. At the designed width of 1018 the client ends at
        // 1017, while Panel2, 1021 wide from 0, ends at 1020, exactly 3 further.
        EXPECT_LE(w->geometry().right(), client.right() + 3);  // the design's panels overhang by up to 3
        EXPECT_LE(w->geometry().bottom(), client.bottom());
    }
}

// The image list is never thrown away without a question, whose default
// answer keeps it; an empty list asks nothing.
TEST_F(MainWindow, AsksBeforeThrowingTheImageListAway)
{
    QTemporaryDir pictures;
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    apptest::SavePicture(pictures.path() + "/a.bmp", image);
    apptest::SavePicture(pictures.path() + "/b.bmp", image);
    // The dialog starts in the temporary directory, so the bare file names typed below are found
    // there.
    form->Addimages->InitialDir = pictures.path();
    {
        apptest::ModalAnswer answer(apptest::TypeNames({"a.bmp", "b.bmp"}));
        form->Button1->click();
    }
    // Fatal, because the questions below name 2 images and the rows count on starting with them.
    ASSERT_EQ(form->ListBox1->count(), 2);

    struct Step {
        const char* what;
        std::function<void()> command;
        const char* question;
        QMessageBox::StandardButton answer;
        QMessageBox::StandardButton safe;  // the default answer
        int entriesAfter;
        bool visibleAfter;
    };
    // The rows run in order on one window and build on each other: three refusals leave the 2
    // images, the fourth row removes them, and the last two need the empty list. The final one
    // closes the window, so nothing can follow it.
    const Step steps[] = {
        {"Ctrl+Z in the count box, kept", [&] { QTest::keyClick(form->Edit4, Qt::Key_Z, Qt::ControlModifier); },
         "Remove all 2 images from the list?", QMessageBox::No, QMessageBox::No, 2, true},
        {"Ctrl+X in the Wave box, kept", [&] { QTest::keyClick(form->Edit1, Qt::Key_X, Qt::ControlModifier); },
         "Save the changes to the image list?", QMessageBox::Cancel, QMessageBox::Save, 2, true},
        {"closing the window, kept", [&] { form->close(); }, "Save the changes to the image list?",
         QMessageBox::Cancel, QMessageBox::Save, 2, true},
        {"Ctrl+Z, confirmed", [&] { QTest::keyClick(form->Edit4, Qt::Key_Z, Qt::ControlModifier); },
         "Remove all 2 images from the list?", QMessageBox::Yes, QMessageBox::No, 0, true},
        {"Ctrl+Z on an empty list", [&] { QTest::keyClick(form->Edit4, Qt::Key_Z, Qt::ControlModifier); }, "",
         QMessageBox::No, QMessageBox::No, 0, true},
        {"Ctrl+X on an empty list", [&] { QTest::keyClick(form->Edit1, Qt::Key_X, Qt::ControlModifier); }, "",
         QMessageBox::No, QMessageBox::No, 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // Written by the lambda below through references. Both are declared before the answering
        // object so that they outlive it, and anew for each step so that no earlier question is
        // carried over.
        QString asked;
        bool safeIsDefault = false;
        apptest::ModalAnswer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Some other window is closed rather than left open, which would block the command and
            // hang the test.
            if (!box) {
                w->close();
                return;
            }
            // Text and default button are copied while the box is open; by the time the command
            // returns it may be gone.
            asked = box->text();
            safeIsDefault = box->defaultButton() == box->button(s.safe);
            // If the wanted button is missing, the box is rejected so that the command still
            // returns and the checks below can report the mismatch.
            if (QAbstractButton* b = box->button(s.answer))
                b->click();
            else
                box->reject();
        });
        s.command();
        EXPECT_EQ(asked, QString::fromLatin1(s.question));
        // A step that expects no question has no default button to check, and the flag is then
        // still false.
        if (*s.question) {
            EXPECT_TRUE(safeIsDefault);
        }
        EXPECT_EQ(form->ListBox1->count(), s.entriesAfter);
        EXPECT_EQ(form->isVisible(), s.visibleAfter);
    }
}

}  // namespace

namespace {

TEST(MainWindowDialogs, AreSetUpAsTheWindowNeedsThem)
{
    TForm1 form;
    struct Case {
        TCustomOpenDialog* dialog;
        const char* title;
        const char* filter;
        TOpenOptions options;
        const char* okText;
    };
    // A filter alternates a label and its patterns, separated by bars, with semicolons between the
    // patterns of one entry, as in "Jpeg images|*.jpg;*.jpeg". The order of the entries is part of
    // the comparison. Only SaveExtract carries ofOverwritePrompt; Save does not.
    const Case cases[] = {
        {form.Addimages, "Add images",
         "Bitmap images|*.bmp|Jpeg images|*.jpg;*.jpeg|GIF Images|*.gif|PNG images|*.png|"
         "WebP images|*.webp|TIFF images|*.tif;*.tiff|HEIF images|*.heic;*.heif|AVIF images|*.avif|"
         "All Images|*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.webp;*.tif;*.tiff;*.heic;*.heif;*.avif",
         {ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist, ofEnableSizing},
         "&Open"},
        {form.Open, "Choose a wave file",
         "Sound files|*.wav;*.mp3;*.flac;*.ogg;*.oga;*.opus;*.m4a;*.aac;*.wma;*.ac3;*.mp2;*.aif;*.aiff|"
         "Wave files|*.wav|All files|*.*",
         {ofHideReadOnly, ofEnableSizing, ofAllowMultiSelect}, "&Open"},
        {form.Save, "Save AVI file", "AVI movie (*.avi)|*.avi|MP4 movie (*.mp4)|*.mp4|Matroska movie (*.mkv)|*.mkv|"
         "WebM movie (*.webm)|*.webm|All files|*.*",
         {ofHideReadOnly, ofEnableSizing}, "&Save"},
        {form.Open2, "Open an avi file",
         "Movies (*.avi *.mp4 *.m4v *.mov *.mkv *.webm *.ts *.flv *.3gp *.ogv)|"
         "*.avi;*.mp4;*.m4v;*.mov;*.mkv;*.webm;*.ts;*.flv;*.3gp;*.ogv|All files (*)|*.*",
         {ofHideReadOnly, ofEnableSizing}, "&Open"},
        {form.SaveExtract, "Save images", "", {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing},
         "&Save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.dialog->Title, QString::fromUtf8(c.title));
        EXPECT_EQ(c.dialog->Filter, QString::fromUtf8(c.filter));
        EXPECT_EQ(c.dialog->Options, c.options);
        EXPECT_EQ(c.dialog->OKText, QString::fromUtf8(c.okText));
        // The same for all five dialogs, so it is written here instead of in the table.
        EXPECT_EQ(c.dialog->EnhancedOptions,
                  (TEnhancedOptions{ofOKButton, ofCancelButton, ofDrive, ofFileName, ofFileType}));
        EXPECT_EQ(c.dialog->parent(), &form);
    }
}

// The writer starts at 102 by 76 although the window's frame size boxes, Edit2 and Edit3, start at
// 0, so its initial size is not the one the boxes show.
TEST(MainWindowWriter, StartsWithTheWindowsSettings)
{
    TForm1 form;
    TAviWriterComp* w = form.AviWriters1;
    EXPECT_EQ(w->parent(), &form);
    EXPECT_EQ(w->PixelFormat(), pf24bit);  // through SelectPixelFormat(6) at creation
    EXPECT_EQ(w->Width(), 102);
    EXPECT_EQ(w->Height(), 76);
    EXPECT_EQ(w->FrameTime(), 1000);
    EXPECT_EQ(w->Placement(), TPlacement::Stretch);
    EXPECT_EQ(w->Background(), clBlack);
    EXPECT_EQ(w->Rate(), 1000);
    EXPECT_EQ(w->CompFlag(), TCompFlags::AVICOMPRESSF_DATARATE);
    EXPECT_EQ(w->BytesPerSecond(), 0u);
}

}  // namespace
