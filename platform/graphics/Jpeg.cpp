// TJPEGImage over libjpeg-turbo.
//
// libjpeg reports fatal errors through error_exit, which must not return;
// ours longjmps back. Every setjmp sits in a small function whose locals
// have no destructors (the libjpeg state lives in a struct the caller owns
// and destroys), and nothing that can throw runs between setjmp and the
// matching return.
#include <QtEndian>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "Graphics.h"
#include "GraphicsPrivate.h"
#include "PictureFormats.h"

using namespace graphics_detail;

namespace {

// A progressive file may carry any number of scans, each a pass over the
// whole picture; a crafted file of a few kilobytes can keep the decoder
// busy for minutes. No sane encoder writes more than a few dozen.
constexpr int kMaxScans = 500;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void OnJpegError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data that libjpeg works around) are not shown, only
// counted: the caller may tell the user that a picture is damaged.
extern "C" void OnJpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++cinfo->err->num_warnings;
}

extern "C" void OnJpegProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "too many scans (more than %d)",
                      kMaxScans);
        std::longjmp(err->jump, 1);
    }
}

void SetUpErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.emit_message = OnJpegMessage;
    err.message[0] = '\0';
}

// ---------------------------------------------------------------------------
// Decoding

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    bool created = false;
    bool cmyk = false;

    Decoder() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

// Reads the header and starts decompression. No destructible locals.
bool StartDecode(Decoder* d, const unsigned char* data, unsigned long size)
{
    SetUpErrors(d->err);
    d->cinfo.err = &d->err.pub;
    if (setjmp(d->err.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    // libjpeg holds a progressive file's coefficients in memory; past this
    // it stops with "Backing store not supported" instead of exhausting it.
    d->cinfo.mem->max_memory_to_use = 1L << 30;
    d->progress.progress_monitor = OnJpegProgress;
    d->cinfo.progress = &d->progress;
    jpeg_mem_src(&d->cinfo, data, size);
    // The EXIF block, for the picture's orientation.
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool BeginOutput(Decoder* d, bool grayscale)
{
    if (setjmp(d->err.jump))
        return false;
    const J_COLOR_SPACE in = d->cinfo.jpeg_color_space;
    d->cmyk = in == JCS_CMYK || in == JCS_YCCK;
    if (d->cmyk)
        d->cinfo.out_color_space = JCS_CMYK;
    else if (grayscale)
        d->cinfo.out_color_space = JCS_GRAYSCALE;
    else
        d->cinfo.out_color_space =
            Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    jpeg_start_decompress(&d->cinfo);
    return true;
}

// Reads every row into row buffers of the output's components (rows of
// image when the output is 4-byte pixels in QImage order, else scratch).
bool ReadRows(Decoder* d, unsigned char* bits, std::size_t stride, unsigned char* scratch,
              void (*convert)(const unsigned char*, unsigned char*, int, bool), bool adobe)
{
    if (setjmp(d->err.jump))
        return false;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        unsigned char* row = bits + std::size_t(d->cinfo.output_scanline) * stride;
        JSAMPROW target = scratch ? scratch : row;
        if (jpeg_read_scanlines(&d->cinfo, &target, 1) != 1) {
            // No more data: the rest of the picture is black.
            for (JDIMENSION y = d->cinfo.output_scanline; y < d->cinfo.output_height; ++y)
                std::fill_n(reinterpret_cast<QRgb*>(bits + std::size_t(y) * stride), d->cinfo.output_width,
                            qRgb(0, 0, 0));
            return true;
        }
        if (scratch)
            convert(scratch, row, int(d->cinfo.output_width), adobe);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

void GrayToRgb32(const unsigned char* src, unsigned char* dst, int width, bool)
{
    auto* out = reinterpret_cast<QRgb*>(dst);
    for (int x = 0; x < width; ++x)
        out[x] = qRgb(src[x], src[x], src[x]);
}

// CMYK to RGB. Adobe applications store the inks inverted (0 = full ink);
// others store them plainly.
void CmykToRgb32(const unsigned char* src, unsigned char* dst, int width, bool adobe)
{
    auto* out = reinterpret_cast<QRgb*>(dst);
    for (int x = 0; x < width; ++x) {
        int c = src[4 * x], m = src[4 * x + 1], y = src[4 * x + 2], k = src[4 * x + 3];
        if (!adobe) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = qRgb((c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
    }
}

[[noreturn]] void ThrowJpeg(const char* reason)
{
    throw EJPEG(QStringLiteral("Erreur JPEG : %1").arg(QString::fromLocal8Bit(reason)));
}

// Decodes into reuse's memory when it is a picture of the output's size
// that nothing else shares: decoding picture after picture of one size then
// touches new memory only once.
// The largest of libjpeg's reductions 1/2, 1/4, 1/8 whose output keeps
// both sides at least `minimum`'s (libjpeg rounds the sides up); 1 when
// none does or no minimum is set.
unsigned ReductionFor(JDIMENSION width, JDIMENSION height, QSize minimum)
{
    if (minimum.width() <= 0 || minimum.height() <= 0)
        return 1;
    for (unsigned denom : {8u, 4u, 2u})
        if ((width + denom - 1) / denom >= JDIMENSION(minimum.width()) &&
            (height + denom - 1) / denom >= JDIMENSION(minimum.height()))
            return denom;
    return 1;
}

// The orientation the first EXIF block gives (1 without one).
int OrientationOf(const jpeg_decompress_struct& cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return ExifOrientation(m->data, m->data_length);
    return 1;
}

QImage DecodeJpeg(const QByteArray& data, bool grayscale, QSize minimum, QImage reuse, long& warnings,
                  QSize& source)
{
    Decoder d;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    if (data.isEmpty())
        ThrowJpeg("empty file");
    if (!StartDecode(&d, bytes, static_cast<unsigned long>(data.size())))
        ThrowJpeg(d.err.message);
    // Refuse pictures too large to hold before libjpeg allocates for them.
    CheckImageSize(d.cinfo.image_width, d.cinfo.image_height);
    // The picture is turned upright after decoding (and after libjpeg's
    // reduction): turned a quarter round, the stored picture's sides are
    // the upright one's the other way round.
    const int orientation = OrientationOf(d.cinfo);
    source = QSize(int(d.cinfo.image_width), int(d.cinfo.image_height));
    if (orientation >= 5) {
        minimum = minimum.transposed();
        source = source.transposed();
    }
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = ReductionFor(d.cinfo.image_width, d.cinfo.image_height, minimum);
    if (!BeginOutput(&d, grayscale))
        ThrowJpeg(d.err.message);
    const QSize size(int(d.cinfo.output_width), int(d.cinfo.output_height));
    QImage image = reuse.size() == size && reuse.format() == QImage::Format_RGB32 && reuse.isDetached()
                       ? std::move(reuse)
                       : NewRgb32(size.width(), size.height());
    std::vector<unsigned char> scratch;
    void (*convert)(const unsigned char*, unsigned char*, int, bool) = nullptr;
    if (d.cmyk) {
        scratch.resize(std::size_t(d.cinfo.output_width) * 4);
        convert = CmykToRgb32;
    } else if (d.cinfo.out_color_space == JCS_GRAYSCALE) {
        scratch.resize(std::size_t(d.cinfo.output_width));
        convert = GrayToRgb32;
    }
    const bool adobe = d.cinfo.saw_Adobe_marker;
    if (!ReadRows(&d, image.bits(), std::size_t(image.bytesPerLine()),
                  scratch.empty() ? nullptr : scratch.data(), convert, adobe))
        ThrowJpeg(d.err.message);
    warnings = d.err.pub.num_warnings;
    return OrientedRgb32(image, orientation);
}

// ---------------------------------------------------------------------------
// Encoding

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    bool created = false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    Encoder() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~Encoder()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

bool EncodeCore(Encoder* e, const QImage* image, int quality, bool grayscale, bool progressive)
{
    SetUpErrors(e->err);
    e->cinfo.err = &e->err.pub;
    if (setjmp(e->err.jump))
        return false;
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    jpeg_mem_dest(&e->cinfo, &e->buffer, &e->size);
    e->cinfo.image_width = JDIMENSION(image->width());
    e->cinfo.image_height = JDIMENSION(image->height());
    e->cinfo.input_components = 4;
    e->cinfo.in_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_set_defaults(&e->cinfo);
    jpeg_set_quality(&e->cinfo, quality, TRUE);
    if (grayscale)
        jpeg_set_colorspace(&e->cinfo, JCS_GRAYSCALE);
    if (progressive)
        jpeg_simple_progression(&e->cinfo);
    jpeg_start_compress(&e->cinfo, TRUE);
    while (e->cinfo.next_scanline < e->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image->constScanLine(int(e->cinfo.next_scanline)));
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    jpeg_finish_compress(&e->cinfo);
    return true;
}

}  // namespace

void TJPEGImage::LoadFromFile(const QString& path)
{
    LoadFromData(ReadWholeFile(path));
}

void TJPEGImage::LoadFromData(const QByteArray& data)
{
    warnings_ = 0;
    sourceSize_ = QSize();
    image_ = DecodeJpeg(data, Grayscale, MinimumSize, std::move(image_), warnings_, sourceSize_);
}

QByteArray TJPEGImage::SaveToData() const
{
    if (image_.isNull())
        ThrowJpeg("the picture is empty");
    if (image_.width() > 65500 || image_.height() > 65500)
        ThrowJpeg("the picture is too large for JPEG (more than 65500 pixels a side)");
    const QImage image = ToRgb32(image_);
    Encoder e;
    const int quality = std::clamp(CompressionQuality, 1, 100);
    if (!EncodeCore(&e, &image, quality, Grayscale, ProgressiveEncoding))
        ThrowJpeg(e.err.message);
    return QByteArray(reinterpret_cast<const char*>(e.buffer), qsizetype(e.size));
}

void TJPEGImage::SaveToFile(const QString& path) const
{
    WriteWholeFile(path, SaveToData());
}

void TJPEGImage::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    image_ = ToRgb32(source.ToImage());
}
