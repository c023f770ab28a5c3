// The enhanced open and save dialogs: the control messages DoShow sends,
// what they do to the real Qt file dialog, and Execute answered the way a
// person at the dialog would answer it.
#include "CustomOpenDialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QHeaderView>

#include <functional>
#include <map>
#include <memory>
#include <vector>

void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Qt's file dialog keeps its own memory (last folder, view mode) in the
// user's settings; the tests keep theirs in a folder of their own.
class PrivateSettings : public testing::Environment {
public:
    void SetUp() override
    {
        // The offscreen platform's complaints about window features it
        // lacks say nothing about the dialogs.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (!message.startsWith(QLatin1String("This plugin does not support")))
                    previous(type, context, message);
            });
        FDir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FDir->path());
    }
    void TearDown() override { FDir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> FDir;
};
testing::Environment* const privateSettings = testing::AddGlobalTestEnvironment(new PrivateSettings);

// ---------------------------------------------------------------------------
// DoShow's messages, received by a dialog box that records them.

struct Received {
    UINT message;
    WPARAM control;
    QString text;  // the caption of a CDM_SETCONTROLTEXT, "OnShow" for the event
    bool operator==(const Received&) const = default;
};

void PrintTo(const Received& r, std::ostream* os)
{
    *os << "{" << r.message << ", " << r.control << ", \"" << r.text.toStdString() << "\"}";
}

// A dialog box that records the messages it receives.
class RecordingBox : public QObject {
public:
    std::vector<Received> received;

    bool event(QEvent* e) override
    {
        if (e->type() != MessageEventType())
            return QObject::event(e);
        auto* m = static_cast<TMessageEvent*>(e);
        QString text;
        if (m->Msg == cdlg::CDM_SETCONTROLTEXT)
            text = QString::fromUtf8(reinterpret_cast<const char*>(m->LParam));
        else
            EXPECT_EQ(m->LParam, 0) << "hide message with a second parameter";
        received.push_back({m->Msg, m->WParam, text});
        return true;
    }
};

template <typename Base>
class Recorded : public Base {
public:
    Recorded() : Base(nullptr)
    {
        this->OnShow = [this] { box.received.push_back({0, 0, QStringLiteral("OnShow")}); };
    }
    using Base::DoShow;
    RecordingBox box;

protected:
    QObject* DialogBox() override { return &box; }
};

Received hide(WPARAM id)
{
    return {cdlg::CDM_HIDECONTROL, id, {}};
}

std::vector<Received> defaultTexts(const QString& okText)
{
    using namespace cdlg;
    return {{CDM_SETCONTROLTEXT, IDOK, okText},
            {CDM_SETCONTROLTEXT, IDCANCEL, "Cancel"},
            {CDM_SETCONTROLTEXT, chx1, "Open as &read-only"},
            {CDM_SETCONTROLTEXT, stc2, "File &type"},
            {CDM_SETCONTROLTEXT, stc3, "File &name"},
            {CDM_SETCONTROLTEXT, stc4, "Look &in"},
            {CDM_SETCONTROLTEXT, pshHelp, "&Help"}};
}

struct MessageCase {
    const char* name;
    TEnhancedOptions options;
    std::vector<Received> hides;
};

const MessageCase messageCases[] = {
    {"defaults", {ofOKButton, ofCancelButton, ofDrive, ofFileName, ofFileType}, {}},
    {"empty",
     {},
     {hide(cdlg::IDOK), hide(cdlg::IDCANCEL), hide(cdlg::stc4), hide(cdlg::cmb2),
      hide(cdlg::stc3), hide(cdlg::edt1), hide(cdlg::stc2), hide(cdlg::cmb1)}},
    {"no file name", {ofOKButton, ofCancelButton, ofDrive, ofFileType},
     {hide(cdlg::stc3), hide(cdlg::edt1)}},
    {"no cancel, no type", {ofOKButton, ofDrive, ofFileName},
     {hide(cdlg::IDCANCEL), hide(cdlg::stc2), hide(cdlg::cmb1)}},
};

template <typename Dialog>
void checkMessages(const QString& okText)
{
    for (const MessageCase& c : messageCases) {
        SCOPED_TRACE(c.name);
        Recorded<Dialog> dialog;
        dialog.EnhancedOptions = c.options;
        dialog.DoShow();
        std::vector<Received> expected{{0, 0, "OnShow"}};
        expected.insert(expected.end(), c.hides.begin(), c.hides.end());
        const auto texts = defaultTexts(okText);
        expected.insert(expected.end(), texts.begin(), texts.end());
        EXPECT_EQ(dialog.box.received, expected);
    }
}

TEST(CustomOpenDialogMessages, OpenDialogHidesThenLabelsAfterOnShow)
{
    checkMessages<TCustomOpenDialog>("&Open");
}

TEST(CustomOpenDialogMessages, SaveDialogLabelsItsOkButtonSave)
{
    checkMessages<TCustomSaveDialog>("&Save");
}

TEST(CustomOpenDialogMessages, AssignedTextsAreSentAsTheyAre)
{
    Recorded<TCustomSaveDialog> dialog;
    dialog.OKText = "";
    dialog.HelpText = QString::fromUtf8("&Aide é");
    dialog.DoShow();
    ASSERT_EQ(dialog.box.received.size(), 8u);
    EXPECT_EQ(dialog.box.received[1], (Received{cdlg::CDM_SETCONTROLTEXT, cdlg::IDOK, ""}));
    EXPECT_EQ(dialog.box.received[7],
              (Received{cdlg::CDM_SETCONTROLTEXT, cdlg::pshHelp, QString::fromUtf8("&Aide é")}));
}

TEST(CustomOpenDialogMessages, EnhancedOptionsAreOneBitEachInDeclarationOrder)
{
    EXPECT_EQ(TEnhancedOptions({ofOKButton}).Bits(), 1u);
    EXPECT_EQ(TEnhancedOptions({ofFileType}).Bits(), 16u);
    EXPECT_EQ(TCustomOpenDialog(nullptr).EnhancedOptions.Bits(), 0x1Fu);
}

// ---------------------------------------------------------------------------
// The real dialog, run by Execute and answered from a timer.

QWidget* part(QFileDialog* d, const char* name)
{
    return d->findChild<QWidget*>(QLatin1String(name));
}

QPushButton* buttonOf(QFileDialog* d, QDialogButtonBox::ButtonRole role)
{
    auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == role)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

QPushButton* acceptButton(QFileDialog* d) { return buttonOf(d, QDialogButtonBox::AcceptRole); }

QString captionOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return {};
}

void typeName(QFileDialog* d, const QString& name)
{
    auto* edit = qobject_cast<QLineEdit*>(part(d, "fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // As a person types: into the focused field (the dialog writes its
    // list selection into the field only while the field has no focus).
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, name);
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();  // the completer's list
}

// Waits, letting the dialog work, until `done` holds or about 3 s pass.
bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 150 && !done(); ++i)
        QTest::qWait(20);
    return done();
}

// The names the dialog's file list shows, sorted.
QStringList listedNames(QFileDialog* d)
{
    auto* view = d->findChild<QListView*>("listView");
    QStringList names;
    if (!view)
        return names;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r)
        names << view->model()->index(r, 0, root).data().toString();
    names.sort();
    return names;
}

// Closes every modal window, innermost first.
void rejectAllModal()
{
    for (int i = 0; i < 10; ++i) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    }
}

// Runs dialog.Execute() with `answer` playing the person at the dialog as
// soon as it is shown. A dialog still open after 5 s is cancelled and the
// test fails.
bool executeAnswered(TOpenDialog& dialog, std::function<void(QFileDialog*)> answer)
{
    bool timedOut = false;
    bool answered = false;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        timedOut = true;
        rejectAllModal();
    });
    safety.start(5000);
    QTimer::singleShot(0, &safety, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        answered = true;
        if (!d) {
            ADD_FAILURE() << "no file dialog is showing";
            return;
        }
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d, 2000));
        answer(d);
    });
    const bool result = dialog.Execute();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(timedOut) << "the dialog had to be cancelled by the safety timer";
    return result;
}

// While alive, answers every message box that comes up with Yes (or its
// only button) and counts them.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer()
    {
        QObject::connect(&FPoll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            ++shown;
            texts << box->text();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        });
        FPoll.start(10);
    }
    int shown = 0;
    QStringList texts;

private:
    QTimer FPoll;
};

class RealDialog : public testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    void touch(const QString& name) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

TEST_F(RealDialog, SaveDialogShowsTheProgramsCaptionsOnItsWidgets)
{
    TCustomSaveDialog save(nullptr);
    save.Title = "Save AVI file";
    save.Filter = "AVI files|*.avi|All files|*.*";
    save.InitialDir = dir.path();
    bool onShowRan = false;
    save.OnShow = [&] { onShowRan = true; };

    const bool ok = executeAnswered(save, [&](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Save AVI file");
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        const std::map<QString, QWidget*> captions = {
            {"&Save", acceptButton(d)},
            {"Cancel", buttonOf(d, QDialogButtonBox::RejectRole)},
            {"Look &in", part(d, "lookInLabel")},
            {"File &name", part(d, "fileNameLabel")},
            {"File &type", part(d, "fileTypeLabel")},
            {"Open as &read-only", part(d, "readOnlyCheckBox")},
            {"&Help", buttonOf(d, QDialogButtonBox::HelpRole)},
        };
        for (const auto& [text, widget] : captions) {
            ASSERT_NE(widget, nullptr) << text.toStdString();
            EXPECT_EQ(captionOf(widget), text);
        }
        // Every part stays, except what the options leave out: the
        // read-only box (ofHideReadOnly) and the Help button (no ofShowHelp).
        for (const char* name : {"lookInLabel", "lookInCombo", "fileNameLabel", "fileNameEdit",
                                 "fileTypeLabel", "fileTypeCombo"})
            EXPECT_TRUE(part(d, name)->isVisible()) << name;
        EXPECT_TRUE(acceptButton(d)->isVisible());
        EXPECT_FALSE(part(d, "readOnlyCheckBox")->isVisible());
        EXPECT_FALSE(buttonOf(d, QDialogButtonBox::HelpRole)->isVisible());

        // The type box shows the descriptions, the first one chosen.
        auto* types = qobject_cast<QComboBox*>(part(d, "fileTypeCombo"));
        ASSERT_EQ(types->count(), 2);
        EXPECT_EQ(types->itemText(0), "AVI files");
        EXPECT_EQ(types->itemText(1), "All files");
        EXPECT_EQ(types->currentIndex(), 0);

        typeName(d, "movie");
        acceptButton(d)->click();
    });
    EXPECT_TRUE(onShowRan);
    ASSERT_TRUE(ok);
    EXPECT_EQ(save.FileName, path("movie"));
    EXPECT_EQ(save.Files, QStringList{path("movie")});
}

struct HideCase {
    const char* name;
    TEnhancedOptions options;
    std::vector<const char*> hidden;  // "ok" and "cancel" for the two buttons
};

TEST_F(RealDialog, MissingEnhancedOptionsHideExactlyTheirParts)
{
    const HideCase cases[] = {
        {"all five", {ofOKButton, ofCancelButton, ofDrive, ofFileName, ofFileType}, {}},
        {"none",
         {},
         {"ok", "cancel", "lookInLabel", "lookInCombo", "fileNameLabel", "fileNameEdit",
          "fileTypeLabel", "fileTypeCombo"}},
        {"no file name", {ofOKButton, ofCancelButton, ofDrive, ofFileType},
         {"fileNameLabel", "fileNameEdit"}},
        {"no drive, no ok", {ofCancelButton, ofFileName, ofFileType},
         {"ok", "lookInLabel", "lookInCombo"}},
    };
    for (const HideCase& c : cases) {
        for (bool saveMode : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (saveMode ? " (save)" : " (open)"));
            std::unique_ptr<TCustomOpenDialog> dialog;
            if (saveMode)
                dialog = std::make_unique<TCustomSaveDialog>(nullptr);
            else
                dialog = std::make_unique<TCustomOpenDialog>(nullptr);
            dialog->InitialDir = dir.path();
            dialog->Filter = "Wave files|*.wav|All files|*.*";
            dialog->EnhancedOptions = c.options;
            // Show the read-only box and the Help button, to see that
            // hiding the others leaves them alone.
            dialog->Options = {ofShowHelp, ofEnableSizing};

            const bool ok = executeAnswered(*dialog, [&](QFileDialog* d) {
                // Let the dialog settle: its own updates must not bring
                // hidden parts back.
                QTest::qWait(50);
                std::map<QString, QWidget*> parts = {
                    {"ok", acceptButton(d)},
                    {"cancel", buttonOf(d, QDialogButtonBox::RejectRole)},
                };
                for (const char* name : {"lookInLabel", "lookInCombo", "fileNameLabel",
                                         "fileNameEdit", "fileTypeLabel", "fileTypeCombo"})
                    parts[name] = part(d, name);
                for (const auto& [name, widget] : parts) {
                    ASSERT_NE(widget, nullptr) << name.toStdString();
                    bool shouldHide = false;
                    for (const char* h : c.hidden)
                        shouldHide = shouldHide || name == QLatin1String(h);
                    EXPECT_EQ(widget->isVisible(), !shouldHide) << name.toStdString();
                }
                EXPECT_TRUE(part(d, "readOnlyCheckBox")->isVisible());
                EXPECT_TRUE(buttonOf(d, QDialogButtonBox::HelpRole)->isVisible());
                d->reject();  // the Cancel button may be hidden
            });
            EXPECT_FALSE(ok);
        }
    }
}

TEST_F(RealDialog, OpenDialogReturnsATypedNameAndTheReadOnlyChoice)
{
    TCustomOpenDialog open(nullptr);
    open.Title = "Choose a wave file";
    open.Filter = "Wave files|*.wav|All files|*.*";
    open.InitialDir = dir.path();
    open.Options = {ofEnableSizing};  // read-only box shown
    open.OKText = "&Load";
    const bool ok = executeAnswered(open, [&](QFileDialog* d) {
        EXPECT_EQ(captionOf(acceptButton(d)), "&Load");
        auto* readOnly = qobject_cast<QCheckBox*>(part(d, "readOnlyCheckBox"));
        ASSERT_TRUE(readOnly && readOnly->isVisible());
        readOnly->click();
        // Without ofFileMustExist a name that does not exist yet is taken.
        typeName(d, "new.wav");
        // The dialog updates its button as the name changes; the caption stays.
        EXPECT_EQ(captionOf(acceptButton(d)), "&Load");
        acceptButton(d)->click();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(open.FileName, path("new.wav"));
    EXPECT_TRUE(open.Options.Contains(ofReadOnly));
}

TEST_F(RealDialog, CancelReturnsFalseAndKeepsThePreviousChoice)
{
    TCustomOpenDialog open(nullptr);
    open.InitialDir = dir.path();
    open.FileName = "/earlier/choice.wav";
    open.Files = {"/earlier/choice.wav"};
    for (const char* how : {"button", "escape"}) {
        SCOPED_TRACE(how);
        const bool ok = executeAnswered(open, [&](QFileDialog* d) {
            typeName(d, "other.wav");
            if (QLatin1String(how) == QLatin1String("button"))
                buttonOf(d, QDialogButtonBox::RejectRole)->click();
            else
                QTest::keyClick(d, Qt::Key_Escape);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(open.FileName, "/earlier/choice.wav");
        EXPECT_EQ(open.Files, QStringList{"/earlier/choice.wav"});
    }
}

TEST_F(RealDialog, MultiSelectReturnsAllChosenFiles)
{
    for (const char* name : {"a.bmp", "b.gif", "C.JPG", "notes.txt"})
        touch(name);
    TCustomOpenDialog addImages(nullptr);
    addImages.Title = "Add images";
    addImages.Filter =
        "Bitmap images|*.bmp|Jpeg images|*.jpg|GIF Images|*.gif|All Images|*.bmp;*.jpg;*.gif";
    addImages.Options = {ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist,
                         ofEnableSizing};
    addImages.InitialDir = dir.path();
    addImages.FilterIndex = 4;

    QStringList clicked;
    const bool ok = executeAnswered(addImages, [&](QFileDialog* d) {
        auto* view = d->findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        // "All Images" lists the three pictures, whatever the case of
        // their extension, and not the text file.
        const QStringList expected{"C.JPG", "a.bmp", "b.gif"};
        ASSERT_TRUE(waitFor([&] { return listedNames(d) == expected; })) <<
            listedNames(d).join(',').toStdString();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            const QModelIndex index = view->model()->index(r, 0, root);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              view->visualRect(index).center());
            clicked << path(index.data().toString());
        }
        acceptButton(d)->click();
    });
    ASSERT_TRUE(ok);
    ASSERT_EQ(addImages.Files.size(), 3);
    QStringList returned = addImages.Files;
    returned.sort();
    clicked.sort();
    EXPECT_EQ(returned, clicked);
    EXPECT_EQ(addImages.FileName, addImages.Files.constFirst());
    EXPECT_EQ(addImages.FilterIndex, 4);
}

TEST_F(RealDialog, TypedListOfFilesIsReturned)
{
    for (const char* name : {"one.bmp", "two.bmp", "three.bmp"})
        touch(name);
    TCustomOpenDialog addImages(nullptr);
    addImages.Options = {ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist};
    addImages.InitialDir = dir.path();
    MessageBoxAnswerer answerer;
    const bool ok = executeAnswered(addImages, [&](QFileDialog* d) {
        typeName(d, "\"two.bmp\" \"three.bmp\" \"one.bmp\"");
        acceptButton(d)->click();
    });
    EXPECT_EQ(answerer.shown, 0) << answerer.texts.join('|').toStdString();
    ASSERT_TRUE(ok);
    QStringList returned = addImages.Files;
    returned.sort();
    EXPECT_EQ(returned, (QStringList{path("one.bmp"), path("three.bmp"), path("two.bmp")}));
}

TEST_F(RealDialog, EveryTypedNameIsTakenWhateverTheTypeFilterShows)
{
    // "a.gif" is hidden by the bitmap filter; typed in a list with a shown
    // name it is taken all the same, as a single typed name would be.
    for (const char* name : {"a.gif", "b.bmp"})
        touch(name);
    TCustomOpenDialog addImages(nullptr);
    addImages.Filter = QStringLiteral("Bitmap images|*.bmp|GIF Images|*.gif");
    addImages.Options = {ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist};
    addImages.InitialDir = dir.path();
    MessageBoxAnswerer answerer;
    int width = 0, nameColumn = 0;
    const bool ok = executeAnswered(addImages, [&](QFileDialog* d) {
        width = d->width();
        if (auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView")))
            nameColumn = view->header()->sectionSize(0);
        typeName(d, "\"a.gif\" \"b.bmp\"");
        QTest::qWait(50);  // the accept button follows the typed text a moment later
        acceptButton(d)->click();
    });
    EXPECT_EQ(answerer.shown, 0) << answerer.texts.join('|').toStdString();
    ASSERT_TRUE(ok);
    EXPECT_EQ(addImages.Files, (QStringList{path("a.gif"), path("b.bmp")}));
    // Opened large enough to read names and their columns.
    EXPECT_GE(width, 800);
    EXPECT_GE(nameColumn, 300);
}

struct ListingCase {
    const char* filter;
    int filterIndex;
    QStringList listed;
    QStringList types;  // what the type box offers
};

TEST_F(RealDialog, FilterAndFilterIndexChooseTheListing)
{
    for (const char* name : {"a.wav", "B.WAV", "noext", "c.txt"})
        touch(name);
    const QStringList everything{"B.WAV", "a.wav", "c.txt", "noext"};
    const QStringList waves{"B.WAV", "a.wav"};  // any letter case
    const ListingCase cases[] = {
        {"Wave files|*.wav|All files|*.*", 1, waves, {"Wave files", "All files"}},
        // "*.*" lists "noext" too.
        {"Wave files|*.wav|All files|*.*", 2, everything, {"All files", "Wave files"}},
        // An index out of range chooses the first.
        {"Wave files|*.wav|All files|*.*", 0, waves, {"Wave files", "All files"}},
        {"Wave files|*.wav|All files|*.*", 3, waves, {"Wave files", "All files"}},
        {"Waves and text|*.WAV; *.txt", 1, {"B.WAV", "a.wav", "c.txt"}, {"Waves and text"}},
        // A description without patterns is left out.
        {"Wave files|*.wav|All files", 2, waves, {"Wave files"}},
        {"", 1, everything, {}},  // no filter: every file
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " @" + std::to_string(c.filterIndex));
        TCustomOpenDialog open(nullptr);
        open.Filter = c.filter;
        open.FilterIndex = c.filterIndex;
        open.InitialDir = dir.path();
        const bool ok = executeAnswered(open, [&](QFileDialog* d) {
            auto* types = qobject_cast<QComboBox*>(part(d, "fileTypeCombo"));
            if (!c.types.isEmpty()) {
                // The chosen filter first, then the rest in order.
                QStringList offered;
                offered << types->currentText();
                for (int i = 0; i < types->count(); ++i)
                    if (i != types->currentIndex())
                        offered << types->itemText(i);
                EXPECT_EQ(offered, c.types);
            }
            EXPECT_TRUE(waitFor([&] { return listedNames(d) == c.listed; }))
                << listedNames(d).join(',').toStdString();
            d->reject();
        });
        EXPECT_FALSE(ok);
    }
}

TEST_F(RealDialog, FilterChosenByTheUserIsReturnedInFilterIndex)
{
    TCustomOpenDialog open(nullptr);
    open.Filter = "Wave files|*.wav|All files|*.*";
    open.InitialDir = dir.path();
    const bool ok = executeAnswered(open, [&](QFileDialog* d) {
        auto* types = qobject_cast<QComboBox*>(part(d, "fileTypeCombo"));
        types->setFocus();
        QTest::keyClick(types, Qt::Key_Down);
        EXPECT_EQ(types->currentIndex(), 1);
        typeName(d, "x.wav");
        acceptButton(d)->click();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(open.FilterIndex, 2);
}

// What happens when the user confirms a name, by options: refusals keep the
// dialog open, prompts are answered Yes.
struct ConfirmCase {
    const char* name;
    bool save;
    TOpenOptions options;
    const char* typed;
    bool exists;
    int prompts;   // message boxes shown
    bool accepted; // Execute's result
};

TEST_F(RealDialog, ConfirmingANameChecksWhatTheOptionsAsk)
{
    const ConfirmCase cases[] = {
        {"save over a file, no prompt", true, {ofHideReadOnly, ofEnableSizing}, "old.avi", true, 0,
         true},
        {"save over a file, prompt", true, {ofOverwritePrompt, ofHideReadOnly}, "old.avi", true, 1,
         true},
        {"save a new file, prompt option", true, {ofOverwritePrompt}, "new.avi", false, 0, true},
        {"open a missing file, must exist", false, {ofFileMustExist}, "gone.wav", false, -1, false},
        {"open a missing file, may be missing", false, {ofHideReadOnly}, "gone.wav", false, 0, true},
        {"several, one missing", false, {ofAllowMultiSelect, ofFileMustExist},
         "\"old.avi\" \"gone.avi\"", false, -1, false},
        {"save in a missing folder, path must exist", true, {ofPathMustExist}, "nodir/x.avi", false,
         1, false},
        {"save in a missing folder, no check", true, {}, "nodir/x.avi", false, 0, true},
    };
    touch("old.avi");
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TCustomOpenDialog> dialog;
        if (c.save)
            dialog = std::make_unique<TCustomSaveDialog>(nullptr);
        else
            dialog = std::make_unique<TCustomOpenDialog>(nullptr);
        dialog->Options = c.options;
        dialog->InitialDir = dir.path();
        MessageBoxAnswerer answerer;
        bool stayedOpen = false;
        const bool ok = executeAnswered(*dialog, [&](QFileDialog* d) {
            typeName(d, c.typed);
            acceptButton(d)->click();
            QTest::qWait(30);
            if (QApplication::activeModalWidget() == d) {
                stayedOpen = true;
                d->reject();
            }
        });
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(stayedOpen, !c.accepted);
        if (c.prompts >= 0) {  // -1: Qt may refuse with or without a message
            EXPECT_EQ(answerer.shown, c.prompts) << answerer.texts.join('|').toStdString();
        }
        if (c.accepted) {
            EXPECT_EQ(dialog->FileName, path(c.typed));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path("nodir")));
}

TEST_F(RealDialog, NextDialogStartsWhereTheLastConfirmedOneEnded)
{
    QTemporaryDir other;
    TCustomSaveDialog first(nullptr);
    first.InitialDir = other.path();
    ASSERT_TRUE(executeAnswered(first, [&](QFileDialog* d) {
        typeName(d, "here.avi");
        acceptButton(d)->click();
    }));

    for (bool noChangeDir : {false, true}) {
        SCOPED_TRACE(noChangeDir);
        TCustomOpenDialog next(nullptr);
        if (noChangeDir) {
            // A dialog with ofNoChangeDir leaves the next one where it was.
            TCustomSaveDialog elsewhere(nullptr);
            elsewhere.InitialDir = dir.path();
            elsewhere.Options.Include(ofNoChangeDir);
            ASSERT_TRUE(executeAnswered(elsewhere, [&](QFileDialog* d) {
                typeName(d, "there.avi");
                acceptButton(d)->click();
            }));
        }
        QString shownFolder;
        executeAnswered(next, [&](QFileDialog* d) {
            shownFolder = d->directory().absolutePath();
            d->reject();
        });
        EXPECT_EQ(QDir(shownFolder).canonicalPath(), QDir(other.path()).canonicalPath());
    }
}

}  // namespace

namespace {

// A full path typed into the folder the dialog shows is taken as the bare
// name is, in the open and the save dialog, with the program's options.
TEST_F(RealDialog, AFullPathIntoTheShownFolderIsAccepted)
{
    touch("movie.avi");
    struct Case {
        const char* name;
        bool save;
        TOpenOptions options;
        const char* typed;
    };
    const Case cases[] = {
        {"open", false, {ofHideReadOnly, ofEnableSizing}, "movie.avi"},
        {"open must exist", false, {ofHideReadOnly, ofFileMustExist, ofEnableSizing}, "movie.avi"},
        {"save", true, {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing}, "shot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool again : {false, true}) {  // the second time the dialog proposes the last file
            SCOPED_TRACE(again);
            TCustomOpenDialog open(nullptr);
            TCustomSaveDialog save(nullptr);
            TOpenDialog& dialog = c.save ? static_cast<TOpenDialog&>(save) : open;
            dialog.Filter = c.save ? QString() : QStringLiteral("Avi Files|*.avi|All files|*.*");
            dialog.InitialDir = dir.path();
            dialog.Options = c.options;
            if (again)
                dialog.FileName = path(c.typed);
            bool enabled = false;
            const bool ok = executeAnswered(dialog, [&](QFileDialog* d) {
                typeName(d, path(c.typed));
                enabled = waitFor([&] { return acceptButton(d)->isEnabled(); });
                if (enabled)
                    acceptButton(d)->click();
                else
                    d->reject();
            });
            EXPECT_TRUE(enabled);
            EXPECT_TRUE(ok);
            EXPECT_EQ(dialog.FileName, path(c.typed));
        }
    }
}

}  // namespace
