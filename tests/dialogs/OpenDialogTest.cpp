// The enhanced open and save dialogs' Execute, answered the way a person
// at the dialog would answer it: the names it returns, the filters, and
// what confirming a name checks.
#include "CustomOpenDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QTreeView>

#include <map>
#include <vector>

#include "DialogTestSupport.h"

namespace {

using namespace dialogtest;

TEST_F(RealDialog, OpenDialogReturnsATypedNameAndTheReadOnlyChoice)
{
    TCustomOpenDialog open(nullptr);
    open.Title = "Choose a wave file";
    open.Filter = "Wave files|*.wav|All files|*.*";
    open.InitialDir = dir.path();
    // Assigning the set replaces the default options, and with them ofHideReadOnly.
    open.Options = {ofEnableSizing};  // read-only box shown
    open.OKText = "&Load";
    const bool ok = executeAnswered(open, [&](QFileDialog* d) {
        // The assigned text takes the place of the default "&Open".
        EXPECT_EQ(captionOf(acceptButton(d)), "&Load");
        auto* readOnly = qobject_cast<QCheckBox*>(part(d, "readOnlyCheckBox"));
        ASSERT_TRUE(readOnly && readOnly->isVisible());
        // The options do not contain ofReadOnly, so the box starts unchecked and one click checks
        // it. Execute must then report this by adding ofReadOnly to Options, which is checked
        // after it returns.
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

// One dialog object is cancelled twice, so the second round also shows that the first left the
// earlier names in place.
TEST_F(RealDialog, CancelReturnsFalseAndKeepsThePreviousChoice)
{
    TCustomOpenDialog open(nullptr);
    open.InitialDir = dir.path();
    open.FileName = "/earlier/choice.wav";
    open.Files = {"/earlier/choice.wav"};
    for (const char* how : {"button", "escape"}) {
        SCOPED_TRACE(how);
        const bool ok = executeAnswered(open, [&](QFileDialog* d) {
            // Typing a different name first gives the dialog something that could wrongly replace
            // the earlier choice.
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

// Selects files by clicking them in the list, where the next two tests type the names instead.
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
    // The index counts from 1, so 4 is the last of the four filters, "All Images".
    addImages.FilterIndex = 4;

    QStringList clicked;
    const bool ok = executeAnswered(addImages, [&](QFileDialog* d) {
        auto* view = d->findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        // "All Images" lists the three pictures, whatever the case of
        // their extension, and not the text file.
        const QStringList expected{"C.JPG", "a.bmp", "b.gif"};
        // The file model fills its list in the background, so the test waits for it before
        // clicking. listedNames sorts by character code, which puts "C.JPG" before "a.bmp".
        ASSERT_TRUE(waitFor([&] { return listedNames(d) == expected; })) <<
            listedNames(d).join(',').toStdString();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            const QModelIndex index = view->model()->index(r, 0, root);
            // Control adds the clicked file to the selection; a plain click would replace what was
            // selected before.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              view->visualRect(index).center());
            clicked << path(index.data().toString());
        }
        acceptButton(d)->click();
    });
    ASSERT_TRUE(ok);
    // Must hold before constFirst is called below, which needs a list that is not empty.
    ASSERT_EQ(addImages.Files.size(), 3);
    QStringList returned = addImages.Files;
    // Copies are sorted because the order of a clicked selection is not part of what is tested.
    // The next check but one uses the unsorted Files, since FileName has to be its first entry.
    returned.sort();
    clicked.sort();
    EXPECT_EQ(returned, clicked);
    EXPECT_EQ(addImages.FileName, addImages.Files.constFirst());
    EXPECT_EQ(addImages.FilterIndex, 4);
}

// Several names are typed as quoted names with spaces between them. The files are created first
// because ofFileMustExist would refuse a missing one.
TEST_F(RealDialog, TypedListOfFilesIsReturned)
{
    for (const char* name : {"one.bmp", "two.bmp", "three.bmp"})
        touch(name);
    TCustomOpenDialog addImages(nullptr);
    addImages.Options = {ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist};
    addImages.InitialDir = dir.path();
    // Has to exist before Execute, as its timer works inside the dialog's event loop. An
    // unexpected message box is then closed and counted instead of blocking the test.
    MessageBoxAnswerer answerer;
    const bool ok = executeAnswered(addImages, [&](QFileDialog* d) {
        typeName(d, "\"two.bmp\" \"three.bmp\" \"one.bmp\"");
        acceptButton(d)->click();
    });
    EXPECT_EQ(answerer.shown, 0) << answerer.texts.join('|').toStdString();
    ASSERT_TRUE(ok);
    QStringList returned = addImages.Files;
    returned.sort();
    // The sorted order is one, three, two, which differs from the typed order.
    EXPECT_EQ(returned, (QStringList{path("one.bmp"), path("three.bmp"), path("two.bmp")}));
}

TEST_F(RealDialog, ThousandsOfSelectedFilesAreTakenFromTheListNotTheNameField)
{
    // 5,000 names of 24 characters, all selected: Qt's name field, which
    // holds 32,767 characters, shows them cut off in the middle of a name.
    // The list's selection is the answer, with no message about the name
    // cut short.
    constexpr int kFiles = 5000;
    QStringList expected;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("IMG_20240101_12%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        ASSERT_EQ(name.size(), 24);
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        expected << path(name);
    }
    TCustomOpenDialog addImages(nullptr);
    addImages.Filter = QStringLiteral("Jpeg images|*.jpg");
    addImages.Options = {ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist};
    addImages.InitialDir = dir.path();
    MessageBoxAnswerer answerer;
    qsizetype fieldLength = 0;
    const bool ok = executeAnswered(
        addImages,
        [&](QFileDialog* d) {
            auto* view = d->findChild<QListView*>("listView");
            ASSERT_NE(view, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == kFiles; },
                                        30000));
            // As a person selects them: a click on the first in the view
            // shown (the list or the details), then Ctrl+A.
            QAbstractItemView* shown = view;
            if (auto* details = d->findChild<QTreeView*>("treeView"); details && details->isVisible())
                shown = details;
            const QModelIndex first = shown->model()->index(0, 0, shown->rootIndex());
            QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, shown->visualRect(first).center());
            QTest::keyClick(shown, Qt::Key_A, Qt::ControlModifier);
            auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            fieldLength = edit->text().size();
            acceptButton(d)->click();
        },
        60000);
    EXPECT_EQ(answerer.shown, 0) << answerer.texts.join('|').toStdString();
    EXPECT_EQ(fieldLength, 32767);  // the field was full: the names did not fit
    ASSERT_TRUE(ok);
    QStringList returned = addImages.Files;
    returned.sort();
    EXPECT_EQ(returned, expected);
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
    // Both start at 0, so a measurement that is never taken fails the minimum checks at the end.
    int width = 0, nameColumn = 0;
    const bool ok = executeAnswered(addImages, [&](QFileDialog* d) {
        // Measured while the dialog is open, before the typed names close it.
        width = d->width();
        if (auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView")))
            nameColumn = view->header()->sectionSize(0);
        typeName(d, "\"a.gif\" \"b.bmp\"");
        QTest::qWait(50);  // the accept button follows the typed text a moment later
        acceptButton(d)->click();
    });
    EXPECT_EQ(answerer.shown, 0) << answerer.texts.join('|').toStdString();
    ASSERT_TRUE(ok);
    // Compared without sorting: the names must come back in the order they were typed.
    EXPECT_EQ(addImages.Files, (QStringList{path("a.gif"), path("b.bmp")}));
    // Opened large enough to read names and their columns.
    EXPECT_GE(width, 800);
    EXPECT_GE(nameColumn, 300);
}

struct ListingCase {
    const char* filter;
    int filterIndex;
    // Sorted as listedNames sorts, with capitals before small letters.
    QStringList listed;
    QStringList types;  // what the type box offers
};

// Runs a new dialog for each pair of filter and index and compares both the offered types and the
// files listed. The dialog is then cancelled, so no choice has to be made.
TEST_F(RealDialog, FilterAndFilterIndexChooseTheListing)
{
    for (const char* name : {"a.wav", "B.WAV", "noext", "c.txt"})
        touch(name);
    // The folder's four files in the order listedNames gives. The list is the same for "*.*" and
    // for no filter at all.
    const QStringList everything{"B.WAV", "a.wav", "c.txt", "noext"};
    const QStringList waves{"B.WAV", "a.wav"};  // any letter case
    // The filter index counts from 1, and both 0 and 3 are out of range for two filters. The case
    // with "*.WAV; *.txt" also shows that a space after the semicolon does no harm.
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
            // With an empty filter the content of the type box is left unchecked; the listing is
            // still compared.
            if (!c.types.isEmpty()) {
                // The chosen filter first, then the rest in order.
                QStringList offered;
                // Putting the current entry first makes the result independent of where it stands
                // in the box. With index 2 the current text is "All files", and the loop then adds
                // "Wave files".
                offered << types->currentText();
                for (int i = 0; i < types->count(); ++i)
                    if (i != types->currentIndex())
                        offered << types->itemText(i);
                EXPECT_EQ(offered, c.types);
            }
            // The listing follows the filter with a delay, so it is polled. On failure the message
            // shows what was listed in the end.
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
        // The key press goes to the type box, which takes Down as a move to its next entry.
        types->setFocus();
        QTest::keyClick(types, Qt::Key_Down);
        EXPECT_EQ(types->currentIndex(), 1);
        // The dialog has to be confirmed with a name, as the test expects the new index after an
        // accepted dialog.
        typeName(d, "x.wav");
        acceptButton(d)->click();
    });
    ASSERT_TRUE(ok);
    // The type box counts from 0 and FilterIndex from 1, so entry 1 comes back as 2.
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

// The click on the accept button either closes the dialog or leaves it open after a refusal. The
// test tells the two apart by looking at the active modal window, and Execute's result must agree.
TEST_F(RealDialog, ConfirmingANameChecksWhatTheOptionsAsk)
{
    // Saving over "old.avi" shows no box without ofOverwritePrompt and one with it, which is
    // answered Yes, so both are accepted. Saving into "nodir" with ofPathMustExist also shows one
    // box, but there the dialog stays open and the result is false.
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
    // Created once for all cases. Confirming a name returns it without writing a file, so
    // "new.avi" and "gone.wav" stay missing throughout.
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
        // A new one for each case, so that the count starts at 0.
        MessageBoxAnswerer answerer;
        bool stayedOpen = false;
        const bool ok = executeAnswered(*dialog, [&](QFileDialog* d) {
            typeName(d, c.typed);
            acceptButton(d)->click();
            // Gives the dialog time to finish closing or to come back to the front before the
            // check below.
            QTest::qWait(30);
            if (QApplication::activeModalWidget() == d) {
                stayedOpen = true;
                // A refused dialog would otherwise keep Execute running until the safety timer
                // fails the test.
                d->reject();
            }
        });
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(stayedOpen, !c.accepted);
        if (c.prompts >= 0) {  // -1: Qt may refuse with or without a message
            EXPECT_EQ(answerer.shown, c.prompts) << answerer.texts.join('|').toStdString();
        }
        if (c.accepted) {
            // For "nodir/x.avi" this is the path inside the missing folder, as typed.
            EXPECT_EQ(dialog->FileName, path(c.typed));
        }
    }
    // Accepting a name in a missing folder must not create that folder.
    EXPECT_FALSE(QFileInfo::exists(path("nodir")));
}

TEST_F(RealDialog, NextDialogStartsWhereTheLastConfirmedOneEnded)
{
    // A second folder, distinct from the fixture's, so that the expected start cannot be confused
    // with the one used by the dialog in between.
    QTemporaryDir other;
    TCustomSaveDialog first(nullptr);
    first.InitialDir = other.path();
    ASSERT_TRUE(executeAnswered(first, [&](QFileDialog* d) {
        typeName(d, "here.avi");
        acceptButton(d)->click();
    }));

    // The first round cancels its dialog, and the second still expects the same folder, so a
    // cancelled dialog must not move the start either.
    for (bool noChangeDir : {false, true}) {
        SCOPED_TRACE(noChangeDir);
        // InitialDir is left unset, because a folder given there would decide the start itself.
        TCustomOpenDialog next(nullptr);
        if (noChangeDir) {
            // A dialog with ofNoChangeDir leaves the next one where it was.
            TCustomSaveDialog elsewhere(nullptr);
            elsewhere.InitialDir = dir.path();
            // Include adds to the default options instead of replacing them.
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
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, giving two spellings of one folder.
        EXPECT_EQ(QDir(shownFolder).canonicalPath(), QDir(other.path()).canonicalPath());
    }
}

}  // namespace

namespace {

// A full path typed into the folder the dialog shows is taken as the bare
// name is, in the open and the save dialog, with the program's options.
TEST_F(RealDialog, AFullPathIntoTheShownFolderIsAccepted)
{
    // The two open cases need this file. "shot" is not created, so ofOverwritePrompt has nothing
    // to ask about in either round.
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
            // Both dialogs are built but one is run. The cast gives the two branches the common
            // type TOpenDialog, so the reference binds to the chosen dialog itself.
            TOpenDialog& dialog = c.save ? static_cast<TOpenDialog&>(save) : open;
            // The save case runs without a filter, the open cases with two.
            dialog.Filter = c.save ? QString() : QStringLiteral("Avi Files|*.avi|All files|*.*");
            dialog.InitialDir = dir.path();
            dialog.Options = c.options;
            // Set to the full path, as an earlier accepted run would have left it.
            if (again)
                dialog.FileName = path(c.typed);
            bool enabled = false;
            const bool ok = executeAnswered(dialog, [&](QFileDialog* d) {
                typeName(d, path(c.typed));
                // The accept button is enabled a little after the typing, and clicking a disabled
                // button does nothing. If it stays disabled for about 3 s the dialog is cancelled,
                // so the test fails on its checks and not on the safety timer.
                enabled = waitFor([&] { return acceptButton(d)->isEnabled(); });
                if (enabled)
                    acceptButton(d)->click();
                else
                    d->reject();
            });
            EXPECT_TRUE(enabled);
            EXPECT_TRUE(ok);
            // The full path must come back unchanged, without the shown folder being put in front
            // of it a second time.
            EXPECT_EQ(dialog.FileName, path(c.typed));
        }
    }
}

}  // namespace
