// One colour channel of a bit-field pixel (BI_BITFIELDS masks, or the fixed
// 5-5-5 layout of 16-bit bitmaps): where its bits sit and how its value
// widens to 8 bits. Shared by every reader of such pixels: the BMP reader,
// the movie frame decoder and the DIB conversion.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

class BitFieldChannel {
public:
    // The channel of the lowest run of set bits of mask; a zero mask gives
    // a channel that always reads 0.
    explicit BitFieldChannel(std::uint32_t mask = 0)
    {
        if (mask == 0)
            return;
        shift_ = std::countr_zero(mask);
        const std::uint32_t run = mask >> shift_;
        const int width = std::countr_one(run);
        contiguous_ = width == 32 || (run >> width) == 0;
        valueMask_ = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        drop_ = width > 8 ? width - 8 : 0;
        // Values of fewer than 8 bits repeat their bits downwards (5 bits
        // abcde give abcdeabc), so that 0 stays 0 and all ones become 255;
        // wider values keep their top 8 bits.
        const int bits = width - drop_;
        for (std::uint32_t v = 0; v < (1u << bits); ++v) {
            std::uint32_t out = 0;
            for (int pos = 8 - bits; pos > -bits; pos -= bits)
                out |= pos >= 0 ? v << pos : v >> -pos;
            widen_[v] = std::uint8_t(out);
        }
    }

    // Whether the mask's set bits are one run (what a valid mask has).
    bool Contiguous() const { return contiguous_; }

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        return widen_[((pixel >> shift_) & valueMask_) >> drop_];
    }

private:
    int shift_ = 0;
    int drop_ = 0;  // low bits dropped from a channel wider than 8 bits
    std::uint32_t valueMask_ = 0;
    bool contiguous_ = true;
    std::array<std::uint8_t, 256> widen_{};
};
