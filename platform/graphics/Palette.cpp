// The fixed colour tables of 1-, 4- and 8-bit frames and the exact
// nearest-colour lookup behind them.
//
// Every colour maps to the entry at the smallest squared RGB distance (the
// lowest index on a tie). The 1- and 8-bit tables have a shape that gives
// the answer in a few small-table reads (see OneBitNearest and
// EightBitNearest). The 16 VGA colours have none: their answers for all
// 2^24 colours are kept in a table that fills itself in cells of 8 x 8 x 8
// colours on first use. A cell first narrows the palette to the entries
// that can be nearest anywhere in it (by box distances), then picks exactly
// among those; a frame touches few cells, so after the first frames the
// conversion is one table read per pixel.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Graphics.h"
#include "GraphicsPrivate.h"

namespace {

constexpr RGBQUAD Entry(int r, int g, int b)
{
    return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0};
}

std::array<RGBQUAD, 256> MakePalette(int bits)
{
    std::array<RGBQUAD, 256> p{};
    switch (bits) {
    case 1:
        p[0] = Entry(0, 0, 0);
        p[1] = Entry(255, 255, 255);
        break;
    case 4: {
        static constexpr int vga[16][3] = {
            {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
        };
        for (int i = 0; i < 16; ++i)
            p[std::size_t(i)] = Entry(vga[i][0], vga[i][1], vga[i][2]);
        break;
    }
    case 8: {
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p[std::size_t(36 * r + 6 * g + b)] = Entry(51 * r, 51 * g, 51 * b);
        int i = 216;
        for (int k = 0; k < 5; ++k) {
            for (int j = 1; j <= 8; ++j) {
                // round(51 j / 9), exact in integers
                const int v = 51 * k + (51 * j * 2 + 9) / 18;
                p[std::size_t(i++)] = Entry(v, v, v);
            }
        }
        break;
    }
    default:
        break;
    }
    return p;
}

int PaletteIndexForBits(int bits)
{
    switch (bits) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    default: return -1;
    }
}

// The lazily filled answers for one palette. Each cell of 8 x 8 x 8
// colours holds either its one answer (most cells lie wholly inside one
// entry's region) or, for cells on a boundary, a block of 512 answers.
class NearestTable {
public:
    explicit NearestTable(int bits)
        : palette_(FixedPalette(bits)), size_(FixedPaletteSize(bits)), blocks_(32768)
    {
        for (auto& cell : cells_)
            cell.store(kUnfilled, std::memory_order_relaxed);
    }

    // Any thread. rgb is 0x00RRGGBB.
    BYTE Lookup(std::uint32_t rgb)
    {
        const std::uint32_t cell = ((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x3E0) | ((rgb >> 3) & 0x1F);
        std::uint16_t answer = cells_[cell].load(std::memory_order_acquire);
        if (answer == kUnfilled)
            answer = FillCell(cell);
        if (answer != kMixed)
            return BYTE(answer);
        return (*blocks_[cell])[((rgb >> 10) & 0x1C0) | ((rgb >> 5) & 0x38) | (rgb & 7)];
    }

private:
    static constexpr std::uint16_t kUnfilled = 0x100;
    static constexpr std::uint16_t kMixed = 0x101;

    static int Sq(int v) { return v * v; }

    // Squared distance from a channel value to the interval [lo, hi].
    static int GapSq(int v, int lo, int hi)
    {
        if (v < lo)
            return Sq(lo - v);
        if (v > hi)
            return Sq(v - hi);
        return 0;
    }

    std::uint16_t FillCell(std::uint32_t cell)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint16_t done = cells_[cell].load(std::memory_order_relaxed);
        if (done != kUnfilled)
            return done;
        const int r0 = int((cell >> 10) & 31) * 8;
        const int g0 = int((cell >> 5) & 31) * 8;
        const int b0 = int(cell & 31) * 8;
        // An entry can be nearest somewhere in the cell only if its least
        // distance to the cell is no more than the smallest greatest
        // distance of any entry.
        int bestMax = 1 << 30;
        for (int i = 0; i < size_; ++i) {
            const RGBQUAD& e = palette_[std::size_t(i)];
            const int far = std::max(Sq(e.rgbRed - r0), Sq(e.rgbRed - (r0 + 7))) +
                            std::max(Sq(e.rgbGreen - g0), Sq(e.rgbGreen - (g0 + 7))) +
                            std::max(Sq(e.rgbBlue - b0), Sq(e.rgbBlue - (b0 + 7)));
            bestMax = std::min(bestMax, far);
        }
        std::array<int, 256> candidates{};
        int count = 0;
        for (int i = 0; i < size_; ++i) {
            const RGBQUAD& e = palette_[std::size_t(i)];
            const int near = GapSq(e.rgbRed, r0, r0 + 7) + GapSq(e.rgbGreen, g0, g0 + 7) +
                             GapSq(e.rgbBlue, b0, b0 + 7);
            if (near <= bestMax)
                candidates[std::size_t(count++)] = i;  // kept in index order
        }
        std::uint16_t answer = kMixed;
        if (count == 1) {
            answer = std::uint16_t(candidates[0]);
        } else {
            auto block = std::make_unique<std::array<BYTE, 512>>();
            bool uniform = true;
            for (int r = 0; r < 8; ++r) {
                for (int g = 0; g < 8; ++g) {
                    for (int b = 0; b < 8; ++b) {
                        int best = candidates[0];
                        int bestDist = 1 << 30;
                        for (int c = 0; c < count; ++c) {
                            const RGBQUAD& e = palette_[std::size_t(candidates[std::size_t(c)])];
                            const int d = Sq(e.rgbRed - (r0 + r)) + Sq(e.rgbGreen - (g0 + g)) +
                                          Sq(e.rgbBlue - (b0 + b));
                            if (d < bestDist) {
                                bestDist = d;
                                best = candidates[std::size_t(c)];
                            }
                        }
                        const std::size_t slot = std::size_t((r << 6) | (g << 3) | b);
                        (*block)[slot] = BYTE(best);
                        uniform = uniform && (*block)[slot] == (*block)[0];
                    }
                }
            }
            if (uniform)
                answer = (*block)[0];
            else
                blocks_[cell] = std::move(block);
        }
        cells_[cell].store(answer, std::memory_order_release);
        return answer;
    }

    const std::array<RGBQUAD, 256>& palette_;
    const int size_;
    std::array<std::atomic<std::uint16_t>, 32768> cells_;
    std::vector<std::unique_ptr<std::array<BYTE, 512>>> blocks_;
    std::mutex mutex_;
};

// The 8-bit table answered without a search. The nearest cube entry is
// the nearest level per channel (levels are 51 apart, an odd step, so there
// is never a tie). Among the greys (the cube's six and the ramp's forty)
// the distance to grey v is r^2 + g^2 + b^2 + 3v^2 - 2v(r + g + b): which
// grey wins depends only on the sum r + g + b, so a table over the sum
// holds the winner. The nearer of the two wins, the lower index on a tie.
class EightBitNearest {
public:
    EightBitNearest()
    {
        const auto& palette = FixedPalette(8);
        for (int v = 0; v < 256; ++v) {
            const int level = (v + 25) / 51;
            level_[std::size_t(v)] = std::uint8_t(level);
            error_[std::size_t(v)] = (v - 51 * level) * (v - 51 * level);
        }
        for (int sum = 0; sum <= 765; ++sum) {
            int best = -1;
            int bestValue = 0;
            for (int i = 0; i < 256; ++i) {
                const RGBQUAD& e = palette[std::size_t(i)];
                if (e.rgbRed != e.rgbGreen || e.rgbRed != e.rgbBlue)
                    continue;
                const int v = e.rgbRed;
                const int value = 3 * v * v - 2 * v * sum;
                if (best < 0 || value < bestValue) {
                    best = i;
                    bestValue = value;
                }
            }
            greyIndex_[std::size_t(sum)] = std::uint8_t(best);
            greyPart_[std::size_t(sum)] = bestValue;
        }
    }

    BYTE Nearest(int r, int g, int b) const
    {
        const int cube = 36 * level_[std::size_t(r)] + 6 * level_[std::size_t(g)] +
                         level_[std::size_t(b)];
        const int cubeDistance = error_[std::size_t(r)] + error_[std::size_t(g)] + error_[std::size_t(b)];
        const int sum = r + g + b;
        const int greyDistance = r * r + g * g + b * b + greyPart_[std::size_t(sum)];
        const int grey = greyIndex_[std::size_t(sum)];
        if (greyDistance < cubeDistance || (greyDistance == cubeDistance && grey < cube))
            return BYTE(grey);
        return BYTE(cube);
    }

private:
    std::array<std::uint8_t, 256> level_{};
    std::array<int, 256> error_{};
    std::array<std::uint8_t, 766> greyIndex_{};
    std::array<int, 766> greyPart_{};
};

const EightBitNearest& EightBit()
{
    static const EightBitNearest table;
    return table;
}

// Black or white: white is nearer exactly when r + g + b > 382.5.
inline BYTE OneBitNearest(int r, int g, int b) { return r + g + b >= 383 ? 1 : 0; }

NearestTable& TableFor(int slot)
{
    static std::once_flag once[3];
    static std::unique_ptr<NearestTable> tables[3];
    static constexpr int bits[3] = {1, 4, 8};
    std::call_once(once[slot], [slot] { tables[slot] = std::make_unique<NearestTable>(bits[slot]); });
    return *tables[slot];
}

}  // namespace

const std::array<RGBQUAD, 256>& FixedPalette(int bits)
{
    static const std::array<RGBQUAD, 256> palettes[3] = {MakePalette(1), MakePalette(4),
                                                         MakePalette(8)};
    static const std::array<RGBQUAD, 256> none{};
    const int slot = PaletteIndexForBits(bits);
    return slot < 0 ? none : palettes[slot];
}

int FixedPaletteSize(int bits)
{
    switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

int NearestPaletteIndex(int bits, int r, int g, int b)
{
    const int slot = PaletteIndexForBits(bits);
    if (slot < 0)
        return 0;
    r &= 0xFF;
    g &= 0xFF;
    b &= 0xFF;
    if (bits == 1)
        return OneBitNearest(r, g, b);
    if (bits == 8)
        return EightBit().Nearest(r, g, b);
    const std::uint32_t rgb = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
    return TableFor(slot).Lookup(rgb);
}

namespace graphics_detail {

// Maps a row of Format_RGB32 pixels to palette indices.
void MapRowToPalette(int bits, const QRgb* pixels, int count, BYTE* indices)
{
    if (bits == 1) {
        for (int i = 0; i < count; ++i)
            indices[i] = OneBitNearest(qRed(pixels[i]), qGreen(pixels[i]), qBlue(pixels[i]));
        return;
    }
    if (bits == 8) {
        const EightBitNearest& table = EightBit();
        for (int i = 0; i < count; ++i)
            indices[i] = table.Nearest(qRed(pixels[i]), qGreen(pixels[i]), qBlue(pixels[i]));
        return;
    }
    NearestTable& table = TableFor(PaletteIndexForBits(bits));
    // Pictures have runs of one colour: look each run up once.
    std::uint32_t last = 0xFFFFFFFF;
    BYTE index = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t rgb = pixels[i] & 0xFFFFFF;
        if (rgb != last) {
            index = table.Lookup(rgb);
            last = rgb;
        }
        indices[i] = index;
    }
}

void PackRowToPalette(int bits, const QRgb* pixels, int count, BYTE* scratch, BYTE* dst)
{
    if (bits == 8) {
        MapRowToPalette(8, pixels, count, dst);
        return;
    }
    MapRowToPalette(bits, pixels, count, scratch);
    if (bits == 4) {
        for (int x = 0; x < count; ++x)
            dst[x >> 1] |= BYTE(scratch[x] << ((x & 1) ? 0 : 4));
    } else {
        for (int x = 0; x < count; ++x)
            dst[x >> 3] |= BYTE(scratch[x] << (7 - (x & 7)));
    }
}

}  // namespace graphics_detail

const std::array<RGBQUAD, 216>& GifPalette()
{
    static const std::array<RGBQUAD, 216> palette = [] {
        std::array<RGBQUAD, 216> p{};
        const auto& full = FixedPalette(8);
        std::copy(full.begin(), full.begin() + 216, p.begin());
        return p;
    }();
    return palette;
}
