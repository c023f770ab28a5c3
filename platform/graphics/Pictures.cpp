// The table of picture formats, the pictures Qt (PNG, WebP, TIFF) and
// libheif (HEIC, HEIF, AVIF) decode, and the one decoding entry point
// every reader goes through.
#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <mutex>

#include <libheif/heif.h>

#include "GraphicsPrivate.h"
#include "PictureFormats.h"

using namespace graphics_detail;

// Maps file names to picture kinds and turns encoded bytes into upright 32-bit images, with one
// static table answering every question about extensions, filter entries and MIME types.
// DecodePicture picks a decoder by kind. The Qt and libheif paths share one order: check the
// stored size, decode, check the decoded size, then flatten transparency with OverBackground.
// ReducedSize sets the smaller size for both, but Qt gets it before decoding and libheif's result
// is shrunk afterwards. Failures in these two paths leave as exceptions, and TRasterImage stores
// just the finished result.
const std::vector<TPictureFormat>& PictureFormats()
{
    // Built on the first call and kept until the program ends, so pointers into it stay valid. A
    // kind is not a unique key: Heif has two rows, one of them for AVIF, so rows are found by
    // extension.
    static const std::vector<TPictureFormat> formats = {
        {TPictureKind::Bitmap, QStringLiteral("Bitmap images"), {QStringLiteral("bmp")}, {QStringLiteral("image/bmp")}},
        {TPictureKind::Jpeg,
         QStringLiteral("Jpeg images"),
         {QStringLiteral("jpg"), QStringLiteral("jpeg")},
         {QStringLiteral("image/jpeg")}},
        {TPictureKind::Gif, QStringLiteral("GIF Images"), {QStringLiteral("gif")}, {QStringLiteral("image/gif")}},
        {TPictureKind::Png, QStringLiteral("PNG images"), {QStringLiteral("png")}, {QStringLiteral("image/png")}},
        {TPictureKind::Webp, QStringLiteral("WebP images"), {QStringLiteral("webp")}, {QStringLiteral("image/webp")}},
        {TPictureKind::Tiff,
         QStringLiteral("TIFF images"),
         {QStringLiteral("tif"), QStringLiteral("tiff")},
         {QStringLiteral("image/tiff")}},
        {TPictureKind::Heif,
         QStringLiteral("HEIF images"),
         {QStringLiteral("heic"), QStringLiteral("heif")},
         {QStringLiteral("image/heic"), QStringLiteral("image/heif")}},
        {TPictureKind::Heif, QStringLiteral("AVIF images"), {QStringLiteral("avif")}, {QStringLiteral("image/avif")}},
        {TPictureKind::Icon, {}, {QStringLiteral("ico")}, {QStringLiteral("image/vnd.microsoft.icon")}},
        {TPictureKind::Metafile,
         {},
         {QStringLiteral("emf"), QStringLiteral("wmf")},
         {QStringLiteral("image/emf"), QStringLiteral("image/wmf")}},
    };
    return formats;
}

// Looks at the text after the last dot, so "a.b.JPG" is searched as "jpg". The result points into
// the static table and is not the caller's to free.
const TPictureFormat* PictureFormatOf(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext.isEmpty())
        return nullptr;
    for (const TPictureFormat& format : PictureFormats())
        if (format.extensions.contains(ext))
            return &format;
    return nullptr;
}

bool IsMoviePictureKind(TPictureKind kind)
{
    // Works by exclusion: a kind added to the enum counts as a movie picture until it is named
    // here.
    return kind != TPictureKind::Icon && kind != TPictureKind::Metafile;
}

QString PictureDialogFilter()
{
    QStringList parts;
    QStringList all;
    for (const TPictureFormat& format : PictureFormats()) {
        // Rows are left out by their empty name, not by IsMoviePictureKind, so a new row's name
        // and kind have to agree for the filter and the MIME list to match.
        if (format.filterName.isEmpty())
            continue;
        QStringList patterns;
        for (const QString& ext : format.extensions)
            patterns << QStringLiteral("*.") + ext;
        // Names and patterns alternate, as in "Jpeg images|*.jpg;*.jpeg"; the final join relies on
        // each name being followed by exactly one pattern string.
        parts << format.filterName << patterns.join(u';');
        all << patterns;
    }
    parts << QStringLiteral("All Images") << all.join(u';');
    return parts.join(u'|');
}

QStringList PictureMimeTypes()
{
    QStringList types;
    for (const TPictureFormat& format : PictureFormats())
        if (IsMoviePictureKind(format.kind))
            types << format.mimeTypes;
    return types;
}

void ThrowUnknownPictureExtension(const QString& path)
{
    throw EInvalidGraphic(
        QStringLiteral("Extension de fichier graphique inconnue (.%1)").arg(QFileInfo(path).suffix()));
}

namespace {

[[noreturn]] void ThrowBadPicture(const char* format, const QString& reason)
{
    // Both values go in through one arg call, so a "%1" inside the reason is left as text.
    throw EInvalidGraphic(QStringLiteral("Image %1 incorrecte : %2").arg(QLatin1String(format), reason));
}

// A picture with an alpha channel drawn over the background colour
// (0x00BBGGRR); opaque pictures only change format.
QImage OverBackground(const QImage& image, TColor background)
{
    if (!image.hasAlphaChannel())
        return ToRgb32(image);
    // Premultiplied channels already carry their alpha, so the blend below has to add just the
    // background's share.
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (src.isNull())
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));
    QImage out = NewRgb32(src.width(), src.height());
    const int br = int(background & 0xFF), bg = int((background >> 8) & 0xFF), bb = int((background >> 16) & 0xFF);
    for (int y = 0; y < src.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            const QRgb p = in[x];
            const int rest = 255 - qAlpha(p);
            // Adding 127 rounds the division to nearest. Full red at alpha 128 is stored as 128;
            // over a background red of 255, rest is 127 and adds 127, giving 255. A premultiplied
            // channel is at most alpha and the added part at most rest, so the sum stays within
            // 255.
            row[x] = qRgb(qRed(p) + (br * rest + 127) / 255, qGreen(p) + (bg * rest + 127) / 255,
                          qBlue(p) + (bb * rest + 127) / 255);
        }
    }
    return out;
}

// The size a reader that scales while decoding is asked for: the smallest
// of the picture's shape whose sides are still at least minimum's.
QSize ReducedSize(QSize stored, QSize minimum)
{
    // Returning the stored size tells the callers not to scale.
    if (minimum.width() <= 0 || minimum.height() <= 0 || stored.isEmpty())
        return stored;
    // The larger ratio keeps both sides at or above the minimum. For 4000 x 2000 and a minimum of
    // 500 x 500 the ratios are 0.125 and 0.25, so the result is 1000 x 500.
    const double scale = std::max(double(minimum.width()) / stored.width(), double(minimum.height()) / stored.height());
    // A reduction to half or more is not made. This also covers pictures smaller than the minimum,
    // whose scale is above 1, so nothing is ever enlarged.
    if (scale >= 0.5)
        return stored;
    return QSize(std::max(minimum.width(), int(std::ceil(stored.width() * scale))),
                 std::max(minimum.height(), int(std::ceil(stored.height() * scale))));
}

QImage DecodeWithQt(const QByteArray& bytes, const char* format, const char* name, QSize minimum,
                    TColor background)
{
    // Declared before the reader, which keeps a pointer to it, so that it is destroyed after the
    // reader.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    // Qt refuses by itself to allocate more than this (in MiB) for one
    // picture, whatever its header says; ours is checked first.
    reader.setAllocationLimit(int(std::min<std::int64_t>(MaxImagePixels() * 8 / (1 << 20) + 1, 1 << 20)));
    // The size as stored, before any turning. It is invalid when the reader cannot tell it without
    // decoding; the check after read then covers the picture.
    const QSize stored = reader.size();
    if (stored.isValid())
        CheckImageSize(stored.width(), stored.height());
    if (stored.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Turned a quarter round, the upright picture's sides are the
        // stored picture's the other way round.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        // ReducedSize compares with stored sides. A shown minimum of 250 x 1000 becomes 1000 x
        // 250, so a stored 4000 x 2000 is read as 1000 x 500 and shown as 500 x 1000.
        const QSize wanted = turned ? minimum.transposed() : minimum;
        const QSize reduced = ReducedSize(stored, wanted);
        if (reduced != stored)
            reader.setScaledSize(reduced);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        ThrowBadPicture(name, reader.errorString());
    CheckImageSize(image.width(), image.height());
    return OverBackground(image, background);
}

// Frees libheif's objects when the scope ends.
struct HeifObjects {
    heif_context* context = nullptr;
    heif_image_handle* handle = nullptr;
    heif_decoding_options* options = nullptr;
    heif_image* image = nullptr;
    // Releases in the reverse order of creation, the context last. Each pointer is tested because
    // an exception may end the scope before the later ones are set.
    ~HeifObjects()
    {
        if (image)
            heif_image_release(image);
        if (options)
            heif_decoding_options_free(options);
        if (handle)
            heif_image_handle_release(handle);
        if (context)
            heif_context_free(context);
    }
};

// Every failing libheif result becomes an exception here, and unwinding then runs ~HeifObjects in
// DecodeHeif.
void CheckHeif(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        ThrowBadPicture("HEIF", QString::fromUtf8(error.message ? error.message : "unknown error"));
}

QImage DecodeHeif(const QByteArray& bytes, QSize minimum, TColor background)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { heif_init(nullptr); });
    HeifObjects h;
    h.context = heif_context_alloc();
    if (!h.context)
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));
    // The context reads straight from the caller's bytes, so they must stay unchanged until h is
    // destroyed.
    CheckHeif(heif_context_read_from_memory_without_copy(h.context, bytes.constData(), std::size_t(bytes.size()),
                                                         nullptr));
    CheckHeif(heif_context_get_primary_image_handle(h.context, &h.handle));
    // Refuse pictures too large to hold before anything is decoded.
    CheckImageSize(heif_image_handle_get_width(h.handle), heif_image_handle_get_height(h.handle));
    // Chooses both the chroma asked of libheif and the QImage format of the view. The two must
    // agree: four bytes per pixel with alpha, three without.
    const bool alpha = heif_image_handle_has_alpha_channel(h.handle) != 0;
    // The default options apply the file's rotation and mirroring.
    h.options = heif_decoding_options_alloc();
    CheckHeif(heif_decode_image(h.handle, &h.image, heif_colorspace_RGB,
                                alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, h.options));
    const int width = heif_image_get_width(h.image, heif_channel_interleaved);
    const int height = heif_image_get_height(h.image, heif_channel_interleaved);
    int stride = 0;
    // Rows may be padded, so the stride reported here goes to the view instead of being worked out
    // from the width.
    const std::uint8_t* plane = heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0)
        ThrowBadPicture("HEIF", QStringLiteral("no picture"));
    CheckImageSize(width, height);
    const QImage view(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // A copy in our own memory: the view ends with libheif's picture.
    QImage image = OverBackground(view, background);
    // libheif has no reduced decoding: a picture much larger than needed
    // is shrunk at once so that only the smaller one is held.
    const QSize reduced = ReducedSize(image.size(), minimum);
    // The picture is already upright, so minimum needs no transposing here, unlike in
    // DecodeWithQt. If either side would have to shrink by more than kMaxShrink times, the picture
    // keeps its full size.
    if (reduced != image.size() && image.width() <= reduced.width() * kMaxShrink &&
        image.height() <= reduced.height() * kMaxShrink)
        image = ShrinkRgb32(image, reduced.width(), reduced.height());
    return image;
}

}  // namespace

// Not every kind uses all the arguments: Bitmap and Gif take neither minimum nor background, and
// Jpeg takes minimum alone.
QImage DecodePicture(TPictureKind kind, const QByteArray& bytes, QSize minimum, TColor background)
{
    switch (kind) {
    case TPictureKind::Bitmap:
        return DecodeBmp(bytes);
    case TPictureKind::Jpeg: {
        TJPEGImage jpeg;
        // Has to be set before LoadFromData, as it applies to the next load.
        jpeg.MinimumSize = minimum;
        jpeg.LoadFromData(bytes);
        return jpeg.ToImage();
    }
    case TPictureKind::Gif: {
        TGIFImage gif;
        gif.LoadFromData(bytes);
        return gif.ToImage();
    }
    case TPictureKind::Png:
        return DecodeWithQt(bytes, "png", "PNG", minimum, background);
    case TPictureKind::Webp:
        return DecodeWithQt(bytes, "webp", "WebP", minimum, background);
    case TPictureKind::Tiff:
        return DecodeWithQt(bytes, "tiff", "TIFF", minimum, background);
    case TPictureKind::Heif:
        return DecodeHeif(bytes, minimum, background);
    // These kinds have no decoder here and leave the switch for the throw below.
    case TPictureKind::Icon:
    case TPictureKind::Metafile:
        break;
    }
    throw EInvalidGraphic(QStringLiteral("Image bitmap incorrecte"));
}

// ---------------------------------------------------------------------------
// TRasterImage

void TRasterImage::LoadFromFile(const QString& path)
{
    LoadFromData(ReadGraphicFile(path));
}

void TRasterImage::LoadFromData(const QByteArray& data)
{
    // Assigned after decoding has succeeded, so a failed load keeps the previous picture. Later
    // changes to MinimumSize or Background do not touch the picture held.
    image_ = DecodePicture(kind_, data, MinimumSize, Background);
}

void TRasterImage::SaveToFile(const QString& path) const
{
    // Throws without opening the path, so an existing file there is left as it was.
    throw EFCreateError(QStringLiteral("Impossible de créer le fichier %1").arg(path));
}
