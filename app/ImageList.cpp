// The image list: adding, removing, moving and sorting entries, the preview,
// the repeat counts and the soundtrack choice. The entries themselves (path,
// count, picture) are the list model's, Movie.entries; ListBox1 shows them
// in the same order through every command.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QProgressBar>
#include <QRubberBand>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <optional>

#include "CommandGuard.h"
#include "DecodeAhead.h"
#include "UsableCores.h"
#include "Unit1.h"

namespace {

// The role of an item's display name (its text also shows the count).
constexpr int kNameRole = Qt::UserRole;

QString NameOf(const QListWidgetItem* item)
{
    return item->data(kNameRole).toString();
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
    return position >= 0 && position < int(Movie.entries.size()) ? Movie.entries[std::size_t(position)].picture.get()
                                                                  : nullptr;
}

void TForm1::ShowEntryInPreview(int position)
{
    if (position < 0 || position >= int(Movie.entries.size())) {
        ShowInPreview(nullptr);
        return;
    }
    const TListEntry& entry = Movie.entries[std::size_t(position)];
    const TStoredPicture& picture = *entry.picture;
    // The entry's own preview: the file is not read again. A picture with a
    // path shows where its view starts (a solid green rectangle) and ends
    // (a dashed red one), drawn on a copy of the preview at its scale.
    TBitmap shown = picture.Preview();
    if (const std::optional<TViewPath>& view = entry.view) {
        QImage marked = shown.Image().copy();
        if (picture.Width() > 0 && picture.Height() > 0) {
            QPainter painter(&marked);
            painter.scale(qreal(marked.width()) / picture.Width(), qreal(marked.height()) / picture.Height());
            const qreal width = std::max<qreal>(1, std::max(picture.Width(), picture.Height()) / 300.0);
            const qreal inset = width / 2;
            const auto inside = [inset](const QRectF& r) { return r.adjusted(inset, inset, -inset, -inset); };
            painter.setPen(QPen(QColor(0, 255, 0), width));
            painter.drawRect(inside(view->from));
            painter.setPen(QPen(QColor(255, 0, 0), width, Qt::DashLine));
            painter.drawRect(inside(view->to));
        }
        shown.SetImage(marked);
    }
    ShowInPreview(&shown, QSize(picture.Width(), picture.Height()));
    previewedEntry_ = position;
    previewedPicture_ = &picture;
}

void TForm1::ShowEntryPicture(const TStoredPicture& picture)
{
    // The entry's own preview: the file is not read again.
    const TBitmap preview = picture.Preview();
    ShowInPreview(&preview, QSize(picture.Width(), picture.Height()));
    for (std::size_t i = 0; i < Movie.entries.size(); ++i)
        if (Movie.entries[i].picture.get() == &picture)
            previewedEntry_ = int(i);
    if (previewedEntry_ >= 0)
        previewedPicture_ = &picture;
}

int TForm1::PreviewedEntry() const
{
    // Entries added, removed or moved since keep the picture, not the place.
    const auto shows = [this](int i) { return Movie.entries[std::size_t(i)].picture.get() == previewedPicture_; };
    if (previewedEntry_ < 0 || !previewedPicture_)
        return -1;
    if (previewedEntry_ < int(Movie.entries.size()) && shows(previewedEntry_))
        return previewedEntry_;
    for (int i = 0; i < int(Movie.entries.size()); ++i)
        if (shows(i))
            return i;
    return -1;
}

bool TForm1::PreviewPathEvent(QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || !EntryPicture(PreviewedEntry()))
            return false;
        pathDrag_ = true;
        pathDragStart_ = at;
        pathBand_->hide();
        return true;
    }
    if (!pathDrag_)
        return false;
    // The outline shows the rectangle the drag makes, in the preview's
    // pixels: the frame's shape kept, inside the picture.
    const QRectF rect = PathRectOfDrag(pathDragStart_, at);
    const TStoredPicture* picture = EntryPicture(PreviewedEntry());
    if (type == QEvent::MouseMove) {
        if (rect.isEmpty() || !picture) {
            pathBand_->hide();
        } else {
            const QSize preview = Image1->pixmap().size();
            const qreal sx = qreal(preview.width()) / picture->Width(), sy = qreal(preview.height()) / picture->Height();
            pathBand_->setGeometry(
                QRectF(rect.x() * sx, rect.y() * sy, rect.width() * sx, rect.height() * sy).toAlignedRect());
            pathBand_->show();
        }
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return true;
    pathDrag_ = false;
    pathBand_->hide();
    if (!rect.isEmpty() && picture)
        SetPathRect(mouse->modifiers().testFlag(Qt::ShiftModifier), rect);
    return true;
}

QRectF TForm1::PathRectOfDrag(QPoint start, QPoint end) const
{
    const TStoredPicture* picture = EntryPicture(PreviewedEntry());
    const QSize preview = Image1->pixmap().size();
    if (!picture || picture->Width() <= 0 || picture->Height() <= 0 || preview.isEmpty())
        return QRectF();
    const qreal W = picture->Width(), H = picture->Height();
    // Preview pixels to the picture's, inside it.
    const auto toPicture = [&](QPoint p) {
        return QPointF(std::clamp(p.x() * W / preview.width(), 0.0, W),
                       std::clamp(p.y() * H / preview.height(), 0.0, H));
    };
    const QPointF a = toPicture(start), b = toPicture(end);
    qreal w = std::abs(b.x() - a.x()), h = std::abs(b.y() - a.y());
    // A drag shorter than a preview pixel each way is a click.
    if (std::abs(end.x() - start.x()) < 2 && std::abs(end.y() - start.y()) < 2)
        return QRectF();
    int frameW = 0, frameH = 0;
    if (TryStrToInt(Edit2->text(), frameW) && TryStrToInt(Edit3->text(), frameH) && frameW > 0 && frameH > 0) {
        // The frame's shape: the rectangle grows to hold the drag, then
        // shrinks, if it must, to fit in the picture.
        const qreal aspect = qreal(frameW) / frameH;
        if (w < h * aspect)
            w = h * aspect;
        else
            h = w / aspect;
        const qreal k = std::min({qreal(1), W / w, H / h});
        w *= k;
        h *= k;
    }
    // In whole pixels, at least one, from the corner the drag started at.
    w = std::clamp<qreal>(std::round(w), 1, W);
    h = std::clamp<qreal>(std::round(h), 1, H);
    const qreal x = b.x() >= a.x() ? a.x() : a.x() - w;
    const qreal y = b.y() >= a.y() ? a.y() : a.y() - h;
    return QRectF(std::clamp<qreal>(std::round(x), 0, W - w), std::clamp<qreal>(std::round(y), 0, H - h), w, h);
}

void TForm1::SetPathRect(bool end, const QRectF& rect)
{
    const int position = PreviewedEntry();
    if (position < 0)
        return;
    TListEntry& entry = Movie.entries[std::size_t(position)];
    // A new path moves between this rectangle and the whole picture.
    if (!entry.view) {
        const QRectF whole(0, 0, entry.picture->Width(), entry.picture->Height());
        entry.view = TViewPath{whole, whole, false};
    }
    (end ? entry.view->to : entry.view->from) = rect;
    SetModified();
    ShowEntryInPreview(position);
}

void TForm1::RemovePath1Click()
{
    const int position = PreviewedEntry();
    if (position < 0 || !Movie.entries[std::size_t(position)].view)
        return;
    Movie.entries[std::size_t(position)].view.reset();
    SetModified();
    ShowEntryInPreview(position);
}

int TForm1::CurrentEntry() const
{
    return ListBox1->currentRow();
}

void TForm1::ShowInPreview(const TGraphic* graphic, QSize pictureSize)
{
    previewedEntry_ = -1;
    previewedPicture_ = nullptr;
    pathDrag_ = false;
    Image1->Picture.Assign(graphic);
    Image1->PictureChanged();
    // An empty preview keeps the size of the picture shown before, as the
    // control keeps its size.
    if (graphic && !Image1->pixmap().isNull())
        previewedSize_ = pictureSize.isValid() ? pictureSize : Image1->size();
}

std::int32_t TForm1::EntryCount(int position) const
{
    return Movie.entries[std::size_t(position)].count;
}

void TForm1::ShowEntryCount(int position)
{
    // The name first, so that it stays readable in the narrow list.
    QListWidgetItem* item = ListBox1->item(position);
    const std::int32_t count = EntryCount(position);
    item->setText(QStringLiteral("%1  \u00D7%2 (%3)")
                      .arg(NameOf(item))
                      .arg(count)
                      .arg(movielist::DurationText(count, FramesPerSecond())));
}

void TForm1::ShowMovieLength()
{
    // Seconds below a minute, as "4.21 s"; m:ss (h:mm:ss) from a minute on.
    const std::int64_t frames = Movie.FrameCount();
    const double seconds = double(frames) / FramesPerSecond();
    const QString length = seconds < 59.95 ? QString::number(seconds, 'f', seconds < 10 ? 2 : 1) + QStringLiteral(" s")
                                            : movielist::DurationText(frames, FramesPerSecond());
    SetStatus(QStringLiteral("Movie: %1 frames, %2 at %3 fps").arg(frames).arg(length).arg(FramesPerSecond()));
}

void TForm1::AddEntry(const QString& path, std::shared_ptr<const TStoredPicture> picture)
{
    const QString name = QFileInfo(path).fileName();
    int position = ListBox1->count();
    if (sorted_) {
        // After the entries that sort before it or equal to it.
        position = 0;
        while (position < ListBox1->count() && !NameBefore(name, NameOf(ListBox1->item(position))))
            ++position;
    }
    const QSignalBlocker quiet(ListBox1);
    auto* item = new QListWidgetItem;
    item->setData(kNameRole, name);
    ListBox1->insertItem(position, item);
    Movie.entries.insert(Movie.entries.begin() + position, TListEntry{path, 1, std::move(picture)});
    ShowEntryCount(position);
    SetModified();
}

void TForm1::RemoveEntry(int position)
{
    const QSignalBlocker quiet(ListBox1);
    delete ListBox1->takeItem(position);
    Movie.entries.erase(Movie.entries.begin() + position);
    SetModified();
}

void TForm1::MoveEntry(int from, int to)
{
    const QSignalBlocker quiet(ListBox1);
    std::swap(Movie.entries[std::size_t(from)], Movie.entries[std::size_t(to)]);
    SetModified();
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
    // hands over is only the stored picture. Damaged pictures read all the
    // same (a truncated JPEG, completed in grey) are added, and the status
    // line names them.
    std::vector<char> damaged(read.size(), 0);
    // At most four at once, however many cores there are: what a worker
    // holds must not grow with the machine (a PNG or HEIC is decoded at its
    // full size, tens of megabytes), and four already add a thousand
    // camera photos far faster than they can be decoded once in a row.
    const std::size_t workers = std::min<std::size_t>(UsableCores(), 4);
    constexpr std::size_t kWorkingBytes = std::size_t(8) << 20;
    TDecodeAhead decoded(
        read.size(),
        [&](std::size_t i, TPictureDecoder& decoder) {
            if (const std::optional<TStoredPicture::Kind> kind = TStoredPicture::KindOf(paths[qsizetype(i)])) {
                read[i] = TStoredPicture::Load(*kind, paths[qsizetype(i)], &decoder);
                damaged[i] = decoder.Damaged();
            }
            return TBitmap();
        },
        [](std::size_t) { return kWorkingBytes; }, workers, TDecodeBudget{2 * workers, 2 * workers * kWorkingBytes});
    QStringList damagedNames;
    std::shared_ptr<const TStoredPicture> lastAdded;
    int added = 0;
    const auto finish = qScopeGuard([&] {
        // It runs while an error may be on its way out: it must not raise.
        try {
            if (lastAdded)
                ShowEntryPicture(*lastAdded);
        } catch (const std::exception&) {
        }
        QString status;
        if (several) {
            ProgressBar1->setRange(0, 100);
            ProgressBar1->setValue(0);
            status = added == paths.size() ? QStringLiteral("%1 images added").arg(added)
                                           : QStringLiteral("%1 of %2 images added").arg(added).arg(paths.size());
        }
        if (!damagedNames.isEmpty())
            status += (status.isEmpty() ? QString() : QStringLiteral("; ")) +
                      QStringLiteral("damaged, completed in grey: %1").arg(damagedNames.join(QStringLiteral(", ")));
        if (several || !damagedNames.isEmpty())
            SetStatus(status);
    });
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (guard && guard->CancelAsked())
            break;
        if (several) {
            SetStatus(QStringLiteral("Adding image %1 of %2...").arg(added + 1).arg(paths.size()));
            ProgressBar1->setValue(added);
            QCoreApplication::processEvents();
        }
        // Among hundreds of pictures the reader's message alone does not
        // say which one is damaged: it names the file.
        try {
            decoded.Take(i);
        } catch (const EGraphicsError& e) {
            throw EInvalidGraphic(QFileInfo(paths[qsizetype(i)]).fileName() + QStringLiteral(": ") + e.Message());
        }
        if (read[i]) {
            lastAdded = read[i];
            AddPicture(paths[qsizetype(i)], read[i]);
            if (damaged[i])
                damagedNames << QFileInfo(paths[qsizetype(i)]).fileName();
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

void TForm1::AddDroppedFiles(const QStringList& paths)
{
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            files << info.absoluteFilePath();
            continue;
        }
        // Only the folder's pictures: other files there are no mistake.
        const QFileInfoList inside =
            QDir(path).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
        for (const QFileInfo& f : inside)
            if (TStoredPicture::KindOf(f.fileName()))
                files << f.absoluteFilePath();
    }
    if (!files.isEmpty())
        AddImageFiles(files);
}

void TForm1::AddOtherPictureFile(const QString& path)
{
    // The preview's loader refuses other extensions, or shows an icon or a
    // metafile; the list takes only what a Windows bitmap reader reads, so
    // that is what such a file must hold.
    previewedEntry_ = -1;
    previewedPicture_ = nullptr;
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
    AddEntry(path, std::move(picture));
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
    sizeTyped_ = false;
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
    std::vector<std::pair<QListWidgetItem*, TListEntry>> entries;
    for (int p = 0; p < ListBox1->count(); ++p)
        entries.emplace_back(ListBox1->item(p), Movie.entries[std::size_t(p)]);
    while (ListBox1->count() > 0)
        ListBox1->takeItem(0);
    if (sorted_) {
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return NameBefore(NameOf(a.first), NameOf(b.first));
        });
        SetModified();
    }
    Movie.entries.clear();
    for (auto& [item, entry] : entries) {
        ListBox1->addItem(item);
        item->setSelected(false);
        Movie.entries.push_back(std::move(entry));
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
    // The size boxes follow the clicked picture until a size is typed.
    if (!sizeTyped_)
        TakePictureSize();
    if (current >= 0)
        Edit4->setText(QString::number(EntryCount(current)));
}

void TForm1::TakePictureSize()
{
    // The size of the picture last shown, kept with its entry: no file is
    // read for it.
    const QString w = QString::number(previewedSize_.width()), h = QString::number(previewedSize_.height());
    if (Edit2->text() != w || Edit3->text() != h)
        SetModified();
    Edit2->setText(w);
    Edit3->setText(h);
    sizeTyped_ = false;
}

void TForm1::Button4Click()
{
    if (ListBox1->count() == 0) {
        Edit4->clear();
        return;
    }
    // A count in frames, or seconds ("3s", "2.5s") made frames at the
    // movie's rate.
    const QString typed = Edit4->text().trimmed();
    int count = 0;
    if (const std::optional<std::int64_t> micros = movielist::ParseSeconds(typed.toStdString())) {
        const std::int64_t frames = movielist::FramesOfSeconds(*micros, FramesPerSecond());
        if (frames > movielist::kMaxCount)
            throw Exception(QStringLiteral("%1 at %2 fps is %3 frames; at most %4 are possible.")
                                .arg(typed)
                                .arg(FramesPerSecond())
                                .arg(frames)
                                .arg(movielist::kMaxCount));
        count = int(frames);
    } else {
        count = StrToInt(Edit4->text());
    }
    // Every selected entry takes the count; with none selected, the focused
    // one; with none focused there is no entry to give it to.
    std::vector<int> rows;
    for (int p = 0; p < ListBox1->count(); ++p)
        if (ListBox1->item(p)->isSelected())
            rows.push_back(p);
    if (rows.empty() && CurrentEntry() >= 0)
        rows.push_back(CurrentEntry());
    for (const int p : rows) {
        Movie.entries[std::size_t(p)].count = count;
        ShowEntryCount(p);
    }
    if (!rows.empty()) {
        SetModified();
        ShowMovieLength();
    }
}

void TForm1::Button3Click()
{
    if (!Open->Execute())
        return;
    // Several files play one after the other: the box holds them with ";"
    // between.
    const QStringList chosen = Open->Files.isEmpty() ? QStringList{Open->FileName} : Open->Files;
    Edit1->setText(chosen.join(u';'));
    AviWriters1->SetWavFileNames(chosen);
    SetModified();
}
