#include "StoredPicture.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include "Forms.h"

std::optional<TStoredPicture::Kind> TStoredPicture::KindOf(const QString& path)
{
    const TPictureFormat* format = PictureFormatOf(path);
    if (!format || !IsMoviePictureKind(format->kind))
        return std::nullopt;
    return format->kind;
}

TStoredPicture::TStoredPicture(Kind kind, QString fileName) : kind_(kind), fileName_(std::move(fileName)) {}

std::optional<TStoredPicture::Stamp> TStoredPicture::StampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return Stamp{std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec)};
}

std::shared_ptr<const TStoredPicture> TStoredPicture::Load(Kind kind, const QString& path, TPictureDecoder* decoder)
{
    auto stored = std::make_shared<TStoredPicture>(kind, path);
    // Taken before the file is read: a change while it is read shows as a
    // change afterwards. A file that cannot be found gets the reader's
    // own error below.
    stored->stamp_ = StampOf(path);
    TPictureDecoder own;
    QSize full;
    // A JPEG decoder gives the picture's full size with a reduced picture;
    // the other readers are asked for the full picture, whose size it is.
    const QSize fit = kind == Kind::Jpeg ? kPreviewSize : QSize();
    const TBitmap bitmap = (decoder ? *decoder : own).Decode(*stored, fit, clBlack, &full);
    stored->width_ = full.width();
    stored->height_ = full.height();
    const QImage& image = bitmap.Image();
    if (full.width() <= kPreviewSize.width() && full.height() <= kPreviewSize.height()) {
        // Small enough to keep as it is: the preview shows its own pixels.
        stored->previewPixels_ = image;
    } else if (!image.isNull()) {
        // Shrunk by averaging, then kept as a JPEG of a few tens of
        // kilobytes (the pixels would take 300 kB).
        TBitmap shrunk;
        shrunk.SetImage(image.scaled(kPreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        TJPEGImage jpeg;
        jpeg.Assign(shrunk);
        stored->previewJpeg_ = jpeg.SaveToData();
    }
    return stored;
}

TBitmap TStoredPicture::Preview() const
{
    TBitmap preview;
    if (!previewPixels_.isNull()) {
        preview.SetImage(previewPixels_);
    } else if (!previewJpeg_.isEmpty()) {
        TJPEGImage jpeg;
        jpeg.LoadFromData(previewJpeg_);
        preview.Assign(jpeg);
    }
    return preview;
}

void TStoredPicture::CheckUnchanged() const
{
    if (!stamp_)
        return;
    const std::optional<Stamp> now = StampOf(fileName_);
    const QString name = QFileInfo(fileName_).fileName();
    if (!now)
        throw Exception(QStringLiteral("%1 was moved or deleted after it was added: add it again").arg(name));
    if (*now != *stamp_)
        throw Exception(QStringLiteral("%1 changed after it was added: add it again").arg(name));
}

TBitmap TStoredPicture::Decode() const
{
    // A decoder of its own for each call means that concurrent calls share no decoding state.
    TPictureDecoder decoder;
    return decoder.Decode(*this);
}

TBitmap TPictureDecoder::Decode(const TStoredPicture& picture, QSize fit, TColor background, QSize* fullSize)
{
    // A file that changed since it was loaded would give another picture
    // than its entry shows.
    picture.CheckUnchanged();
    const QByteArray bytes = ReadGraphicFile(picture.FileName());
    TBitmap bitmap;
    damaged_ = false;
    switch (picture.PictureKind()) {
    case TStoredPicture::Kind::Bitmap:
        bitmap.LoadFromData(bytes);
        break;
    case TStoredPicture::Kind::Jpeg:
        jpeg_.MinimumSize = fit;
        jpeg_.LoadFromData(bytes);
        damaged_ = jpeg_.Warnings() > 0;
        bitmap.Assign(jpeg_);
        if (fullSize)
            *fullSize = jpeg_.SourceSize();
        return bitmap;
    default:
        bitmap.SetImage(DecodePicture(picture.PictureKind(), bytes, fit, background));
        break;
    }
    if (fullSize)
        *fullSize = QSize(bitmap.Width(), bitmap.Height());
    return bitmap;
}
