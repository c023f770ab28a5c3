// Converts the frame getter's packed DIBs to 24 or 32 bits on request.
#include "DibConvert.h"

#include "BitFields.h"
#include "DibLayout.h"

#include <cstring>

namespace avifile {

// Validates the header and all sizes before touching `out`, so a rejected DIB returns false and
// leaves `out` as it was. An accepted one gets a new 40-byte header without a colour table, then
// each pixel is reduced to blue, green and red bytes through the palette, the 5-5-5 masks or a
// plain copy.
bool ConvertDib(const std::uint8_t* dib, std::size_t size, WORD bits, std::vector<std::uint8_t>& out)
{
    if (!dib || size < sizeof(BITMAPINFOHEADER) || (bits != 24 && bits != 32))
        return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    const std::int64_t w = h.biWidth;
    // Widened before negating, since the lowest 32-bit height has no positive 32-bit counterpart.
    const std::int64_t hgt = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    const WORD inBits = h.biBitCount;
    if (h.biSize < sizeof h || h.biSize > size || h.biCompression != BI_RGB)
        return false;
    if (inBits != 1 && inBits != 4 && inBits != 8 && inBits != 16 && inBits != 24 && inBits != 32)
        return false;
    // Held in 64 bits so that 4 * colours cannot wrap for a huge biClrUsed. Above 8 bits a stated
    // table is still skipped to reach the pixels.
    std::uint64_t colours = h.biClrUsed;
    if (colours == 0 && inBits <= 8)
        colours = 1u << inBits;
    const std::uint64_t palette = std::uint64_t(h.biSize);
    const std::uint64_t bitsAt = palette + 4 * colours;
    // Both the frame and its conversion stay within the limits: a small
    // frame at 4 bits is six times larger at 24.
    const std::uint64_t inBytes = DibImageBytes(w, hgt, inBits);
    const std::uint64_t outBytes = DibImageBytes(w, hgt, bits);
    // bitsAt > size is tested before size - bitsAt, which would otherwise wrap.
    if (colours > 256 || bitsAt > size || inBytes == 0 || outBytes == 0 || inBytes > size - bitsAt)
        return false;
    const std::uint64_t inStride = DibStride(w, inBits);
    const std::uint64_t outStride = DibStride(w, bits);

    // `dib` must not point into `out`, which is overwritten here before the pixels are read. The
    // zero fill supplies the row padding and the fourth byte at 32 bits, which the loop never
    // writes.
    out.assign(sizeof h + std::size_t(outBytes), 0);
    BITMAPINFOHEADER o{};
    o.biSize = sizeof o;
    o.biWidth = LONG(w);
    o.biHeight = LONG(hgt);
    o.biPlanes = 1;
    o.biBitCount = bits;
    o.biCompression = BI_RGB;
    o.biSizeImage = DWORD(outBytes);
    std::memcpy(out.data(), &o, sizeof o);

    const std::uint8_t* pal = dib + palette;
    // 16-bit DIBs here are 5-5-5.
    const BitFieldChannel red(0x7C00), green(0x03E0), blue(0x001F);
    const std::size_t outPixel = bits / 8;
    for (std::int64_t y = 0; y < hgt; ++y) {
        // Output rows are bottom-up; a top-down input is flipped.
        const std::int64_t inRow = h.biHeight < 0 ? hgt - 1 - y : y;
        const std::uint8_t* src = dib + bitsAt + std::size_t(inStride) * std::size_t(inRow);
        std::uint8_t* dst = out.data() + sizeof o + std::size_t(outStride) * std::size_t(y);
        for (std::int64_t x = 0; x < w; ++x, dst += outPixel) {
            std::uint8_t b = 0, g = 0, r = 0;
            if (inBits <= 8) {
                const std::size_t bitPos = std::size_t(x) * inBits;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 gives bitPos 12,
                // so byte 1 with shift 0, the low nibble.
                const unsigned shift = 8 - inBits - unsigned(bitPos % 8);
                const unsigned index = (src[bitPos / 8] >> shift) & ((1u << inBits) - 1);
                // An index past a short colour table stays black.
                if (index < colours) {
                    b = pal[4 * index];
                    g = pal[4 * index + 1];
                    r = pal[4 * index + 2];
                }
            } else if (inBits == 16) {
                const unsigned v = unsigned(src[2 * x]) | (unsigned(src[2 * x + 1]) << 8);
                r = red(v);
                g = green(v);
                b = blue(v);
            } else {
                const std::uint8_t* p = src + std::size_t(x) * (inBits / 8);
                b = p[0];
                g = p[1];
                r = p[2];
            }
            dst[0] = b;
            dst[1] = g;
            dst[2] = r;
        }
    }
    return true;
}

}  // namespace avifile
