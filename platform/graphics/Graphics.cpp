// Bitmaps, canvas, the picture class and the small picture kinds (icon,
// metafile), with the file helpers the codecs share.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "Graphics.h"
#include "GraphicsPrivate.h"
#include "PictureFormats.h"

namespace {

// Keeps pictures as 32-bit pixels in shared QImages, draws them onto one another and moves them
// between memory and files. ReadWholeFile bounds the bytes taken from disk and CheckImageSize the
// pixels allocated, and both throw when a limit is passed. A TCanvas owns no pixels: it reaches
// them through its bitmap at each call, so it follows every resize or load. TPicture looks up the
// kind of a path, builds the matching graphic and lets it load itself. Loaders build the new value
// first and store it last, so a throw leaves the old picture in place.
constexpr std::int64_t kDefaultMaxImagePixels = std::int64_t(64) * 1024 * 1024;
std::atomic<std::int64_t> g_maxImagePixels{kDefaultMaxImagePixels};

// Copies the part of src that lands inside dst when src's top-left corner
// is put at (x, y). Both images are Format_RGB32.
void BlitRgb32(QImage& dst, int x, int y, const QImage& src)
{
    const QRect target = QRect(x, y, src.width(), src.height()).intersected(dst.rect());
    if (target.isEmpty())
        return;
    // Where reading starts in src is how far clipping moved the corner: a src 10 pixels wide put
    // at x = -3 leaves a target at 0 of width 7, and sx is 3.
    const int sx = target.x() - x;
    const int sy = target.y() - y;
    const std::size_t bytes = std::size_t(target.width()) * 4;
    for (int row = 0; row < target.height(); ++row) {
        const uchar* from = src.constScanLine(sy + row) + std::size_t(sx) * 4;
        // scanLine gives dst pixels of its own if they are shared. A bitmap drawn onto its own
        // canvas is therefore read from the old pixels while the new ones are written.
        uchar* to = dst.scanLine(target.y() + row) + std::size_t(target.x()) * 4;
        std::memcpy(to, from, bytes);
    }
}

// Goes by the format alone, in which the fourth byte carries no alpha; the pixels are not looked
// at.
bool IsOpaqueRgb32(const QImage& image)
{
    return image.format() == QImage::Format_RGB32;
}

// Draws source at its own size with its top-left corner at (x, y), clipped
// to the image. Opaque pictures are copied row by row.
void DrawImage(QImage& image, int x, int y, const QImage& source)
{
    if (IsOpaqueRgb32(source) && image.format() == QImage::Format_RGB32) {
        BlitRgb32(image, x, y, source);
        return;
    }
    // Pictures with alpha, such as icons, have to be blended, which the painter does by default.
    QPainter painter(&image);
    painter.drawImage(QPoint(x, y), source);
}

// Draws source scaled into dest of image (dest not empty); a dest of the
// source's own size is a plain copy.
void StretchImage(QImage& image, const QRect& dest, const QImage& source)
{
    if (dest.size() == source.size()) {
        DrawImage(image, dest.x(), dest.y(), source);
        return;
    }
    // Both sides must shrink or stay, and by no more than kMaxShrink times. The products are taken
    // in 64 bits because a large dest side times the factor could overflow an int.
    if (IsOpaqueRgb32(source) && image.format() == QImage::Format_RGB32 && dest.width() <= source.width() &&
        dest.height() <= source.height() && source.width() <= std::int64_t(graphics_detail::kMaxShrink) * dest.width() &&
        source.height() <= std::int64_t(graphics_detail::kMaxShrink) * dest.height()) {
        // Shrinking an opaque picture: each pixel averages the area of the
        // picture it covers.
        BlitRgb32(image, dest.x(), dest.y(), graphics_detail::ShrinkRgb32(source, dest.width(), dest.height()));
        return;
    }
    QPainter painter(&image);
    // An opaque picture has nothing to blend, so its pixels simply replace those beneath; one with
    // alpha keeps the default blending.
    if (IsOpaqueRgb32(source))
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    // One shrinking side is enough to come here, even when the other grows.
    if (dest.width() < source.width() || dest.height() < source.height()) {
        // Shrinking: each pixel averages the area of the picture it covers
        // (Qt's smooth scaling filters when it shrinks). The painter's
        // bilinear scaling samples a few source pixels only, and turns fine
        // detail into moire.
        painter.drawImage(dest.topLeft(),
                          source.scaled(dest.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        return;
    }
    // Reached only when neither side shrinks, where bilinear sampling skips no source pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(dest, source);
}

}  // namespace

// ---------------------------------------------------------------------------

EGraphicsError::EGraphicsError(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

std::int64_t MaxImagePixels() { return g_maxImagePixels.load(); }

void SetMaxImagePixels(std::int64_t pixels)
{
    // Zero and negative values restore the default, so the limit itself is always positive.
    g_maxImagePixels.store(pixels > 0 ? pixels : kDefaultMaxImagePixels);
}

namespace graphics_detail {

namespace {

// The largest picture file read: a 64-megapixel bitmap at 32 bits and its
// headers fit well within it.
constexpr std::int64_t kMaxPictureFileBytes = std::int64_t(512) << 20;

// Closes a descriptor when the scope ends.
struct Fd {
    // Owns the descriptor, with a negative value for none. A copy would close it a second time, so
    // objects of this type are built in place and not passed on.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void CannotOpen(const QString& path)
{
    throw EFOpenError(QStringLiteral("Impossible d'ouvrir le fichier %1").arg(path));
}

// Opens a regular file for reading without blocking on a FIFO or device.
int OpenRegularFile(const QString& path, struct stat& st)
{
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; the test
    // below then rejects it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // Asks about the open descriptor, not the path, so the answer holds for the very file that
    // will be read. On success st is filled in and the caller owns the descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

QByteArray ReadWholeFile(const QString& path)
{
    // Only a regular file, read up to the size it had when opened: a FIFO
    // or a device named like a picture would block or never end.
    struct stat st {};
    Fd file{OpenRegularFile(path, st)};
    if (file.fd < 0)
        CannotOpen(path);
    // Checked before the buffer is allocated; a file of exactly 512 MiB still passes.
    if (st.st_size > kMaxPictureFileBytes)
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        // A read may deliver less than asked, so done is both the offset in the file and the place
        // in the buffer for the next one.
        const ssize_t r = ::pread(file.fd, data.data() + done, std::size_t(data.size() - done), off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            CannotOpen(path);
        if (r == 0)
            break;  // the file shrank: what is there is the picture
        done += r;
    }
    // The buffer was allocated uninitialised, so the part that no read filled must be cut off.
    data.truncate(done);
    return data;
}

void WriteWholeFile(const QString& path, const QByteArray& data)
{
    // An existing file is emptied right here, which is why callers finish encoding before they
    // call.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    // Empty data skips the loop and leaves an empty file, which counts as success.
    for (qsizetype done = 0; ok && done < data.size();) {
        const ssize_t r = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (r < 0 && errno == EINTR)
            continue;
        // A write that takes 0 bytes counts as a failure; going on would repeat it without end.
        ok = r > 0;
        done += ok ? r : 0;
    }
    // A close that fails (a quota, a network file system reporting a lost
    // write) loses the file as surely as a write.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok)
        throw EFCreateError(QStringLiteral("Impossible de créer le fichier %1").arg(path));
}

void CheckImageSize(std::int64_t width, std::int64_t height)
{
    // The width limit keeps a row of 4-byte pixels within an int. The side limits are tested
    // before the product, which then stays below 2^60 and cannot overflow. At the default limit
    // 8192 x 8192, exactly 64 Mi pixels, is accepted and one more row is not.
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF ||
        width * height > MaxImagePixels()) {
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));
    }
}

// The pixels come back unset, so a caller must fill or write all of them.
QImage NewRgb32(int width, int height)
{
    CheckImageSize(width, height);
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));
    return image;
}

// A null image passes through as null, and one already in the format comes back sharing its
// pixels. A null result from the conversion of a real image means that memory ran out.
QImage ToRgb32(const QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_RGB32)
        return image;
    QImage converted = image.convertToFormat(QImage::Format_RGB32);
    if (converted.isNull())
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));
    return converted;
}

}  // namespace graphics_detail

using namespace graphics_detail;

// ---------------------------------------------------------------------------
// TGraphic

TGraphic::~TGraphic() = default;

bool TGraphic::Empty() const { return Width() <= 0 || Height() <= 0; }

// ---------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas(TBitmap* owner) : owner_(owner) {}

int TCanvas::Width() const { return owner_->Width(); }
int TCanvas::Height() const { return owner_->Height(); }

void TCanvas::FillRect(const QRect& rect)
{
    QImage& image = owner_->Image();
    if (image.isNull() || brush_.Style() == bsClear)
        return;
    // Normalising accepts a rectangle given with its corners swapped, and the clipping keeps the
    // row writes below inside the image.
    const QRect area = rect.normalized().intersected(image.rect());
    if (area.isEmpty())
        return;
    const TColor c = brush_.Color();
    const QRgb pixel = ColorToRgb(c);
    // QRect's bottom is the last row inside the rectangle, hence the <=.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line + area.left(), line + area.left() + area.width(), pixel);
    }
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic)
{
    QImage& image = owner_->Image();
    if (image.isNull() || graphic.Empty())
        return;
    // This QImage holds its own reference to the pixels, so they survive even if graphic is the
    // bitmap being drawn on. Empty looks only at the sides, so a null image is still tested for.
    const QImage source = graphic.ToImage();
    if (source.isNull())
        return;
    DrawImage(image, x, y, source);
}

void TCanvas::StretchDraw(const QRect& dest, const TGraphic& graphic)
{
    QImage& image = owner_->Image();
    if (image.isNull() || graphic.Empty() || dest.width() <= 0 || dest.height() <= 0)
        return;
    const QImage source = graphic.ToImage();
    if (!source.isNull())
        StretchImage(image, dest, source);
}

void TCanvas::StretchDraw(const QRect& dest, const TGraphic& graphic, const QRect& part)
{
    QImage& image = owner_->Image();
    if (image.isNull() || graphic.Empty() || dest.width() <= 0 || dest.height() <= 0)
        return;
    const QImage whole = graphic.ToImage();
    if (whole.isNull())
        return;
    // Only the part is clipped; dest stays as given. A part 20 wide with half of it outside the
    // picture leaves 10 columns, which are stretched over the full width of dest.
    const QRect from = part.intersected(whole.rect());
    if (from.isEmpty())
        return;
    if (from == whole.rect()) {
        StretchImage(image, dest, whole);
        return;
    }
    // The part as an image over the whole one's pixels (32 bits each), read
    // only and no longer than `whole` lives.
    const QImage source = whole.depth() != 32 ? whole.copy(from)
                                              : QImage(whole.constScanLine(from.y()) + std::size_t(from.x()) * 4,
                                                       from.width(), from.height(), whole.bytesPerLine(),
                                                       whole.format());
    StretchImage(image, dest, source);
}

TColor TCanvas::Pixel(int x, int y) const
{
    // The const overload gives read-only access, so reading a pixel cannot separate bitmaps that
    // share their pixels.
    const QImage& image = std::as_const(*owner_).Image();
    if (image.isNull() || !image.valid(x, y))
        return CLR_INVALID;
    const QRgb p = image.pixel(x, y);
    return RGBToColor(qRed(p), qGreen(p), qBlue(p));
}

void TCanvas::SetPixel(int x, int y, TColor color)
{
    QImage& image = owner_->Image();
    if (image.isNull() || !image.valid(x, y))
        return;
    image.setPixel(x, y, ColorToRgb(color));
}

void TCanvas::CopyRect(const QRect& dest, const QImage& source, const QRect& src)
{
    QImage& image = owner_->Image();
    if (image.isNull() || source.isNull() || dest.width() <= 0 || dest.height() <= 0 ||
        src.width() <= 0 || src.height() <= 0)
        return;
    if (dest.size() == src.size()) {
        // Clip the source rectangle to the source, then shift the
        // destination by the same amount, so that pixels stay aligned.
        const QRect from = src.intersected(source.rect());
        if (from.isEmpty())
            return;
        const QImage part = ToRgb32(source.copy(from));
        // The destination moves by as much as the source was clipped: with src at x = -2, from
        // starts at 0 and the copy lands 2 pixels further right.
        BlitRgb32(image, dest.x() + (from.x() - src.x()), dest.y() + (from.y() - src.y()), part);
        return;
    }
    QPainter painter(&image);
    // Replaces the pixels beneath instead of blending with them, even where the source has alpha.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(dest, source, src);
}

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() : canvas_(std::make_unique<TCanvas>(this)) {}

// Each bitmap gets a canvas of its own, because a canvas points back to its owner. The brush is
// not copied and starts at its defaults.
TBitmap::TBitmap(const TBitmap& other)
    : TGraphic(),
      width_(other.width_),
      height_(other.height_),
      image_(other.image_),
      pixelFormat_(other.pixelFormat_),
      canvas_(std::make_unique<TCanvas>(this))
{
}

// canvas_ is left alone: it already points to this bitmap, and pointers handed out by Canvas()
// stay valid. Its brush stays as well.
TBitmap& TBitmap::operator=(const TBitmap& other)
{
    width_ = other.width_;
    height_ = other.height_;
    image_ = other.image_;
    pixelFormat_ = other.pixelFormat_;
    return *this;
}

TBitmap::~TBitmap() = default;

// Keeps the top-left part of image: what lies beyond the new sides is cut off, and new area shows
// fill. A side of 0 or less gives a null image, and a null input gives a picture of fill alone.
QImage graphics_detail::ResizedRgb32(const QImage& image, int width, int height, QRgb fill)
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage resized = NewRgb32(width, height);
    resized.fill(fill);
    if (!image.isNull())
        BlitRgb32(resized, 0, 0, ToRgb32(image));
    return resized;
}

void TBitmap::Resize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return;
    // The sides change only after this call, which throws for a size over the limit. From 10 x 10
    // to 12 x 10, two white columns appear on the right.
    image_ = ResizedRgb32(image_, width, height, qRgb(255, 255, 255));
    width_ = width;
    height_ = height;
}

void TBitmap::SetWidth(int width) { Resize(width, height_); }
void TBitmap::SetHeight(int height) { Resize(width_, height); }
void TBitmap::SetSize(int width, int height) { Resize(width, height); }

// Converts into a local first, so a failed conversion leaves the old pixels and sides untouched.
// The pixel format is not changed.
void TBitmap::SetImage(const QImage& image)
{
    QImage converted = ToRgb32(image);
    width_ = converted.width();
    height_ = converted.height();
    image_ = converted;
}

void TBitmap::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    // Another bitmap also hands over its pixel format and a side kept without pixels. Any other
    // graphic gives only its picture, and this bitmap keeps its own format.
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        *this = *bitmap;
        return;
    }
    SetImage(source.ToImage());
}

void TBitmap::LoadFromFile(const QString& path)
{
    LoadFromData(ReadWholeFile(path));
}

void TBitmap::LoadFromData(const QByteArray& data)
{
    // DecodeBmp throws before SetImage runs, so a bad file changes nothing.
    SetImage(DecodeBmp(data));
}

QByteArray ReadGraphicFile(const QString& path)
{
    return ReadWholeFile(path);
}

void TBitmap::SaveToFile(const QString& path) const
{
    // The argument is evaluated first: the whole file exists in memory before the old one on disk
    // is opened.
    WriteWholeFile(path, EncodeBmp(image_, pixelFormat_));
}

// ---------------------------------------------------------------------------
// TIcon, TMetafile

void TIcon::LoadFromFile(const QString& path)
{
    const QByteArray data = ReadWholeFile(path);
    // Qt's ICO reader gives the first entry; take the largest one.
    QByteArray copy = data;
    // QBuffer wants a pointer to a modifiable array, hence the copy, which must outlive both
    // buffer and reader.
    QBuffer buffer(&copy);
    QImageReader reader(&buffer, "ico");
    QImage best;
    // A reader that reports no entries still gets one attempt, so the read itself decides whether
    // the file is usable.
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count && i < 256; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage entry = reader.read();
        // An unreadable entry ends the search, but the best one found before it is kept.
        if (entry.isNull())
            break;
        // Compares areas in 64 bits; of entries with equal area the first stays.
        if (best.isNull() || qint64(entry.width()) * entry.height() >
                                 qint64(best.width()) * best.height())
            best = entry;
    }
    if (best.isNull())
        throw EInvalidGraphic(QStringLiteral("Image icône incorrecte"));
    // Alpha is kept, and DrawImage therefore takes the painter path, which blends the icon over
    // what is there.
    image_ = best.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void TIcon::SaveToFile(const QString& path) const
{
    throw EFCreateError(QStringLiteral("Impossible de créer le fichier %1").arg(path));
}

void TMetafile::LoadFromFile(const QString& path)
{
    struct stat st {};
    graphics_detail::Fd file{graphics_detail::OpenRegularFile(path, st)};
    if (file.fd < 0)
        graphics_detail::CannotOpen(path);
    // Stored only once the file has proved to be a regular file that opens; the contents are not
    // read, and the descriptor closes at the end of the scope.
    path_ = path;
}

void TMetafile::SaveToFile(const QString& path) const
{
    throw EFCreateError(QStringLiteral("Impossible de créer le fichier %1").arg(path));
}

// ---------------------------------------------------------------------------
// TPicture

namespace {

// Finds the class by trying each in turn. dynamic_cast also matches classes derived from the one
// named, so a kind derived from one of these must be tested before its base, or only the base part
// would be copied.
std::unique_ptr<TGraphic> CloneGraphic(const TGraphic& g)
{
    if (const auto* p = dynamic_cast<const TBitmap*>(&g))
        return std::make_unique<TBitmap>(*p);
    if (const auto* p = dynamic_cast<const TJPEGImage*>(&g))
        return std::make_unique<TJPEGImage>(*p);
    if (const auto* p = dynamic_cast<const TGIFImage*>(&g))
        return std::make_unique<TGIFImage>(*p);
    if (const auto* p = dynamic_cast<const TIcon*>(&g))
        return std::make_unique<TIcon>(*p);
    if (const auto* p = dynamic_cast<const TMetafile*>(&g))
        return std::make_unique<TMetafile>(*p);
    if (const auto* p = dynamic_cast<const TRasterImage*>(&g))
        return std::make_unique<TRasterImage>(*p);
    // Another kind of graphic: keep its picture as a bitmap.
    auto bitmap = std::make_unique<TBitmap>();
    // Assign goes through ToImage here, so the copy shows the same picture but loses the class of
    // the original.
    bitmap->Assign(g);
    return bitmap;
}

}  // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const QString& path)
{
    const TPictureFormat* format = PictureFormatOf(path);
    if (!format)
        ThrowUnknownPictureExtension(path);
    std::unique_ptr<TGraphic> graphic;
    // A kind without a case would leave graphic null for the call after the switch, so a new
    // TPictureKind needs one here.
    switch (format->kind) {
    case TPictureKind::Bitmap:
        graphic = std::make_unique<TBitmap>();
        break;
    case TPictureKind::Jpeg:
        graphic = std::make_unique<TJPEGImage>();
        break;
    case TPictureKind::Gif:
        graphic = std::make_unique<TGIFImage>();
        break;
    case TPictureKind::Icon:
        graphic = std::make_unique<TIcon>();
        break;
    case TPictureKind::Metafile:
        graphic = std::make_unique<TMetafile>();
        break;
    case TPictureKind::Png:
    case TPictureKind::Webp:
    case TPictureKind::Tiff:
    case TPictureKind::Heif:
        graphic = std::make_unique<TRasterImage>(format->kind);
        break;
    }
    graphic->LoadFromFile(path);
    // The old graphic is replaced only now, after the load has succeeded; a throw above destroys
    // the new object instead.
    graphic_ = std::move(graphic);
}

void TPicture::SaveToFile(const QString& path) const
{
    // An empty picture writes nothing and raises no error.
    if (graphic_)
        graphic_->SaveToFile(path);
}

void TPicture::Assign(const TGraphic* g)
{
    if (!g) {
        graphic_.reset();
        return;
    }
    // The picture's own graphic needs no copy.
    if (g == graphic_.get())
        return;
    // The copy is complete before the old graphic is destroyed, so a throw while cloning keeps the
    // old one.
    graphic_ = CloneGraphic(*g);
}
