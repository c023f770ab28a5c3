// TCustomOpenDialog and TCustomSaveDialog: the program's captions on the
// file dialogs, set by control messages to the dialog box.
#include "CustomOpenDialog.h"

#include <QByteArray>

#include <utility>

TCustomOpenDialog::TCustomOpenDialog(QWidget* owner) : TOpenDialog(owner) {}

void TCustomOpenDialog::DoShow()
{
    TOpenDialog::DoShow();
    QObject* box = DialogBox();
    if (!box)
        return;

    // Controls to hide for each member missing from EnhancedOptions, label
    // before its field.
    struct Hidden {
        TEnhancedOption option;
        WPARAM first;
        WPARAM second;  // 0: none
    };
    static constexpr Hidden hidden[] = {
        {ofOKButton, cdlg::IDOK, 0},
        {ofCancelButton, cdlg::IDCANCEL, 0},
        {ofDrive, cdlg::stc4, cdlg::cmb2},
        {ofFileName, cdlg::stc3, cdlg::edt1},
        {ofFileType, cdlg::stc2, cdlg::cmb1},
    };
    for (const Hidden& h : hidden) {
        if (EnhancedOptions.Contains(h.option))
            continue;
        SendMessage(box, cdlg::CDM_HIDECONTROL, h.first, 0);
        if (h.second)
            SendMessage(box, cdlg::CDM_HIDECONTROL, h.second, 0);
    }

    // All seven captions, also those of hidden controls; an empty text
    // gives an empty caption.
    const std::pair<WPARAM, const QString*> texts[] = {
        {cdlg::IDOK, &OKText},          {cdlg::IDCANCEL, &CancelText},
        {cdlg::chx1, &ReadOnlyText},    {cdlg::stc2, &FileTypeText},
        {cdlg::stc3, &FileNameText},    {cdlg::stc4, &DriveText},
        {cdlg::pshHelp, &HelpText},
    };
    for (const auto& [id, text] : texts) {
        const QByteArray utf8 = text->toUtf8();  // zero-terminated, alive for the call
        SendMessage(box, cdlg::CDM_SETCONTROLTEXT, id,
                    reinterpret_cast<LPARAM>(utf8.constData()));
    }
}

TCustomSaveDialog::TCustomSaveDialog(QWidget* owner) : TCustomOpenDialog(owner)
{
    OKText = QStringLiteral("&Save");
}

bool TCustomSaveDialog::Execute()
{
    return DoExecute(QFileDialog::AcceptSave);
}
