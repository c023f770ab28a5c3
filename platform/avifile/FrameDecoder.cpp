// DIB frame decoding: parses the stream format (BITMAPINFOHEADER and colour
// table or channel masks), checks every size against the caps and the sample,
// and writes a bottom-up packed DIB in one of the displayable formats listed
// in FrameDecoder.h.
#include "FrameDecoder.h"

#include "BitFields.h"
#include "DibLayout.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace avifile {
namespace {

constexpr std::size_t kHeaderSize = sizeof(BITMAPINFOHEADER);

struct Source {
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always positive
    bool topDown = false;
    int bitCount = 0;
    DWORD compression = BI_RGB;
    const std::uint8_t* table = nullptr;  // colour-table bytes in the format
    std::size_t tableAvailable = 0;       // entries present in the format
    std::size_t tableUsed = 0;            // entries the header states
    std::uint32_t masks[3] = {};          // red, green, blue (BI_BITFIELDS, 16 bits)
    BitFieldChannel channels[3];          // built from the masks
    LONG xPelsPerMeter = 0;
    LONG yPelsPerMeter = 0;
};

std::uint32_t readU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Reads and checks the stream format. False for anything we do not decode
// or that makes no sense.
bool parseFormat(const std::uint8_t* format, std::size_t formatSize, Source& s)
{
    if (!format || formatSize < kHeaderSize)
        return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format, kHeaderSize);
    if (h.biSize < kHeaderSize || h.biSize > formatSize)
        return false;

    s.width = h.biWidth;
    s.height = h.biHeight;
    s.topDown = s.height < 0;
    if (s.topDown)
        s.height = -s.height;
    if (s.width <= 0 || s.width > kMaxDibDimension || s.height == 0 || s.height > kMaxDibDimension)
        return false;

    s.bitCount = h.biBitCount;
    s.compression = h.biCompression == kFourccDIB ? BI_RGB : h.biCompression;
    s.xPelsPerMeter = h.biXPelsPerMeter;
    s.yPelsPerMeter = h.biYPelsPerMeter;
    switch (s.compression) {
    case BI_RGB:
        if (s.bitCount != 1 && s.bitCount != 4 && s.bitCount != 8 && s.bitCount != 16 &&
            s.bitCount != 24 && s.bitCount != 32)
            return false;
        if (s.bitCount == 16) {
            s.masks[0] = 0x7C00;
            s.masks[1] = 0x03E0;
            s.masks[2] = 0x001F;
        }
        break;
    case BI_RLE8:
    case BI_RLE4:
        // RLE rows are always stored bottom-up.
        if (s.bitCount != (s.compression == BI_RLE8 ? 8 : 4) || s.topDown)
            return false;
        break;
    case BI_BITFIELDS: {
        if (s.bitCount != 16 && s.bitCount != 32)
            return false;
        // The masks follow a 40-byte header; larger headers carry them at
        // the same place inside themselves.
        if (formatSize < kHeaderSize + 12)
            return false;
        for (int i = 0; i < 3; ++i) {
            s.masks[i] = readU32(format + kHeaderSize + 4 * i);
            if (s.bitCount == 16 && s.masks[i] > 0xFFFF)
                return false;
        }
        break;
    }
    default:
        return false;  // a codec: JPEG, PNG or a fourcc we have no decoder for
    }

    if (s.bitCount == 16 || s.compression == BI_BITFIELDS) {
        for (int i = 0; i < 3; ++i) {
            s.channels[i] = BitFieldChannel(s.masks[i]);
            if (!s.channels[i].Contiguous())
                return false;
        }
    }
    if (s.bitCount <= 8) {
        const std::size_t full = std::size_t(1) << s.bitCount;
        s.tableUsed = h.biClrUsed == 0 ? full : std::min<std::size_t>(h.biClrUsed, full);
        s.table = format + h.biSize;
        s.tableAvailable = std::min(s.tableUsed, (formatSize - h.biSize) / sizeof(RGBQUAD));
    }
    return true;
}

int outputBitCount(const Source& s)
{
    if (s.bitCount == 16)
        return 24;
    return s.bitCount;  // RLE8 -> 8, RLE4 -> 4, the rest unchanged
}

struct Output {
    int bitCount = 0;
    std::size_t tableEntries = 0;
    std::size_t stride = 0;
    std::size_t imageBytes = 0;
    std::size_t bitsOffset = 0;
    std::size_t total = 0;
};

bool planOutput(const Source& s, Output& o)
{
    o.bitCount = outputBitCount(s);
    o.tableEntries = o.bitCount <= 8 ? std::size_t(1) << o.bitCount : 0;
    const std::uint64_t image = DibImageBytes(s.width, s.height, o.bitCount);
    if (image == 0)
        return false;
    o.stride = std::size_t(DibStride(s.width, o.bitCount));
    o.imageBytes = std::size_t(image);
    o.bitsOffset = kHeaderSize + o.tableEntries * sizeof(RGBQUAD);
    o.total = o.bitsOffset + o.imageBytes;
    return true;
}

BITMAPINFOHEADER outputHeader(const Source& s, const Output& o)
{
    BITMAPINFOHEADER h{};
    h.biSize = kHeaderSize;
    h.biWidth = LONG(s.width);
    h.biHeight = LONG(s.height);
    h.biPlanes = 1;
    h.biBitCount = WORD(o.bitCount);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(o.imageBytes);
    h.biXPelsPerMeter = s.xPelsPerMeter;
    h.biYPelsPerMeter = s.yPelsPerMeter;
    h.biClrUsed = DWORD(o.tableEntries);
    h.biClrImportant = 0;
    return h;
}

// Whether `frame` already holds a decoded frame of this exact layout, so
// that a delta frame can be drawn over it.
bool holdsSameLayout(const std::vector<std::uint8_t>& frame, const BITMAPINFOHEADER& wanted,
                     const Output& o)
{
    if (frame.size() != o.total)
        return false;
    BITMAPINFOHEADER had;
    std::memcpy(&had, frame.data(), kHeaderSize);
    return had.biSize == wanted.biSize && had.biWidth == wanted.biWidth &&
           had.biHeight == wanted.biHeight && had.biBitCount == wanted.biBitCount &&
           had.biCompression == wanted.biCompression && had.biClrUsed == wanted.biClrUsed;
}

void writeColourTable(const Source& s, const Output& o, std::uint8_t* dst)
{
    // Entries the format does not give stay black; the reserved byte is 0.
    std::memset(dst, 0, o.tableEntries * sizeof(RGBQUAD));
    for (std::size_t i = 0; i < s.tableAvailable; ++i) {
        std::memcpy(dst + 4 * i, s.table + 4 * i, 3);
    }
}

// Expands 16-bit pixels (555 or BI_BITFIELDS) of one row into 24-bit BGR.
void rowFrom16(const Source& s, const std::uint8_t* src, std::uint8_t* dst)
{
    const BitFieldChannel* ch = s.channels;
    for (std::int64_t x = 0; x < s.width; ++x) {
        const std::uint32_t px = std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8;
        dst[0] = ch[2](px);
        dst[1] = ch[1](px);
        dst[2] = ch[0](px);
        src += 2;
        dst += 3;
    }
}

// Converts 32-bit BI_BITFIELDS pixels of one row into blue, green, red, 0.
void rowFrom32Fields(const Source& s, const std::uint8_t* src, std::uint8_t* dst)
{
    const BitFieldChannel* ch = s.channels;
    for (std::int64_t x = 0; x < s.width; ++x) {
        const std::uint32_t px = readU32(src);
        dst[0] = ch[2](px);
        dst[1] = ch[1](px);
        dst[2] = ch[0](px);
        dst[3] = 0;
        src += 4;
        dst += 4;
    }
}

// Whether the sample holds every row that an uncompressed frame needs.
bool holdsAllRows(const Source& s, std::size_t dataSize)
{
    return DibStride(s.width, s.bitCount) * std::uint64_t(s.height) <= dataSize;
}

// Copies or converts the rows of an uncompressed sample (holdsAllRows checked).
void decodeUncompressed(const Source& s, const Output& o, const std::uint8_t* data,
                        std::uint8_t* bits)
{
    const bool fields = s.compression == BI_BITFIELDS;
    const std::size_t rowBytes = std::size_t(DibStride(s.width, s.bitCount));
    const std::size_t pixelBytes = std::size_t(s.width) * std::size_t(o.bitCount) / 8;
    for (std::int64_t row = 0; row < s.height; ++row) {
        // Output row 0 is the bottom row.
        const std::int64_t srcRow = s.topDown ? s.height - 1 - row : row;
        const std::uint8_t* src = data + std::size_t(srcRow) * rowBytes;
        std::uint8_t* dst = bits + std::size_t(row) * o.stride;
        if (s.bitCount == 16) {
            rowFrom16(s, src, dst);
            std::memset(dst + pixelBytes, 0, o.stride - pixelBytes);
        } else if (fields) {
            rowFrom32Fields(s, src, dst);
        } else {
            std::memcpy(dst, src, o.stride);  // same depth, same stride
        }
    }
}

// Draws an RLE8 or RLE4 sample into 8- or 4-bit bottom-up rows that already
// hold the background. Runs that go past the right edge or the last row are
// clipped. False for corrupt data: a command cut short or a delta that
// leaves the frame. Data that ends without an end-of-bitmap code is taken
// as far as it goes.
bool decodeRle(const Source& s, const Output& o, const std::uint8_t* data, std::size_t size,
               std::uint8_t* bits)
{
    const bool four = s.compression == BI_RLE4;
    const std::int64_t width = s.width;
    const std::int64_t height = s.height;
    std::int64_t x = 0;
    std::int64_t y = 0;

    auto put = [&](std::uint8_t value) {
        if (x < width && y < height) {
            std::uint8_t* row = bits + std::size_t(y) * o.stride;
            if (four) {
                std::uint8_t& b = row[x >> 1];
                b = (x & 1) ? std::uint8_t((b & 0xF0) | value)
                            : std::uint8_t((b & 0x0F) | value << 4);
            } else {
                row[x] = value;
            }
        }
        ++x;
    };

    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t count = data[i];
        const std::uint8_t value = data[i + 1];
        i += 2;
        if (count > 0) {
            // Encoded run: `count` pixels of one index (RLE4: two indexes
            // taking turns, high nibble first).
            if (!four && x < width && y < height) {
                const std::int64_t n = std::min<std::int64_t>(count, width - x);
                std::uint8_t* row = bits + std::size_t(y) * o.stride;
                std::memset(row + std::size_t(x), value, std::size_t(n));
                x += count;
            } else if (x < width && y < height) {
                for (int k = 0; k < count; ++k)
                    put((k & 1) ? value & 0x0F : value >> 4);
            } else {
                x += count;
            }
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of bitmap
            return true;
        case 2: {  // delta: move right and up
            if (i + 2 > size)
                return false;
            x += data[i];
            y += data[i + 1];
            i += 2;
            if (x > width || y >= height)
                return false;
            break;
        }
        default: {  // absolute run of `value` indexes, padded to a 16-bit boundary
            const std::size_t bytes = four ? (std::size_t(value) + 1) / 2 : value;
            if (bytes > size - i)
                return false;
            const std::uint8_t* p = data + i;
            for (int k = 0; k < value; ++k) {
                if (four)
                    put((k & 1) ? p[k / 2] & 0x0F : p[k / 2] >> 4);
                else
                    put(p[k]);
            }
            i += std::min(bytes + (bytes & 1), size - i);
            break;
        }
        }
    }
    return true;
}

bool decode(const std::uint8_t* format, std::size_t formatSize, const std::uint8_t* data,
            std::size_t dataSize, std::vector<std::uint8_t>& out, bool overPrevious)
{
    Source s;
    Output o;
    const bool valid = parseFormat(format, formatSize, s) && planOutput(s, o) &&
                       (data || dataSize == 0);
    const bool rle = s.compression == BI_RLE8 || s.compression == BI_RLE4;
    if (!valid || (!rle && !holdsAllRows(s, dataSize))) {
        out.clear();
        return false;
    }
    const BITMAPINFOHEADER header = outputHeader(s, o);
    const bool keepPixels = rle && overPrevious && holdsSameLayout(out, header, o);

    // resize() keeps the buffer when the getter calls us again for a frame
    // of the same size; the pixels are all written below.
    try {
        out.resize(o.total);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    std::memcpy(out.data(), &header, kHeaderSize);
    writeColourTable(s, o, out.data() + kHeaderSize);
    std::uint8_t* bits = out.data() + o.bitsOffset;

    if (!rle) {
        decodeUncompressed(s, o, data, bits);
        return true;
    }
    if (!keepPixels)
        std::memset(bits, 0, o.imageBytes);
    if (!decodeRle(s, o, data, dataSize, bits)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

bool DecodeFrame(const std::uint8_t* format, std::size_t formatSize, const std::uint8_t* data,
                 std::size_t dataSize, std::vector<std::uint8_t>& out)
{
    return decode(format, formatSize, data, dataSize, out, false);
}

bool DecodeFrameOver(const std::uint8_t* format, std::size_t formatSize,
                     const std::uint8_t* data, std::size_t dataSize,
                     std::vector<std::uint8_t>& frame)
{
    return decode(format, formatSize, data, dataSize, frame, true);
}

}  // namespace avifile
