// The BMP codec: a reader for every layout Windows bitmaps are found in,
// checked against the file at every step, and a writer at the bitmap's
// pixel format.
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "BitFields.h"
#include "Graphics.h"
#include "GraphicsPrivate.h"

using namespace graphics_detail;

namespace {

// Raises the one error the reader uses for malformed and unsupported files alike. Being noreturn,
// it lets callers go on without a return value of their own.
[[noreturn]] void Invalid()
{
    throw EInvalidGraphic(QStringLiteral("Image bitmap incorrecte"));
}

// Bounds-checked little-endian reads from the file.
class Bytes {
public:
    // Keeps a pointer into data without copying it, so the array must outlive this object and stay
    // unchanged.
    explicit Bytes(const QByteArray& data)
        : p_(reinterpret_cast<const uchar*>(data.constData())), size_(std::size_t(data.size()))
    {
    }
    std::size_t size() const { return size_; }
    const uchar* at(std::size_t offset, std::size_t count) const
    {
        // Written as a subtraction because offset + count could wrap; the first test keeps size_ -
        // offset from going below 0. With 20 bytes, offset 18 and count 4, only 2 remain and the
        // read is refused.
        if (offset > size_ || count > size_ - offset)
            Invalid();
        return p_ + offset;
    }
    std::uint16_t u16(std::size_t offset) const { return qFromLittleEndian<quint16>(at(offset, 2)); }
    std::uint32_t u32(std::size_t offset) const { return qFromLittleEndian<quint32>(at(offset, 4)); }
    std::int32_t i32(std::size_t offset) const { return qFromLittleEndian<qint32>(at(offset, 4)); }

private:
    const uchar* p_;
    std::size_t size_;
};

constexpr DWORD BI_ALPHABITFIELDS = 6;

// What the different header kinds come down to, so that the decoders need not know which one the
// file had.
struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always positive
    bool topDown = false;
    int bitCount = 0;
    DWORD compression = BI_RGB;
    DWORD clrUsed = 0;
    DWORD sizeImage = 0;
    std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
    bool core = false;                   // 3-byte colour entries
    std::size_t paletteOffset = 0;       // where the colour table starts
};

// Reads any of the accepted headers into one Header and rejects combinations of depth, compression
// and row order that the decoders do not handle. Later code relies on both sides being above 0 and
// fitting an int.
Header ReadHeader(const Bytes& in)
{
    // 18 bytes are the 14-byte file header and the size field that opens the info header.
    if (in.size() < 18 || in.at(0, 2)[0] != 'B' || in.at(0, 2)[1] != 'M')
        Invalid();
    const std::uint32_t headerSize = in.u32(14);
    Header h;
    if (headerSize == 12) {
        // OS/2 1.x / Windows 2.x core header: unsigned 16-bit sides.
        h.width = in.u16(18);
        // Unsigned here, so a core bitmap cannot be top-down.
        h.height = in.u16(20);
        h.bitCount = in.u16(24);
        h.core = true;
        h.paletteOffset = 14 + 12;
    } else if (headerSize >= 16 && headerSize <= 124) {
        // Any length that is not one of the Windows headers is taken as an OS/2 2.x header, which
        // may be cut short but not exceed 64 bytes.
        const bool os2v2 = headerSize != 40 && headerSize != 52 && headerSize != 56 &&
                           headerSize != 108 && headerSize != 124;
        if (os2v2 && headerSize > 64)
            Invalid();
        // Fields the header is too short to carry read as 0.
        uchar info[124] = {};
        // A 16-byte header ends after the bit count, so compression, image size and colour count
        // stay 0: uncompressed pixels with a full colour table.
        std::memcpy(info, in.at(14, headerSize), headerSize);
        const std::int32_t height = qFromLittleEndian<qint32>(info + 8);
        h.width = qFromLittleEndian<qint32>(info + 4);
        // Its magnitude, 2147483648, would not fit the int sides of the image.
        if (height == std::numeric_limits<std::int32_t>::min())
            Invalid();
        h.topDown = height < 0;
        h.height = height < 0 ? -std::int64_t(height) : height;
        h.bitCount = qFromLittleEndian<quint16>(info + 14);
        h.compression = qFromLittleEndian<quint32>(info + 16);
        h.sizeImage = qFromLittleEndian<quint32>(info + 20);
        h.clrUsed = qFromLittleEndian<quint32>(info + 32);
        h.paletteOffset = 14 + headerSize;
        if (os2v2 && h.compression > BI_RLE4)
            Invalid();  // OS/2 Huffman 1D and RLE24 are not supported
        if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
            if (headerSize >= 52) {
                for (int i = 0; i < 3; ++i)
                    h.masks[i] = qFromLittleEndian<quint32>(info + 40 + 4 * i);
            } else {
                // The masks follow a 40-byte header (a fourth one, alpha,
                // for BI_ALPHABITFIELDS); the colour table comes after them.
                for (int i = 0; i < 3; ++i)
                    h.masks[i] = in.u32(h.paletteOffset + 4 * std::size_t(i));
                // For a 40-byte header with three masks, the table offset moves from 54 to 66.
                h.paletteOffset += h.compression == BI_ALPHABITFIELDS ? 16 : 12;
            }
        }
    } else {
        Invalid();
    }
    if (h.width <= 0 || h.height <= 0)
        Invalid();
    switch (h.compression) {
    case BI_RGB:
        if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 &&
            h.bitCount != 24 && h.bitCount != 32)
            Invalid();
        if (h.core && h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 24)
            Invalid();
        break;
    // Run-length codes move upwards from the bottom row, so a top-down height is refused.
    case BI_RLE8:
        if (h.bitCount != 8 || h.topDown)
            Invalid();
        break;
    case BI_RLE4:
        if (h.bitCount != 4 || h.topDown)
            Invalid();
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (h.bitCount != 16 && h.bitCount != 32)
            Invalid();
        break;
    default:
        Invalid();
    }
    // Uncompressed 16- and 32-bit pixels carry no masks in the file. Filling in the fixed layouts,
    // 5-5-5 and 8-8-8, lets DecodeRows treat them like bit-field pixels.
    if (h.compression == BI_RGB && h.bitCount == 16) {
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    } else if (h.compression == BI_RGB && h.bitCount == 32) {
        h.masks[0] = 0xFF0000;
        h.masks[1] = 0x00FF00;
        h.masks[2] = 0x0000FF;
    }
    return h;
}

// The colour table as QRgb values; entries the file does not give are black.
std::array<QRgb, 256> ReadPalette(const Bytes& in, const Header& h, std::size_t limit)
{
    // Always 256 entries, so any index a pixel of up to 8 bits can hold stays inside the array,
    // even beyond the colours the file gives.
    std::array<QRgb, 256> palette;
    palette.fill(qRgb(0, 0, 0));
    if (h.bitCount > 8)
        return palette;
    const std::size_t full = std::size_t(1) << h.bitCount;
    // A count above what the depth can address is cut: 4-bit pixels with clrUsed 256 use 16
    // entries.
    std::size_t count = h.clrUsed == 0 ? full : std::min<std::size_t>(h.clrUsed, full);
    const std::size_t entry = h.core ? 3 : 4;
    // A colour table that runs into the pixels (or past the end of the
    // file) is cut where they begin: writers that count 2^n entries for a
    // shorter table exist.
    if (h.paletteOffset > limit)
        Invalid();
    // With the table at 54, pixels at 566 and 4-byte entries, (566 - 54) / 4 leaves 128 colours of
    // the 256 expected.
    count = std::min(count, (limit - h.paletteOffset) / entry);
    if (count == 0)
        Invalid();
    const uchar* p = in.at(h.paletteOffset, count * entry);
    // Entries are stored blue, green, red; a fourth byte, where there is one, is ignored.
    for (std::size_t i = 0; i < count; ++i)
        palette[i] = qRgb(p[i * entry + 2], p[i * entry + 1], p[i * entry]);
    return palette;
}

// Plays the run-length codes between start and end as pen moves over the image. Each code is two
// bytes: a count above 0 repeats a value, while a count of 0 makes the second byte an escape (end
// of line, end of bitmap, delta) or the length of a literal run.
void DecodeRle(const Bytes& in, std::size_t start, std::size_t end, const Header& h,
               const std::array<QRgb, 256>& palette, QImage& image)
{
    const bool four = h.compression == BI_RLE4;
    const int width = int(h.width);
    const int height = int(h.height);
    // Pixels that a delta jumps over, or that the data ends before reaching, keep this black.
    image.fill(qRgb(0, 0, 0));
    int x = 0;
    int y = 0;  // counted from the bottom
    std::size_t pos = start;
    // Draws one pixel and steps right. x does not wrap at the right edge; it goes back to 0 only
    // with an end-of-line code.
    auto put = [&](int index) {
        if (x < width && y < height)
            reinterpret_cast<QRgb*>(image.scanLine(height - 1 - y))[x] = palette[std::size_t(index)];
        ++x;
    };
    while (y < height) {
        if (pos == end)
            return;  // the data stops between two codes: keep what it drew
        // A single leftover byte is half a code, unlike data that ends exactly between codes.
        if (end - pos < 2)
            Invalid();
        const int count = in.at(pos, 2)[0];
        const int value = in.at(pos, 2)[1];
        pos += 2;
        // For RLE4, count 5 with value 0x3A draws indices 3, 10, 3, 10, 3. What would pass the
        // right edge is dropped.
        if (count > 0) {
            // Encoded run; RLE4 alternates the two nibbles.
            for (int i = 0; i < count && x < width; ++i)
                put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta: move right and up
            if (end - pos < 2)
                Invalid();
            const uchar* d = in.at(pos, 2);
            pos += 2;
            x += d[0];
            y += d[1];
        } else {  // absolute run of `value` pixels, padded to 16 bits
            // Five RLE4 pixels take 3 bytes and are padded to 4; three RLE8 pixels likewise take 3
            // and occupy 4.
            const std::size_t bytes = four ? (std::size_t(value) + 1) / 2 : std::size_t(value);
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (end - pos < bytes)
                Invalid();
            const uchar* p = in.at(pos, bytes);
            for (int i = 0; i < value && x < width; ++i)
                put(four ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i]);
            // Skips the whole run even when the right edge cut the drawing short. The last run may
            // lack its padding byte, hence the min.
            pos += std::min(padded, end - pos);
        }
    }
}

// Unpacks uncompressed rows of any depth into 32-bit pixels. Rows are stride bytes apart in the
// file, padding included.
void DecodeRows(const Bytes& in, std::size_t start, const Header& h,
                const std::array<QRgb, 256>& palette, QImage& image)
{
    const int width = int(h.width);
    const int height = int(h.height);
    const std::size_t stride = DibRowBytes(h.width, h.bitCount);
    // Built once, since each constructor fills a widening table. For paletted and 24-bit images
    // the masks are 0 and the channels go unused.
    const BitFieldChannel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]);
    for (int row = 0; row < height; ++row) {
        const uchar* src = in.at(start + std::size_t(row) * stride, stride);
        // Unless the bitmap is top-down, the first row in the file is the bottom row of the image.
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(h.topDown ? row : height - 1 - row));
        switch (h.bitCount) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right by 5.
            for (int x = 0; x < width; ++x)
                dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            // The even pixel of each pair is the high nibble.
            for (int x = 0; x < width; ++x)
                dst[x] = palette[(x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)];
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                dst[x] = palette[src[x]];
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                const std::uint32_t v = qFromLittleEndian<quint16>(src + 2 * x);
                dst[x] = qRgb(red(v), green(v), blue(v));
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x)
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case 32:
            // The usual masks put each channel in a byte of its own, so the bytes can be taken
            // directly with the same result as the channel objects give.
            if (h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF) {
                for (int x = 0; x < width; ++x)
                    dst[x] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
            } else {
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t v = qFromLittleEndian<quint32>(src + 4 * x);
                    dst[x] = qRgb(red(v), green(v), blue(v));
                }
            }
            break;
        default:
            Invalid();
        }
    }
}

void PutLE16(QByteArray& out, int offset, std::uint16_t v)
{
    qToLittleEndian<quint16>(v, reinterpret_cast<uchar*>(out.data()) + offset);
}
void PutLE32(QByteArray& out, int offset, std::uint32_t v)
{
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar*>(out.data()) + offset);
}

}  // namespace

// Bytes in one row, rounded up to a multiple of 4: 10 pixels of 24 bits are 240 bits, and (240 +
// 31) / 32 = 8 words make 32 bytes. Returns 0 for bad arguments and for a row too long for 32
// bits, so callers must test for 0 where those can occur.
std::uint32_t DibRowBytes(std::int64_t width, int bits)
{
    if (width < 0 || bits <= 0 || bits > 64)
        return 0;
    const std::int64_t bytes = ((width * bits + 31) / 32) * 4;
    if (bytes > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        return 0;
    return std::uint32_t(bytes);
}

// Decodes in a fixed order: header, start of the pixels, colour table, size check, and only then
// the image. The table needs the pixel start as its limit, and the size check needs it to know how
// many bytes remain.
QImage DecodeBmp(const QByteArray& file)
{
    const Bytes in(file);
    const Header h = ReadHeader(in);
    const std::uint32_t offBits = in.u32(10);
    const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
    // Where the pixels start: bfOffBits, or right after the colour table
    // when a writer left it 0.
    std::size_t start = offBits;
    if (offBits == 0) {
        // An 8-bit image with a 40-byte header and clrUsed 16 gets 54 + 16 * 4 = 118 as its start.
        const std::size_t entries =
            h.bitCount <= 8 ? (h.clrUsed ? std::min<std::size_t>(h.clrUsed, 256) : (std::size_t(1) << h.bitCount)) : 0;
        start = h.paletteOffset + entries * (h.core ? 3 : 4);
    }
    // Pixels may not begin inside the header or masks. Passing this also keeps in.size() - start
    // below from wrapping.
    if (start < h.paletteOffset || start > in.size())
        Invalid();
    const std::array<QRgb, 256> palette = ReadPalette(in, h, start);

    // Run-length data has no fixed row size to test, so DecodeRle checks each code as it reads it.
    if (!rle) {
        const std::uint32_t stride = DibRowBytes(h.width, h.bitCount);
        if (stride == 0 || std::uint64_t(stride) * std::uint64_t(h.height) > in.size() - start)
            Invalid();  // truncated (also catches sides no file could hold)
    }
    QImage image = NewRgb32(int(std::min<std::int64_t>(h.width, 0x7FFFFFFF)),
                            int(std::min<std::int64_t>(h.height, 0x7FFFFFFF)));
    if (rle) {
        std::size_t end = in.size();
        // A stated size is believed only if it fits in the rest of the file; otherwise the codes
        // may run to the end of the file.
        if (h.sizeImage != 0 && h.sizeImage <= in.size() - start)
            end = start + h.sizeImage;
        DecodeRle(in, start, end, h, palette, image);
    } else {
        DecodeRows(in, start, h, palette, image);
    }
    return image;
}

// Writes a bottom-up bitmap with a 40-byte header. pf15bit becomes uncompressed 5-5-5 and pf16bit
// becomes 5-6-5 with its masks; a format not listed in the switch is written with 32 bits.
QByteArray EncodeBmp(const QImage& source, TPixelFormat format)
{
    int bits = 32;
    DWORD compression = BI_RGB;
    switch (format) {
    case pf1bit: bits = 1; break;
    case pf4bit: bits = 4; break;
    case pf8bit: bits = 8; break;
    case pf15bit: bits = 16; break;
    case pf16bit: bits = 16; compression = BI_BITFIELDS; break;
    case pf24bit: bits = 24; break;
    default: bits = 32; break;
    }
    const QImage image = ToRgb32(source);
    const int width = image.width();
    const int height = image.height();
    const int colours = bits <= 8 ? FixedPaletteSize(bits) : 0;
    // Either a colour table or three masks follow the header, so for pf16bit the pixels start at
    // 14 + 40 + 12 = 66.
    const int tableBytes = colours * 4 + (compression == BI_BITFIELDS ? 12 : 0);
    const std::uint32_t stride = DibRowBytes(width, bits);
    const std::uint64_t pixelBytes = std::uint64_t(stride) * std::uint64_t(height);
    const std::uint64_t offBits = 14 + 40 + std::uint64_t(tableBytes);
    // Summed in 64 bits so that the total is compared before it is narrowed to the int size of the
    // array.
    if (offBits + pixelBytes > std::uint64_t(std::numeric_limits<int>::max()))
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));

    // Zero-filled, so header fields not written below, row padding and the unused byte of 32-bit
    // pixels are already 0.
    QByteArray out(int(offBits + pixelBytes), '\0');
    // BITMAPFILEHEADER
    out[0] = 'B';
    out[1] = 'M';
    PutLE32(out, 2, std::uint32_t(out.size()));  // bfSize
    PutLE32(out, 10, std::uint32_t(offBits));    // bfOffBits
    // BITMAPINFOHEADER
    PutLE32(out, 14, 40);                          // biSize
    PutLE32(out, 18, std::uint32_t(width));        // biWidth
    PutLE32(out, 22, std::uint32_t(height));       // biHeight (bottom-up)
    PutLE16(out, 26, 1);                           // biPlanes
    PutLE16(out, 28, std::uint16_t(bits));         // biBitCount
    PutLE32(out, 30, compression);                 // biCompression
    PutLE32(out, 34, std::uint32_t(pixelBytes));   // biSizeImage
    PutLE32(out, 46, std::uint32_t(colours));      // biClrUsed
    int pos = 54;
    if (compression == BI_BITFIELDS) {
        // These masks must match the shifts used for 16-bit pixels below. They sit right after the
        // header, where ReadHeader looks for them.
        PutLE32(out, pos, 0xF800);
        PutLE32(out, pos + 4, 0x07E0);
        PutLE32(out, pos + 8, 0x001F);
        pos += 12;
    }
    if (colours > 0) {
        std::memcpy(out.data() + pos, FixedPalette(bits).data(), std::size_t(colours) * 4);
        pos += colours * 4;
    }
    // Scratch space of one byte per pixel, reused for each paletted row.
    std::vector<BYTE> indices(std::size_t(std::max(width, 0)));
    for (int row = 0; row < height; ++row) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(height - 1 - row));
        auto* dst = reinterpret_cast<uchar*>(out.data()) + offBits + std::uint64_t(row) * stride;
        switch (bits) {
        case 1:
        case 4:
        case 8:
            PackRowToPalette(bits, src, width, indices.data(), dst);
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                const QRgb p = src[x];
                // Red 255, green 128, blue 0 packs to 0xFC00 as 5-6-5 (31, 32, 0) and to 0x7E00 as
                // 5-5-5 (31, 16, 0). Low bits are cut off, not rounded.
                const std::uint16_t v =
                    compression == BI_BITFIELDS
                        ? std::uint16_t(((qRed(p) >> 3) << 11) | ((qGreen(p) >> 2) << 5) | (qBlue(p) >> 3))
                        : std::uint16_t(((qRed(p) >> 3) << 10) | ((qGreen(p) >> 3) << 5) | (qBlue(p) >> 3));
                qToLittleEndian<quint16>(v, dst + 2 * x);
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = BYTE(qBlue(src[x]));
                dst[3 * x + 1] = BYTE(qGreen(src[x]));
                dst[3 * x + 2] = BYTE(qRed(src[x]));
            }
            break;
        default:
            // 32 bits: blue, green, red, and 0 in the unused byte, as
            // Windows writes BI_RGB pixels.
            for (int x = 0; x < width; ++x) {
                dst[4 * x] = BYTE(qBlue(src[x]));
                dst[4 * x + 1] = BYTE(qGreen(src[x]));
                dst[4 * x + 2] = BYTE(qRed(src[x]));
            }
            break;
        }
    }
    return out;
}
