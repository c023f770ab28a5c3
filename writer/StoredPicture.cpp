#include "StoredPicture.h"


namespace {

QByteArray BytesOf(const TStoredPicture& picture)
{
    return picture.FileName().isEmpty() ? picture.Bytes() : ReadGraphicFile(picture.FileName());
}

}  // namespace

std::optional<TStoredPicture::Kind> TStoredPicture::KindOf(const QString& path)
{
    const TPictureFormat* format = PictureFormatOf(path);
    if (!format || !IsMoviePictureKind(format->kind))
        return std::nullopt;
    return format->kind;
}

TStoredPicture::TStoredPicture(Kind kind, QByteArray bytes, int width, int height)
    : kind_(kind), bytes_(std::move(bytes)), width_(width), height_(height)
{
}

TStoredPicture::TStoredPicture(Kind kind, QString fileName) : kind_(kind), fileName_(std::move(fileName)) {}

std::shared_ptr<const TStoredPicture> TStoredPicture::Load(Kind kind, const QString& path, TBitmap* decoded,
                                                           TPictureDecoder* decoder)
{
    auto stored = std::make_shared<TStoredPicture>(kind, ReadGraphicFile(path), 0, 0);
    TBitmap bitmap = decoder ? decoder->Decode(*stored) : stored->Decode();
    stored->width_ = bitmap.Width();
    stored->height_ = bitmap.Height();
    if (decoded)
        *decoded = bitmap;
    return stored;
}

TBitmap TStoredPicture::Decode() const
{
    TPictureDecoder decoder;
    return decoder.Decode(*this);
}

TBitmap TPictureDecoder::Decode(const TStoredPicture& picture, QSize fit, TColor background)
{
    const QByteArray bytes = BytesOf(picture);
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
        break;
    default:
        bitmap.SetImage(DecodePicture(picture.PictureKind(), bytes, fit, background));
        break;
    }
    return bitmap;
}
