// The image list: adding, removing, moving and sorting entries, the preview,
// the repeat counts and the soundtrack choice. RepeatCounts stays parallel
// to ListBox1 through every command.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <algorithm>
#include <optional>

#include "CommandGuard.h"
#include "DecodeAhead.h"
#include "UsableCores.h"
#include "Unit1.h"

namespace {

// A list entry: its display name is the item's text; it keeps its picture
// as its file's name, size and preview (the file is read again to make the
// movie).
class TImageEntry : public QListWidgetItem {
public:
    TImageEntry(const QString& name, std::shared_ptr<const TStoredPicture> picture)
        : QListWidgetItem(name), Picture(std::move(picture))
    {
    }
    std::shared_ptr<const TStoredPicture> Picture;
};

TImageEntry* Entry(QListWidgetItem* item)
{
    return static_cast<TImageEntry*>(item);
}

// The list's sort order: by display name, ignoring case.
bool NameBefore(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

}  // namespace

TImage::TImage(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::PictureChanged()
{
    const TGraphic* g = Picture.Graphic();
    const QImage image = g ? g->ToImage() : QImage();
    if (image.isNull()) {
        // An empty picture keeps the control's size.
        setPixmap(QPixmap());
        return;
    }
    setPixmap(QPixmap::fromImage(image));
    resize(image.size());
}

const TStoredPicture* TForm1::EntryPicture(int position) const
{
    QListWidgetItem* item = ListBox1->item(position);
    return item ? Entry(item)->Picture.get() : nullptr;
}

void TForm1::ShowEntryInPreview(int position)
{
    QListWidgetItem* item = ListBox1->item(position);
    if (!item) {
        ShowInPreview(nullptr);
        return;
    }
    ShowEntryPicture(*Entry(item)->Picture);
}

void TForm1::ShowEntryPicture(const TStoredPicture& picture)
{
    // The entry's own preview: the file is not read again.
    const TBitmap preview = picture.Preview();
    ShowInPreview(&preview, QSize(picture.Width(), picture.Height()));
}

int TForm1::CurrentEntry() const
{
    return ListBox1->currentRow();
}

void TForm1::ShowInPreview(const TGraphic* graphic, QSize pictureSize)
{
    Image1->Picture.Assign(graphic);
    Image1->PictureChanged();
    // An empty preview keeps the size of the picture shown before, as the
    // control keeps its size.
    if (graphic && !Image1->pixmap().isNull())
        previewedSize_ = pictureSize.isValid() ? pictureSize : Image1->size();
}

void TForm1::AddEntry(const QString& name, std::shared_ptr<const TStoredPicture> picture)
{
    int position = ListBox1->count();
    if (sorted_) {
        // After the entries that sort before it or equal to it.
        position = 0;
        while (position < ListBox1->count() && !NameBefore(name, ListBox1->item(position)->text()))
            ++position;
    }
    const QSignalBlocker quiet(ListBox1);
    ListBox1->insertItem(position, new TImageEntry(name, std::move(picture)));
    RepeatCounts.insert(RepeatCounts.begin() + position, 1);
}

void TForm1::RemoveEntry(int position)
{
    const QSignalBlocker quiet(ListBox1);
    delete ListBox1->takeItem(position);
    RepeatCounts.erase(RepeatCounts.begin() + position);
}

void TForm1::MoveEntry(int from, int to)
{
    const QSignalBlocker quiet(ListBox1);
    std::swap(RepeatCounts[std::size_t(from)], RepeatCounts[std::size_t(to)]);
    QListWidgetItem* item = ListBox1->takeItem(from);
    ListBox1->insertItem(to, item);
    item->setSelected(true);
    ListBox1->setCurrentItem(item, QItemSelectionModel::NoUpdate);
}

void TForm1::Button1Click()
{
    if (!Addimages->Execute() || Addimages->Files.isEmpty())
        return;
    AddImageFiles(Addimages->Files);
}

void TForm1::AddImageFiles(const QStringList& paths)
{
    // A thousand camera pictures take a while. Each file is read once and
    // decoded to check it and make its preview (a JPEG only as large as the
    // preview needs), on one worker thread for each usable core, a few
    // pictures ahead, while the entries go into the list in the order
    // given. With several files the status line counts them, the progress
    // bar follows them and the window keeps painting, taking no input
    // meanwhile; Esc stops after the picture being added. However it ends,
    // the preview shows the last picture added, the bar goes back to 0 and
    // the status says how many were added.
    const bool several = paths.size() > 1;
    std::optional<CommandGuard> guard;
    if (several) {
        guard.emplace(this);
        ProgressBar1->setRange(0, int(paths.size()));
        ProgressBar1->setValue(0);
    }
    std::vector<std::shared_ptr<const TStoredPicture>> read(std::size_t(paths.size()));
    // A worker holds the file's bytes and its picture decoded at a reduced
    // size while it works, a few megabytes for a camera photo; what it
    // hands over is only the stored picture.
    const std::size_t workers = UsableCores();
    constexpr std::size_t kWorkingBytes = std::size_t(8) << 20;
    TDecodeAhead decoded(
        read.size(),
        [&](std::size_t i, TPictureDecoder& decoder) {
            if (const std::optional<TStoredPicture::Kind> kind = TStoredPicture::KindOf(paths[qsizetype(i)]))
                read[i] = TStoredPicture::Load(*kind, paths[qsizetype(i)], &decoder);
            return TBitmap();
        },
        [](std::size_t) { return kWorkingBytes; }, workers, TDecodeBudget{2 * workers, 2 * workers * kWorkingBytes});
    std::shared_ptr<const TStoredPicture> lastAdded;
    int added = 0;
    const auto finish = qScopeGuard([&] {
        // It runs while an error may be on its way out: it must not raise.
        try {
            if (lastAdded)
                ShowEntryPicture(*lastAdded);
        } catch (const std::exception&) {
        }
        if (several) {
            ProgressBar1->setRange(0, 100);
            ProgressBar1->setValue(0);
            SetStatus(added == paths.size()
                          ? QStringLiteral("%1 images added").arg(added)
                          : QStringLiteral("%1 of %2 images added").arg(added).arg(paths.size()));
        }
    });
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (guard && guard->CancelAsked())
            break;
        if (several) {
            SetStatus(QStringLiteral("Adding image %1 of %2...").arg(added + 1).arg(paths.size()));
            ProgressBar1->setValue(added);
            QCoreApplication::processEvents();
        }
        decoded.Take(i);
        if (read[i]) {
            lastAdded = read[i];
            AddPicture(paths[qsizetype(i)], read[i]);
        } else {
            // Shown by the preview's own loader.
            lastAdded.reset();
            AddOtherPictureFile(paths[qsizetype(i)]);
        }
        read[i].reset();
        decoded.Release(i);
        ++added;
    }
}

void TForm1::AddOtherPictureFile(const QString& path)
{
    // The preview's loader refuses other extensions, or shows an icon or a
    // metafile; the list takes only what a Windows bitmap reader reads, so
    // that is what such a file must hold.
    Image1->Picture.LoadFromFile(path);
    Image1->PictureChanged();
    if (!Image1->pixmap().isNull())
        previewedSize_ = Image1->size();
    AddPicture(path, TStoredPicture::Load(TStoredPicture::Kind::Bitmap, path));
}

void TForm1::AddPicture(const QString& path, std::shared_ptr<const TStoredPicture> picture)
{
    // With no frame size yet (0 x 0, as after start-up), the first
    // picture added gives it, as clicking its entry would: Add then
    // Create makes a movie at once.
    if (Edit2->text().trimmed() == u"0" && Edit3->text().trimmed() == u"0") {
        Edit2->setText(QString::number(picture->Width()));
        Edit3->setText(QString::number(picture->Height()));
    }
    AddEntry(QFileInfo(path).fileName(), std::move(picture));
}

void TForm1::Button2Click()
{
    for (int p = ListBox1->count() - 1; p >= 0; --p) {
        if (!ListBox1->item(p)->isSelected())
            continue;
        if (p > 0)
            ShowEntryInPreview(p - 1);
        RemoveEntry(p);
        if (ListBox1->count() == 0) {
            Edit4->clear();
            ShowInPreview(nullptr);
        }
    }
}

void TForm1::Removeallimages1Click()
{
    // Ctrl+Z is this command even in a text box: ask before the list goes.
    const int count = ListBox1->count();
    if (count > 0 &&
        !ConfirmDiscard(count == 1 ? QStringLiteral("Remove the image from the list?")
                                   : QStringLiteral("Remove all %1 images from the list?").arg(count)))
        return;
    for (int p = ListBox1->count() - 1; p >= 0; --p)
        RemoveEntry(p);
    ShowInPreview(nullptr);
    SetStatus(QString());
    Edit4->clear();
    Edit2->setText(QStringLiteral("0"));
    Edit3->setText(QStringLiteral("0"));
}

void TForm1::Button8Click()
{
    const int p = CurrentEntry();
    if (p < 0 || p >= ListBox1->count() - 1)
        return;
    MoveEntry(p, p + 1);
}

void TForm1::Button9Click()
{
    const int p = CurrentEntry();
    if (p <= 0)
        return;
    MoveEntry(p, p - 1);
}

void TForm1::CheckBox1Click()
{
    sorted_ = !sorted_;
    const QSignalBlocker quiet(ListBox1);
    const int focused = ListBox1->currentRow();
    // Take every entry out with its count and put them back, sorted when
    // sorting is now on; the rebuilt list has no selection.
    std::vector<std::pair<QListWidgetItem*, std::int32_t>> entries;
    for (int p = 0; p < ListBox1->count(); ++p)
        entries.emplace_back(ListBox1->item(p), RepeatCounts[std::size_t(p)]);
    while (ListBox1->count() > 0)
        ListBox1->takeItem(0);
    if (sorted_)
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return NameBefore(a.first->text(), b.first->text());
        });
    RepeatCounts.clear();
    for (const auto& [item, count] : entries) {
        ListBox1->addItem(item);
        item->setSelected(false);
        RepeatCounts.push_back(count);
    }
    if (focused >= 0 && focused < ListBox1->count())
        ListBox1->setCurrentRow(focused, QItemSelectionModel::NoUpdate);
}

void TForm1::ListBox1Click()
{
    const int current = CurrentEntry();
    if (ListBox1->selectedItems().size() <= 1)
        ShowEntryInPreview(current);
    else
        ShowInPreview(nullptr);
    // The size of the picture last shown, kept with its entry: no file is
    // read for it.
    Edit2->setText(QString::number(previewedSize_.width()));
    Edit3->setText(QString::number(previewedSize_.height()));
    if (current >= 0)
        Edit4->setText(QString::number(RepeatCounts[std::size_t(current)]));
}

void TForm1::Button4Click()
{
    if (ListBox1->count() == 0) {
        Edit4->clear();
        return;
    }
    const int count = StrToInt(Edit4->text());
    // With entries but none focused there is no entry to give the count to.
    const int current = CurrentEntry();
    if (current >= 0)
        RepeatCounts[std::size_t(current)] = count;
}

void TForm1::Button3Click()
{
    if (!Open->Execute())
        return;
    Edit1->setText(Open->FileName);
    AviWriters1->SetWavFileName(Open->FileName);
}
