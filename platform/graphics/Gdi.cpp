// The GDI calls the movie writer converts frames with: the object query,
// memory device contexts and the DIB copy at 1, 4, 8, 24 or 32 bits.
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "Graphics.h"
#include "GraphicsPrivate.h"

using namespace graphics_detail;

// Answers queries about bitmaps, hands out device context handles and copies a bitmap's rows out
// in DIB layout. The contexts hold no drawing state: CreateCompatibleDC records each one in a set
// guarded by a mutex, DeleteDC frees a handle only while that set holds it, and GetDIBits ignores
// the context it is given. GetDIBits can be called in two steps, first with null bits to check the
// header and fill biSizeImage, then with a buffer that takes the rows.
struct GraphicsDeviceContext {
    int unused = 0;
};

namespace {

// Counts storage bits, not colour bits: pf15bit fills a 16-bit word. pfDevice has no case of its
// own and so counts as 32.
int BitsOfFormat(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
    }
}

std::mutex g_dcMutex;
// The set is built on the first call, so it does not depend on the order in which globals are
// initialised. Hold g_dcMutex while using the returned reference.
std::set<HDC>& LiveDcs()
{
    static std::set<HDC> live;
    return live;
}

}  // namespace

// Returns the bytes written, or the bytes needed when buffer is null. A buffer that holds a BITMAP
// but not a DIBSECTION gets just the BITMAP part.
int GetObject(HBITMAP h, int bufferSize, void* buffer)
{
    if (!h || h->Image().isNull())
        return 0;
    const bool dibSection = h->PixelFormat() != pfDevice;
    const int full = dibSection ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP));
    if (!buffer)
        return full;
    if (bufferSize < int(sizeof(BITMAP)))
        return 0;
    const int bits = BitsOfFormat(h->PixelFormat());
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = h->Width();
    bm.bmHeight = h->Height();
    // GDI rounds device bitmap rows to 16 bits, DIB section rows to 32.
    const std::int64_t rowBits = std::int64_t(h->Width()) * bits;
    bm.bmWidthBytes = dibSection ? LONG(DibRowBytes(h->Width(), bits))
                                 : LONG(((rowBits + 15) / 16) * 2);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = WORD(bits);
    bm.bmBits = 0;
    if (!dibSection || bufferSize < int(sizeof(DIBSECTION))) {
        std::memcpy(buffer, &bm, sizeof bm);
        return int(sizeof(BITMAP));
    }
    DIBSECTION ds{};
    ds.dsBm = bm;
    ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
    ds.dsBmih.biWidth = h->Width();
    ds.dsBmih.biHeight = h->Height();
    ds.dsBmih.biPlanes = 1;
    ds.dsBmih.biBitCount = WORD(bits);
    // At 16 bits, BI_RGB means 5-5-5. A 5-6-5 bitmap must therefore say BI_BITFIELDS and give its
    // masks below.
    ds.dsBmih.biCompression = h->PixelFormat() == pf16bit ? BI_BITFIELDS : BI_RGB;
    ds.dsBmih.biSizeImage = DibRowBytes(h->Width(), bits) * DWORD(h->Height());
    if (h->PixelFormat() == pf16bit) {
        ds.dsBitfields[0] = 0xF800;
        ds.dsBitfields[1] = 0x07E0;
        ds.dsBitfields[2] = 0x001F;
    } else if (h->PixelFormat() == pf15bit) {
        ds.dsBitfields[0] = 0x7C00;
        ds.dsBitfields[1] = 0x03E0;
        ds.dsBitfields[2] = 0x001F;
    }
    std::memcpy(buffer, &ds, sizeof ds);
    return int(sizeof(DIBSECTION));
}

HDC CreateCompatibleDC(HDC)
{
    auto* dc = new GraphicsDeviceContext;
    std::lock_guard<std::mutex> lock(g_dcMutex);
    LiveDcs().insert(dc);
    return dc;
}

BOOL DeleteDC(HDC dc)
{
    {
        std::lock_guard<std::mutex> lock(g_dcMutex);
        // The handle is looked up before it is touched, so an unknown or already deleted one
        // returns 0 and is not freed twice.
        if (!dc || LiveDcs().erase(dc) == 0)
            return 0;
    }
    delete dc;
    return 1;
}

namespace {

// One row of 0xAARRGGBB pixels as blue, green, red bytes. Four pixels at a
// time become three little-endian words: this runs once per pixel of every
// frame of a 24-bit movie.
void RowToBgr24(const QRgb* src, int width, uchar* dst)
{
    int x = 0;
    for (; x + 4 <= width; x += 4, dst += 12) {
        const quint32 p0 = src[x], p1 = src[x + 1], p2 = src[x + 2], p3 = src[x + 3];
        // The first word holds p0 and the blue of p1. With p0 = 0xFF030201 and p1 = 0xFF060504 it
        // is 0x04030201, stored as bytes 01 02 03 04; the shift by 24 pushes the rest of p1 out.
        qToLittleEndian<quint32>((p0 & 0xFFFFFF) | (p1 << 24), dst);
        qToLittleEndian<quint32>(((p1 >> 8) & 0xFFFF) | (p2 << 16), dst + 4);
        qToLittleEndian<quint32>(((p2 >> 16) & 0xFF) | (p3 << 8), dst + 8);
    }
    // The last zero to three pixels go byte by byte, because a whole word could run past width *
    // 3.
    for (; x < width; ++x, dst += 3) {
        const QRgb p = src[x];
        dst[0] = BYTE(p);
        dst[1] = BYTE(p >> 8);
        dst[2] = BYTE(p >> 16);
    }
}

}  // namespace

int GetDIBits(HDC, HBITMAP h, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info,
              UINT)
{
    if (!h || !info || h->Image().isNull())
        return 0;
    BITMAPINFOHEADER& header = info->bmiHeader;
    const int depth = header.biBitCount;
    if (header.biSize != sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 ||
        header.biCompression != BI_RGB ||
        (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32))
        return 0;
    const QImage image = ToRgb32(h->Image());
    const int width = image.width();
    const int height = image.height();
    // A negative height means top-down rows. It is widened before the sign change, as negating the
    // smallest 32-bit value would overflow.
    if (header.biWidth != width || header.biHeight == 0 ||
        (header.biHeight > 0 ? header.biHeight : -std::int64_t(header.biHeight)) != height)
        return 0;
    const bool bottomUp = header.biHeight > 0;
    const std::uint32_t stride = DibRowBytes(width, depth);
    const std::uint64_t imageBytes = std::uint64_t(stride) * std::uint64_t(height);
    if (stride == 0 || imageBytes > 0xFFFFFFFFu)
        return 0;
    // This is the size of the whole image, even when the caller asks for fewer rows.
    header.biSizeImage = DWORD(imageBytes);
    if (!bits)
        return height;
    // Also keeps the subtraction below from wrapping around.
    if (startScan >= UINT(height))
        return 0;
    const UINT rows = std::min<UINT>(scanLines, UINT(height) - startScan);
    if (depth <= 8) {
        const int colours = FixedPaletteSize(depth);
        // Writes the colour table into the caller's info, which must have room for it after the
        // header.
        std::memcpy(info->bmiColors, FixedPalette(depth).data(), std::size_t(colours) * 4);
        header.biClrUsed = 0;
        header.biClrImportant = 0;
    }
    auto* out = static_cast<uchar*>(bits);
    std::vector<BYTE> indices(depth <= 8 ? std::size_t(width) : 0);
    for (UINT i = 0; i < rows; ++i) {
        const UINT dibRow = startScan + i;
        // At height 10, bottom-up, startScan 2 reads y = 10 - 1 - 2 = 7. That row goes to the
        // start of the buffer, since dst counts from the first requested row.
        const int y = bottomUp ? height - 1 - int(dibRow) : int(dibRow);
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* dst = out + std::size_t(i) * stride;
        switch (depth) {
        case 24:
            RowToBgr24(src, width, dst);
            std::memset(dst + std::size_t(width) * 3, 0, stride - std::size_t(width) * 3);
            break;
        case 32:
            for (int x = 0; x < width; ++x)
                qToLittleEndian<quint32>(src[x] & 0xFFFFFF, dst + 4 * x);
            break;
        case 8:
            MapRowToPalette(8, src, width, dst);
            std::memset(dst + width, 0, stride - std::size_t(width));
            break;
        default: {
            // Clears the padding along with the pixels, so bytes the packer does not write come
            // out as 0.
            std::memset(dst, 0, stride);
            PackRowToPalette(depth, src, width, indices.data(), dst);
            break;
        }
        }
    }
    return int(rows);
}
