// The enhanced open and save dialogs as they show: the control messages
// DoShow sends, and what they do to the real Qt file dialog's captions and
// parts.
#include "CustomOpenDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>

#include <vector>

#include "DialogTestSupport.h"

namespace {

using namespace dialogtest;

// For the whole test program: the file dialog's settings in a folder of
// the tests' own.
testing::Environment* const privateSettings = testing::AddGlobalTestEnvironment(new PrivateSettings);

// ---------------------------------------------------------------------------
// DoShow's messages, received by a dialog box that records them.

struct Received {
    // The value 0 is not a message here; it marks the entry that the OnShow handler adds, so that
    // events and messages share one ordered list.
    UINT message;
    WPARAM control;
    QString text;  // the caption of a CDM_SETCONTROLTEXT, "OnShow" for the event
    bool operator==(const Received&) const = default;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Received. Without it a failed comparison would print raw bytes instead of the entries.
void PrintTo(const Received& r, std::ostream* os)
{
    *os << "{" << r.message << ", " << r.control << ", \"" << r.text.toStdString() << "\"}";
}

// A dialog box that records the messages it receives.
class RecordingBox : public QObject {
public:
    // Kept in order of arrival, since the tests compare order as well as content.
    std::vector<Received> received;

    // DoShow's messages arrive as Qt events of the type MessageEventType() returns. Other events
    // go on to QObject, and returning true marks a recorded message as handled.
    bool event(QEvent* e) override
    {
        if (e->type() != MessageEventType())
            return QObject::event(e);
        // The cast is unchecked and relies on the type test above.
        auto* m = static_cast<TMessageEvent*>(e);
        QString text;
        // For this message LParam carries a pointer to UTF-8 text. It is copied into a QString
        // during delivery, so the record does not depend on how long the sender keeps its buffer.
        if (m->Msg == cdlg::CDM_SETCONTROLTEXT)
            text = QString::fromUtf8(reinterpret_cast<const char*>(m->LParam));
        else
            EXPECT_EQ(m->LParam, 0) << "hide message with a second parameter";
        received.push_back({m->Msg, m->WParam, text});
        return true;
    }
};

// Opens DoShow to the tests and gives the dialog class the recorder as its dialog box, so the
// message sequence can be checked without showing a Qt dialog. It works for the open and the save
// dialog alike because it touches just the members they share.
template <typename Base>
class Recorded : public Base {
public:
    Recorded() : Base(nullptr)
    {
        // The base depends on the template parameter, so OnShow is found only through this->. The
        // handler captures this object's address, so the object must stay where it was built.
        this->OnShow = [this] { box.received.push_back({0, 0, QStringLiteral("OnShow")}); };
    }
    using Base::DoShow;
    RecordingBox box;

protected:
    // The box remains a member of this object; the caller gets a plain pointer and no ownership.
    QObject* DialogBox() override { return &box; }
};

// The text stays empty, as RecordingBox leaves it for a message other than CDM_SETCONTROLTEXT.
Received hide(WPARAM id)
{
    return {cdlg::CDM_HIDECONTROL, id, {}};
}

// The seven captions in the order they must be sent. The OK text is a parameter because it is the
// one default that differs between the open and the save dialog.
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
    // In the order the messages must arrive, without the OnShow entry and the captions, which
    // checkMessages adds.
    std::vector<Received> hides;
};

// A missing option hides a label together with its field, so leaving out ofFileName gives stc3 and
// edt1, while the OK and Cancel options stand for one control each. The empty set therefore
// expects 2 + 3 * 2 = 8 hide messages.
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

// Builds the full expected sequence as OnShow, then the hides, then the captions. The captions are
// expected even for hidden controls: "no file name" gives 1 + 2 + 7 = 10 entries, among them the
// text for stc3.
template <typename Dialog>
void checkMessages(const QString& okText)
{
    for (const MessageCase& c : messageCases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case starts with an empty record and default texts.
        Recorded<Dialog> dialog;
        dialog.EnhancedOptions = c.options;
        dialog.DoShow();
        std::vector<Received> expected{{0, 0, "OnShow"}};
        expected.insert(expected.end(), c.hides.begin(), c.hides.end());
        const auto texts = defaultTexts(okText);
        expected.insert(expected.end(), texts.begin(), texts.end());
        // Comparing whole vectors also catches a message that is missing, repeated or out of
        // place.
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
    // An assigned empty text must go out as an empty caption and must not fall back to "&Save".
    dialog.OKText = "";
    // The accented letter takes two bytes in UTF-8, so it shows that the text survives the
    // conversion to bytes and back.
    dialog.HelpText = QString::fromUtf8("&Aide é");
    dialog.DoShow();
    // With the default enhanced options nothing is hidden, which leaves OnShow at index 0 and the
    // captions at 1 to 7. The assertion ends the test before the indexing below could run past the
    // end.
    ASSERT_EQ(dialog.box.received.size(), 8u);
    EXPECT_EQ(dialog.box.received[1], (Received{cdlg::CDM_SETCONTROLTEXT, cdlg::IDOK, ""}));
    EXPECT_EQ(dialog.box.received[7],
              (Received{cdlg::CDM_SETCONTROLTEXT, cdlg::pshHelp, QString::fromUtf8("&Aide é")}));
}

// The first option is bit 0 (1) and the fifth is bit 4 (16). A new dialog has all five set, 1 + 2
// + 4 + 8 + 16 = 31 or 0x1F, so inserting an option before another would change these values.
TEST(CustomOpenDialogMessages, EnhancedOptionsAreOneBitEachInDeclarationOrder)
{
    EXPECT_EQ(TEnhancedOptions({ofOKButton}).Bits(), 1u);
    EXPECT_EQ(TEnhancedOptions({ofFileType}).Bits(), 16u);
    EXPECT_EQ(TCustomOpenDialog(nullptr).EnhancedOptions.Bits(), 0x1Fu);
}

TEST_F(RealDialog, SaveDialogShowsTheProgramsCaptionsOnItsWidgets)
{
    TCustomSaveDialog save(nullptr);
    save.Title = "Save AVI file";
    save.Filter = "AVI files|*.avi|All files|*.*";
    save.InitialDir = dir.path();
    bool onShowRan = false;
    save.OnShow = [&] { onShowRan = true; };

    // The lambda runs inside Execute, so capturing locals by reference is sound. A failed ASSERT
    // leaves the lambda alone, not the test; the dialog then stays open until the safety timer in
    // executeAnswered cancels it.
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
            // Stops here for a part that was not found, since the visibility checks below
            // dereference the same widgets.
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
        // Four fields separated by bars make two pairs of description and pattern.
        ASSERT_EQ(types->count(), 2);
        EXPECT_EQ(types->itemText(0), "AVI files");
        EXPECT_EQ(types->itemText(1), "All files");
        EXPECT_EQ(types->currentIndex(), 0);

        typeName(d, "movie");
        acceptButton(d)->click();
    });
    EXPECT_TRUE(onShowRan);
    ASSERT_TRUE(ok);
    // The name comes back as typed: no ".avi" is added from the chosen filter.
    EXPECT_EQ(save.FileName, path("movie"));
    EXPECT_EQ(save.Files, QStringList{path("movie")});
}

struct HideCase {
    const char* name;
    TEnhancedOptions options;
    // Otherwise Qt object names, compared with the keys of the parts map in the test.
    std::vector<const char*> hidden;  // "ok" and "cancel" for the two buttons
};

// Checks hidden and visible parts in both directions, so an option that hides too much fails as
// surely as one that hides too little.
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
        // The save dialog is held through a TCustomOpenDialog pointer, so one body serves both
        // modes.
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
                // The buttons are looked up by role and stored under the short names the cases
                // use; the other parts keep their object names as keys.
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
                    // A part is expected to be visible unless its name is in the case's list, so
                    // an empty list demands that all eight be shown.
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

}  // namespace
