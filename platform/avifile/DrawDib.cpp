// DrawDib: draws a device-independent bitmap, scaled, into a Qt paint
// device. Uncompressed 1, 8, 24 and 32-bit DIBs are shown in place through a
// QImage that wraps their rows (no copy); 4-bit rows are widened to 8 bits;
// every other format the frame decoder knows (RLE, 16 bits, bit fields) is
// decoded first. Bottom-up DIBs are drawn through a vertical flip of the
// painter rather than a flipped copy.
//
// The caller must not hold another QPainter open on the device while it
// calls DrawDibDraw (a device takes one painter at a time); a QWidget can
// only be drawn on from its paint event. User-interface thread only.
#include "DrawDib.h"

#include "DibLayout.h"
#include "FrameDecoder.h"

#include <QImage>
#include <QList>
#include <QPainter>

#include <cstring>
#include <vector>

struct DrawDibContext {
    // Scratch buffers kept from draw to draw so that playback does not
    // allocate for every frame.
    std::vector<std::uint8_t> decoded;   // a frame the decoder turned into BI_RGB
    std::vector<std::uint8_t> widened;   // 4-bit rows widened to 8 bits
    QList<QRgb> colours;
};

namespace {

constexpr BOOL kFalse = 0;
constexpr BOOL kTrue = 1;
using avifile::DibImageBytes;
using avifile::DibStride;
using avifile::kFourccDIB;

// A DIB that QImage can wrap as it is: uncompressed at 1, 4, 8, 24 or 32 bits.
bool isDirect(const BITMAPINFOHEADER& h)
{
    const bool plain = h.biCompression == BI_RGB || h.biCompression == kFourccDIB;
    return plain && (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 ||
                     h.biBitCount == 24 || h.biBitCount == 32);
}

// How many colour-table entries follow a header of 1 to 8 bits: biClrUsed,
// 0 meaning all 2^bits.
std::size_t statedColours(const BITMAPINFOHEADER& h)
{
    const std::size_t full = std::size_t(1) << h.biBitCount;
    return h.biClrUsed == 0 ? full : std::min<std::size_t>(h.biClrUsed, full);
}

// The colour table that follows the header, padded with black to the full
// 2^bits entries so that every pixel value has a colour.
void readColours(const BITMAPINFOHEADER& h, const std::uint8_t* table, QList<QRgb>& colours)
{
    const std::size_t full = std::size_t(1) << h.biBitCount;
    const std::size_t given = statedColours(h);
    colours.fill(qRgb(0, 0, 0), qsizetype(full));
    for (std::size_t i = 0; i < given; ++i) {
        const std::uint8_t* q = table + 4 * i;
        colours[qsizetype(i)] = qRgb(q[2], q[1], q[0]);
    }
}

// Decodes a DIB that QImage cannot wrap (RLE, 16 bits, bit fields) into the
// context's buffer; returns the decoded header or null.
const BITMAPINFOHEADER* decodeToPlain(DrawDibContext& ctx, const BITMAPINFOHEADER& h,
                                      const void* header, const void* bits)
{
    std::size_t formatSize = h.biSize;
    std::size_t dataSize = 0;
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
        // An RLE sample's length is known only from biSizeImage.
        if (h.biSizeImage == 0 || h.biBitCount > 8)
            return nullptr;
        formatSize += statedColours(h) * sizeof(RGBQUAD);
        dataSize = h.biSizeImage;
    } else {
        if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER))
            formatSize += 3 * sizeof(DWORD);  // the channel masks follow the header
        const std::int64_t rows = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
        dataSize = std::size_t(DibStride(h.biWidth, h.biBitCount) * std::uint64_t(rows));
    }
    if (!avifile::DecodeFrame(static_cast<const std::uint8_t*>(header), formatSize,
                              static_cast<const std::uint8_t*>(bits), dataSize, ctx.decoded))
        return nullptr;
    return reinterpret_cast<const BITMAPINFOHEADER*>(ctx.decoded.data());
}

}  // namespace

HDRAWDIB DrawDibOpen()
{
    return new DrawDibContext;
}

BOOL DrawDibClose(HDRAWDIB hdd)
{
    if (!hdd)
        return kFalse;
    delete hdd;
    return kTrue;
}

BOOL DrawDibDraw(HDRAWDIB hdd, QPaintDevice* dc, int xDst, int yDst, int dxDst, int dyDst,
                 const BITMAPINFOHEADER* header, const void* bits, int xSrc, int ySrc,
                 int dxSrc, int dySrc, UINT flags)
{
    if (!hdd || !dc || !header || !bits)
        return kFalse;
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096)
        return kFalse;
    const std::int64_t width = h.biWidth;
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    // 4-bit rows are drawn widened to 8 bits: that size must fit too, and
    // is checked before anything is decoded.
    const int drawnBits = h.biBitCount == 4 ? 8 : h.biBitCount;
    if (DibImageBytes(width, height, drawnBits) == 0)
        return kFalse;

    const std::uint8_t* pixels = static_cast<const std::uint8_t*>(bits);
    const std::uint8_t* table = reinterpret_cast<const std::uint8_t*>(header) + h.biSize;
    if (!isDirect(h)) {
        const BITMAPINFOHEADER* plain = decodeToPlain(*hdd, h, header, bits);
        if (!plain)
            return kFalse;
        std::memcpy(&h, plain, sizeof h);
        table = hdd->decoded.data() + h.biSize;
        pixels = table + std::size_t(h.biClrUsed) * sizeof(RGBQUAD);
    }
    const std::uint64_t stride = DibStride(width, h.biBitCount);
    if (DibImageBytes(width, height, h.biBitCount) == 0)
        return kFalse;

    // Nothing to draw is not a failure.
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0)
        return kTrue;

    const int w = int(width);
    const int ht = int(height);
    const bool scaled = dxDst != dxSrc || dyDst != dySrc;

    // A 24-bit picture drawn 1:1 into a 32-bit image (a player's picture
    // during playback) is converted row by row straight into it: Qt would
    // convert the whole frame first and flip a bottom-up one through a
    // transform, three times the work.
    auto* picture = dynamic_cast<QImage*>(dc);
    if (!scaled && h.biBitCount == 24 && picture &&
        (picture->format() == QImage::Format_RGB32 || picture->format() == QImage::Format_ARGB32 ||
         picture->format() == QImage::Format_ARGB32_Premultiplied)) {
        // Destination pixels whose source pixel lies outside the picture
        // are left as they are, as a painter leaves them.
        const QRect area = QRect(xDst, yDst, dxDst, dyDst) & picture->rect() &
                           QRect(xDst - xSrc, yDst - ySrc, w, ht);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const int row = ySrc + (y - yDst);  // counted from the picture's top
            const std::size_t stored = std::size_t(h.biHeight > 0 ? ht - 1 - row : row);
            const std::uint8_t* src =
                pixels + std::size_t(stride) * stored + 3 * std::size_t(xSrc + (area.left() - xDst));
            auto* out = reinterpret_cast<QRgb*>(picture->scanLine(y)) + area.left();
            const int n = area.width();
            int x = 0;
            // Four pixels from three little-endian words: B G R B | G R B G | R B G R.
            for (; x + 4 <= n; x += 4, src += 12) {
                std::uint32_t a, b, c;
                std::memcpy(&a, src, 4);
                std::memcpy(&b, src + 4, 4);
                std::memcpy(&c, src + 8, 4);
                out[x] = 0xFF000000u | (a & 0xFFFFFFu);
                out[x + 1] = 0xFF000000u | (a >> 24) | ((b & 0xFFFFu) << 8);
                out[x + 2] = 0xFF000000u | (b >> 16) | ((c & 0xFFu) << 16);
                out[x + 3] = 0xFF000000u | (c >> 8);
            }
            for (; x < n; ++x, src += 3)
                out[x] = 0xFF000000u | (QRgb(src[2]) << 16) | (QRgb(src[1]) << 8) | src[0];
        }
        return kTrue;
    }

    QImage image;
    switch (h.biBitCount) {
    case 1:
        image = QImage(pixels, w, ht, qsizetype(stride), QImage::Format_Mono);
        break;
    case 4: {
        const std::size_t wideStride = (std::size_t(w) + 3) / 4 * 4;
        hdd->widened.resize(wideStride * std::size_t(ht));
        for (int y = 0; y < ht; ++y) {
            const std::uint8_t* src = pixels + std::size_t(y) * stride;
            std::uint8_t* dst = hdd->widened.data() + std::size_t(y) * wideStride;
            for (int x = 0; x < w; ++x)
                dst[x] = (x & 1) ? src[x / 2] & 0x0F : src[x / 2] >> 4;
        }
        image = QImage(hdd->widened.data(), w, ht, qsizetype(wideStride), QImage::Format_Indexed8);
        break;
    }
    case 8:
        image = QImage(pixels, w, ht, qsizetype(stride), QImage::Format_Indexed8);
        break;
    case 24:
        image = QImage(pixels, w, ht, qsizetype(stride), QImage::Format_BGR888);
        break;
    case 32:
        // Blue, green, red and a byte that DIBs do not use as alpha: RGB32
        // ignores it.
        image = QImage(pixels, w, ht, qsizetype(stride), QImage::Format_RGB32);
        break;
    default:
        return kFalse;
    }
    if (h.biBitCount <= 8) {
        readColours(h, table, hdd->colours);
        image.setColorTable(hdd->colours);
    }

    QPainter painter(dc);
    if (!painter.isActive())
        return kFalse;
    // Halftone smooths a scaled picture; at 1:1 the pixels are copied as
    // they are (the vertical flip of a bottom-up DIB would otherwise be
    // filtered too and shift colours by a step).
    painter.setRenderHint(QPainter::SmoothPixmapTransform, (flags & DDF_HALFTONE) != 0 && scaled);

    // Source coordinates count from the top-left corner of the picture. A
    // bottom-up DIB holds its bottom row first, so its rows are drawn
    // through a painter flipped inside the destination rectangle.
    const bool bottomUp = h.biHeight > 0;
    const QRectF target(xDst, yDst, dxDst, dyDst);
    const double sourceTop = bottomUp ? double(ht) - ySrc - dySrc : ySrc;
    const QRectF source(xSrc, sourceTop, dxSrc, dySrc);
    if (bottomUp) {
        painter.translate(0, 2.0 * yDst + dyDst);
        painter.scale(1, -1);
    }
    painter.drawImage(target, image, source);
    return kTrue;
}
