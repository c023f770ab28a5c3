// Open and save dialogs whose button and label texts are the program's own
// rather than the toolkit's, and which can hide their OK and Cancel buttons
// and their folder, file-name and file-type rows.
//
// UI thread only.
#pragma once

#include "OpenDialog.h"

// The common-dialog control messages and the identifiers of the dialog's
// controls that they name.
namespace cdlg {
constexpr UINT CDM_SETCONTROLTEXT = WM_USER + 104;  // wParam: control, lParam: const char* UTF-8 text
constexpr UINT CDM_HIDECONTROL = WM_USER + 105;     // wParam: control, lParam: 0

constexpr WPARAM IDOK = 1;         // OK (accept) button
constexpr WPARAM IDCANCEL = 2;     // Cancel button
constexpr WPARAM pshHelp = 0x40E;  // Help button
constexpr WPARAM chx1 = 0x410;     // read-only check box
constexpr WPARAM stc2 = 0x441;     // label of the file-type box
constexpr WPARAM stc3 = 0x442;     // label of the file-name field
constexpr WPARAM stc4 = 0x443;     // label of the folder box
constexpr WPARAM cmb1 = 0x470;     // file-type box
constexpr WPARAM cmb2 = 0x471;     // folder box
constexpr WPARAM edt1 = 0x480;     // file-name field
}  // namespace cdlg

// Which controls stay visible; one bit each from bit 0 in this order.
enum TEnhancedOption { ofOKButton, ofCancelButton, ofDrive, ofFileName, ofFileType };
using TEnhancedOptions = DialogOptionSet<TEnhancedOption>;

class TCustomOpenDialog : public TOpenDialog {
public:
    explicit TCustomOpenDialog(QWidget* owner);

    // Captions; "&" marks the next letter as the access key.
    QString OKText = QStringLiteral("&Open");
    QString CancelText = QStringLiteral("Cancel");
    QString DriveText = QStringLiteral("Look &in");
    QString FileNameText = QStringLiteral("File &name");
    QString FileTypeText = QStringLiteral("File &type");
    QString ReadOnlyText = QStringLiteral("Open as &read-only");
    QString HelpText = QStringLiteral("&Help");
    TEnhancedOptions EnhancedOptions{ofOKButton, ofCancelButton, ofDrive, ofFileName, ofFileType};

protected:
    // Runs the inherited DoShow (OnShow), then hides the controls of every
    // member missing from EnhancedOptions and sets all seven captions, by
    // messages to DialogBox().
    void DoShow() override;
};

class TCustomSaveDialog : public TCustomOpenDialog {
public:
    explicit TCustomSaveDialog(QWidget* owner);  // OKText "&Save"

    // Runs the save dialog through the same execution routine as the open
    // dialog; true when the user confirmed a name.
    bool Execute() override;
};
