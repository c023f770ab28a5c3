// TOpenDialog over Qt's widget-based QFileDialog.
#include "OpenDialog.h"

#include "CustomOpenDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The dialog's first size and its detail view's column widths.
constexpr int kDialogWidth = 820;
constexpr int kDialogHeight = 520;
constexpr int kNameColumnWidth = 340;
constexpr int kOtherColumnWidth = 130;

// The folder of the last confirmed dialog, process-wide like a current
// directory: the next dialog without an InitialDir starts there.
QString& lastFolder()
{
    static QString folder;
    return folder;
}

// "*.*" means every file here, also one without a dot in its name. (Qt's
// file list matches patterns without regard to letter case, as wanted.)
QString patternOf(const QString& pattern)
{
    return pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
}

// "Desc|p1;p2|Desc2|p3" -> {"Desc (p1 p2)", "Desc2 (p3)"}. A description
// without its pattern list at the end, and a pair whose list is empty,
// are left out.
QStringList nameFiltersOf(const QString& filter)
{
    QStringList result;
    if (filter.isEmpty())
        return result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = p.trimmed();
            if (!trimmed.isEmpty())
                patterns << patternOf(trimmed);
        }
        if (patterns.isEmpty())
            continue;
        result << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                      QLatin1Char(')');
    }
    return result;
}

// The names typed in the file-name field: the quoted ones of a list
// ("a.bmp" "b.bmp"), or the whole text.
QStringList typedNames(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.contains(QLatin1Char('"')))
        return trimmed.isEmpty() ? QStringList() : QStringList{trimmed};
    QStringList names;
    const QStringList tokens = trimmed.split(QLatin1Char('"'));
    for (qsizetype i = 1; i < tokens.size(); i += 2) {
        if (!tokens[i].isEmpty())
            names << tokens[i];
    }
    return names;
}

// The files the dialog's list shows selected, by the names it shows.
QStringList selectedListNames(const QFileDialog* dialog)
{
    QStringList names;
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (!view || !view->selectionModel())
        return names;
    for (const QModelIndex& index : view->selectionModel()->selectedRows())
        names << index.data().toString();
    return names;
}

// Whether the name field is full with what Qt wrote into it for the
// list's selection rather than names the user typed: every name in it is
// a selected one, but for the last, which may be a selected name cut
// short. (Qt's field takes 32,767 characters: a selection of thousands of
// files does not fit, and the name cut at the end is no file.) The
// selection itself is then the dialog's answer. A field that is not full
// says what the user picked or typed, as it always did: the list's
// selection may still be catching up with it.
bool fieldShowsSelection(const QFileDialog* dialog, const QLineEdit* edit)
{
    if (edit->text().size() < edit->maxLength())
        return false;
    const QStringList typed = typedNames(edit->text());
    const QStringList selected = selectedListNames(dialog);
    if (typed.isEmpty() || typed.size() > selected.size())
        return false;
    const QSet<QString> names(selected.begin(), selected.end());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (names.contains(typed[i]))
            continue;
        const QString& start = typed[i];
        if (i + 1 == typed.size() &&
            std::any_of(selected.begin(), selected.end(), [&](const QString& n) { return n.startsWith(start); }))
            continue;
        return false;
    }
    return true;
}

// The Qt file dialog with the checks Qt leaves out:
// - under ofPathMustExist, the folder of a typed name must exist;
// - when files must exist, every typed name must, also in a list: Qt
//   checks only the names that its list shows selected and would silently
//   drop a typed name that matches no file.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* parent, bool pathMustExist)
        : QFileDialog(parent), FPathMustExist(pathMustExist)
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
    }

    // Qt enables its accept button for an open dialog only when the typed
    // names are files its list shows, so a file hidden by the type filter
    // cannot be opened by typing its name. The platform's dialog accepts any
    // existing file typed in full; enable the button for those too, after
    // Qt has made up its own mind.
    void AcceptTypedNames()
    {
        if (fileMode() != QFileDialog::ExistingFile && fileMode() != QFileDialog::ExistingFiles)
            return;
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit)
            return;
        auto recheck = [this, edit] {
            QTimer::singleShot(0, this, [this, edit] {
                const QStringList names = typedNames(edit->text());
                if (names.isEmpty())
                    return;
                for (const QString& name : names) {
                    const QFileInfo info(directory().filePath(name));
                    if (!info.exists() || info.isDir())
                        return;
                }
                if (QPushButton* ok = acceptButton())
                    ok->setEnabled(true);
            });
        };
        connect(edit, &QLineEdit::textChanged, this, recheck);
        connect(this, &QFileDialog::directoryEntered, this, recheck);
        connect(this, &QFileDialog::filterSelected, this, recheck);
        connect(this, &QFileDialog::currentChanged, this, recheck);
        if (auto* model = findChild<QFileSystemModel*>())
            connect(model, &QFileSystemModel::directoryLoaded, this, recheck);
    }

    void accept() override
    {
        if (FPathMustExist && fileMode() == QFileDialog::AnyFile) {
            const QStringList files = selectedFiles();
            if (!files.isEmpty()) {
                const QFileInfo info(files.constFirst());
                if (!info.isDir() && !QFileInfo(info.absolutePath()).isDir()) {
                    QMessageBox::warning(this, windowTitle(),
                                         tr("%1\nPath does not exist.\nPlease check that the "
                                            "path is correct.")
                                             .arg(info.absolutePath()));
                    return;
                }
            }
        }
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if ((fileMode() == QFileDialog::ExistingFile || fileMode() == QFileDialog::ExistingFiles) &&
            !(edit && fieldShowsSelection(this, edit))) {
            for (const QString& name : typedNames(edit ? edit->text() : QString())) {
                if (name.startsWith(QLatin1Char('~')))
                    continue;  // Qt expands the home folder itself
                const QFileInfo info(directory().filePath(name));
                if (!info.exists()) {
                    QMessageBox::warning(this, windowTitle(),
                                         tr("%1\nFile not found.\nPlease verify the correct "
                                            "file name was given.")
                                             .arg(info.fileName()));
                    return;
                }
            }
        }
        QFileDialog::accept();
    }

private:
    QPushButton* acceptButton();
    bool FPathMustExist;
};

QPushButton* buttonWithRole(QFileDialog* dialog, QDialogButtonBox::ButtonRole role);

QPushButton* FileDialog::acceptButton()
{
    return buttonWithRole(this, QDialogButtonBox::AcceptRole);
}

QPushButton* buttonWithRole(QFileDialog* dialog, QDialogButtonBox::ButtonRole role)
{
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!box)
        return nullptr;
    for (QAbstractButton* b : box->buttons()) {
        if (box->buttonRole(b) == role)
            return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

// The dialog box of a running Qt file dialog: a child of the dialog that
// receives the control messages and maps the control identifiers onto the
// Qt dialog's widgets.
class QtDialogBox final : public QObject {
public:
    explicit QtDialogBox(QFileDialog* dialog) : QObject(dialog), FDialog(dialog) {}

    bool event(QEvent* e) override
    {
        if (e->type() != MessageEventType())
            return QObject::event(e);
        auto* m = static_cast<TMessageEvent*>(e);
        switch (m->Msg) {
        case cdlg::CDM_HIDECONTROL:
            if (QWidget* w = control(m->WParam)) {
                w->hide();
                m->Result = 1;
            }
            break;
        case cdlg::CDM_SETCONTROLTEXT: {
            const QString text = m->LParam
                                     ? QString::fromUtf8(reinterpret_cast<const char*>(m->LParam))
                                     : QString();
            m->Result = setText(m->WParam, text) ? 1 : 0;
            break;
        }
        default:
            break;
        }
        return true;
    }

private:
    QWidget* child(const char* name) const { return FDialog->findChild<QWidget*>(QLatin1String(name)); }

    QWidget* control(WPARAM id) const
    {
        switch (id) {
        case cdlg::IDOK: return buttonWithRole(FDialog, QDialogButtonBox::AcceptRole);
        case cdlg::IDCANCEL: return buttonWithRole(FDialog, QDialogButtonBox::RejectRole);
        case cdlg::pshHelp: return buttonWithRole(FDialog, QDialogButtonBox::HelpRole);
        case cdlg::chx1: return child("readOnlyCheckBox");
        case cdlg::stc2: return child("fileTypeLabel");
        case cdlg::stc3: return child("fileNameLabel");
        case cdlg::stc4: return child("lookInLabel");
        case cdlg::cmb1: return child("fileTypeCombo");
        case cdlg::cmb2: return child("lookInCombo");
        case cdlg::edt1: return child("fileNameEdit");
        default: return nullptr;
        }
    }

    // The captions that Qt's dialog keeps itself go through setLabelText,
    // so that its own updates (a change of mode, a language change) keep
    // them instead of putting Qt's back.
    bool setText(WPARAM id, const QString& text)
    {
        switch (id) {
        case cdlg::IDOK:
            if (!buttonWithRole(FDialog, QDialogButtonBox::AcceptRole))
                return false;
            FDialog->setLabelText(QFileDialog::Accept, text);
            return true;
        case cdlg::IDCANCEL:
            if (!buttonWithRole(FDialog, QDialogButtonBox::RejectRole))
                return false;
            FDialog->setLabelText(QFileDialog::Reject, text);
            return true;
        case cdlg::stc2: FDialog->setLabelText(QFileDialog::FileType, text); return true;
        case cdlg::stc3: FDialog->setLabelText(QFileDialog::FileName, text); return true;
        case cdlg::stc4: FDialog->setLabelText(QFileDialog::LookIn, text); return true;
        default: break;
        }
        QWidget* w = control(id);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(text);
            return true;
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setText(text);
            return true;
        }
        return false;  // the combo boxes have no caption
    }

    QFileDialog* FDialog;  // the parent
};

}  // namespace

TOpenDialog::TOpenDialog(QWidget* owner) : TComponent(owner), FOwner(owner) {}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute()
{
    return DoExecute(QFileDialog::AcceptOpen);
}

void TOpenDialog::DoShow()
{
    if (OnShow)
        OnShow();
}

QObject* TOpenDialog::DialogBox()
{
    return FDialogBox;
}

bool TOpenDialog::DoExecute(QFileDialog::AcceptMode mode)
{
    // A dialog runs once at a time; a second Execute from inside the first
    // (from OnShow, say) has nothing to show.
    if (FDialog)
        return false;

    const bool save = mode == QFileDialog::AcceptSave;
    QPointer<FileDialog> dialog = new FileDialog(FOwner, Options.Contains(ofPathMustExist));
    dialog->setAcceptMode(mode);
    if (!Title.isEmpty())
        dialog->setWindowTitle(Title);

    if (save)
        dialog->setFileMode(QFileDialog::AnyFile);
    else if (Options.Contains(ofAllowMultiSelect))
        dialog->setFileMode(QFileDialog::ExistingFiles);
    else if (Options.Contains(ofFileMustExist))
        dialog->setFileMode(QFileDialog::ExistingFile);
    else
        dialog->setFileMode(QFileDialog::AnyFile);

    dialog->setOption(QFileDialog::DontConfirmOverwrite, !Options.Contains(ofOverwritePrompt));
    dialog->setOption(QFileDialog::DontResolveSymlinks, Options.Contains(ofNoDereferenceLinks));
    // The type box shows the descriptions alone, as the filter names them.
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    dialog->setSizeGripEnabled(Options.Contains(ofEnableSizing));
    if (Options.Contains(ofForceShowHidden))
        dialog->setFilter(dialog->filter() | QDir::Hidden);

    dialog->AcceptTypedNames();
    // Room for the names and the columns beside them: Qt's first size and
    // column widths cut both ("Win...age").
    dialog->resize(kDialogWidth, kDialogHeight);
    if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        view->header()->resizeSection(0, kNameColumnWidth);
        for (int column = 1; column < view->header()->count(); ++column)
            view->header()->resizeSection(column, kOtherColumnWidth);
    }
    const QStringList filters = nameFiltersOf(Filter);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        const int index = FilterIndex >= 1 && FilterIndex <= filters.size() ? FilterIndex - 1 : 0;
        dialog->selectNameFilter(filters[index]);
    }

    // Always name the starting folder, so that Qt's own memory of the last
    // folder (kept in its settings across runs) plays no part.
    QString folder = InitialDir;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = lastFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::currentPath();
    dialog->setDirectory(folder);
    if (!FileName.isEmpty()) {
        const QFileInfo proposed(FileName);
        if (FileName.contains(QLatin1Char('/')) && proposed.absoluteDir().exists())
            dialog->setDirectory(proposed.absolutePath());
        // Qt's selectFile on a name that does not exist leaves the folder
        // itself selected in its list, which then overrides whatever the
        // user types; a name that does not exist is only proposed as text.
        if (proposed.exists()) {
            dialog->selectFile(proposed.fileName());
        } else if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            edit->setText(proposed.fileName());
        }
    }

    // The read-only box and the Help button, which Qt's dialog lacks: the
    // box on a row of its own under the type box, the button in the button box.
    auto* readOnly = new QCheckBox(QStringLiteral("Open as &read-only"), dialog);
    readOnly->setObjectName(QStringLiteral("readOnlyCheckBox"));
    readOnly->setChecked(Options.Contains(ofReadOnly));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addWidget(readOnly, grid->rowCount(), 1);
    readOnly->setVisible(!Options.Contains(ofHideReadOnly));
    if (auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        QPushButton* help = box->addButton(QDialogButtonBox::Help);
        help->setObjectName(QStringLiteral("helpButton"));
        help->setText(QStringLiteral("&Help"));
        help->setVisible(Options.Contains(ofShowHelp));
    }
    // Qt gives only the file-name label its field as buddy; the others'
    // access keys should reach their boxes too.
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel")))
        label->setBuddy(dialog->findChild<QWidget*>(QStringLiteral("lookInCombo")));
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileTypeLabel")))
        label->setBuddy(dialog->findChild<QWidget*>(QStringLiteral("fileTypeCombo")));

    // The live-dialog members are cleared however this ends, unless the
    // owner took this dialog object with it while the dialog ran.
    const QPointer<TOpenDialog> self(this);
    const auto reset = qScopeGuard([&] {
        if (self) {
            FDialog = nullptr;
            FDialogBox = nullptr;  // a child of the Qt dialog, gone with it
        }
    });
    FDialog = dialog;
    FDialogBox = new QtDialogBox(dialog);
    DoShow();
    if (!dialog || !self)
        return false;
    const int result = dialog->exec();
    if (!dialog || !self)  // the owner went away while the dialog ran
        return false;
    if (result != QDialog::Accepted) {
        delete dialog;
        return false;
    }

    QStringList chosen = dialog->selectedFiles();
    if (!save) {
        // Every existing name typed in a list is taken, also those the type
        // filter hides ("a.gif" "b.bmp" under "Bitmap images"): Qt's
        // selection keeps only the names its list shows. accept() checked
        // that they exist.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QStringList typed = typedNames(edit ? edit->text() : QString());
        if (typed.size() > chosen.size() && !(edit && fieldShowsSelection(dialog, edit)) &&
            std::none_of(typed.begin(), typed.end(), [](const QString& n) { return n.startsWith(u'~'); })) {
            chosen.clear();
            for (const QString& name : typed)
                chosen << QDir::cleanPath(dialog->directory().absoluteFilePath(name));
            if (dialog->fileMode() != QFileDialog::ExistingFiles)
                chosen = chosen.mid(0, 1);
        }
    }
    if (!chosen.isEmpty()) {
        Files = chosen;
        FileName = chosen.constFirst();
        // The type box lists the filters in order; Qt's selectedNameFilter()
        // gives only the shown description when details are hidden.
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        const int used = types ? types->currentIndex() : -1;
        if (!filters.isEmpty() && used >= 0 && used < filters.size())
            FilterIndex = used + 1;
        if (readOnly->isChecked())
            Options.Include(ofReadOnly);
        else
            Options.Exclude(ofReadOnly);
        if (!Options.Contains(ofNoChangeDir))
            lastFolder() = QFileInfo(FileName).absolutePath();
    }
    delete dialog;
    return !chosen.isEmpty();
}
