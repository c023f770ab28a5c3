// The program's open and save file dialog, TOpenDialog, built on Qt's own
// (non-native) file dialog so that every part of it is a widget we can name,
// relabel and hide. A dialog is a small object owned by its window; the Qt
// dialog exists only while Execute runs.
//
// UI thread only.
#pragma once

#include <QFileDialog>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "Forms.h"

class QWidget;

// A set of enumerators, one bit each from bit 0 in the order of the
// enumeration, written as a braced list: `Options = {ofHideReadOnly, ofEnableSizing}`.
template <typename E>
class DialogOptionSet {
public:
    constexpr DialogOptionSet() = default;
    constexpr DialogOptionSet(std::initializer_list<E> members)
    {
        for (E m : members)
            Include(m);
    }
    static constexpr DialogOptionSet FromBits(std::uint32_t bits)
    {
        DialogOptionSet s;
        s.FBits = bits;
        return s;
    }

    constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
    constexpr DialogOptionSet& Include(E m)
    {
        FBits |= Bit(m);
        return *this;
    }
    constexpr DialogOptionSet& Exclude(E m)
    {
        FBits &= ~Bit(m);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint32_t Bits() const { return FBits; }
    constexpr bool operator==(const DialogOptionSet&) const = default;

private:
    static constexpr std::uint32_t Bit(E m) { return std::uint32_t(1) << static_cast<unsigned>(m); }
    std::uint32_t FBits = 0;
};

// The options of the open and save dialogs. Those that have a meaning on
// this platform are honoured (see TOpenDialog); the others are kept and
// ignored, as the old option names are.
enum TOpenOption {
    ofReadOnly,             // the read-only box starts checked; set on return when checked
    ofOverwritePrompt,      // save: ask before replacing an existing file
    ofHideReadOnly,         // no read-only box
    ofNoChangeDir,          // the next dialog does not start in this one's folder
    ofShowHelp,             // show the Help button
    ofNoValidate,
    ofAllowMultiSelect,     // open: several files may be chosen (Files)
    ofExtensionDifferent,
    ofPathMustExist,        // the chosen file's folder must exist
    ofFileMustExist,        // open: the chosen file must exist
    ofCreatePrompt,
    ofShareAware,
    ofNoReadOnlyReturn,
    ofNoTestFileCreate,
    ofNoNetworkButton,
    ofNoLongNames,
    ofOldStyleDialog,
    ofNoDereferenceLinks,   // symbolic links are returned as chosen, not resolved
    ofEnableIncludeNotify,
    ofEnableSizing,         // the dialog has a size grip
    ofDontAddToRecent,
    ofForceShowHidden,      // hidden files are listed
};
using TOpenOptions = DialogOptionSet<TOpenOption>;

// A component: the owner is the window the dialog is modal to, and the
// dialog dies with it unless deleted earlier.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(QWidget* owner);
    ~TOpenDialog() override;

    // Shows the open dialog modally. True when the user confirmed a file:
    // FileName is then its full path and Files all chosen files (one unless
    // ofAllowMultiSelect) in the order the dialog returns them, and
    // FilterIndex the filter in use. Cancelled: false, nothing changes.
    virtual bool Execute();

    QString Title;          // the window caption; empty: Qt's own
    // Pairs of description and patterns, all separated by "|", patterns
    // within a pair by ";": "Wave files|*.wav|All files|*.*". Patterns
    // match names in any letter case; "*.*" matches every file.
    QString Filter;
    int FilterIndex = 1;    // 1-based filter shown first; out of range: the first
    QString InitialDir;     // empty: the folder of the last confirmed dialog, else the current one
    QString FileName;       // in: the name proposed; out: the chosen full path
    QStringList Files;      // out: every chosen full path
    TOpenOptions Options{ofHideReadOnly, ofEnableSizing};
    std::function<void()> OnShow;  // called by DoShow, before the user sees the dialog

protected:
    // Called once the dialog's widgets exist and before the dialog is shown.
    // Runs OnShow when set.
    virtual void DoShow();

    // The execution routine of both dialog kinds: builds the Qt dialog for
    // the given mode from Title, Filter, Options and the rest, runs DoShow,
    // runs it modally and reads back the result.
    bool DoExecute(QFileDialog::AcceptMode mode);

    // The dialog box, the window that receives the control messages
    // (TMessageEvent, delivered with SendMessage) and acts on the control
    // that wParam names. While Execute runs, the one inside the live Qt
    // dialog; otherwise null. Tests put in one that records.
    virtual QObject* DialogBox();

    // The live Qt dialog while Execute runs, null otherwise.
    QFileDialog* Dialog() const { return FDialog; }

private:
    QWidget* FOwner;
    QFileDialog* FDialog = nullptr;
    QObject* FDialogBox = nullptr;
};
