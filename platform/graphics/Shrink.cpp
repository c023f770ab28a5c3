// Shrinking an opaque picture by area averaging: each output pixel is the
// mean of the part of the picture it covers, each source pixel weighted by
// how much of it lies inside. This is what Qt's smooth scaling does when it
// shrinks, done in two separable passes on one thread: the movie writer
// shrinks a large photo for every picture of a slideshow while its decode
// and encoder threads keep the other cores busy.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "GraphicsPrivate.h"

namespace {

// The weights of a span sum to 1 << kWeightBits.
constexpr int kWeightBits = 12;
constexpr std::uint32_t kWeightOne = 1u << kWeightBits;

// The source pixels one output pixel covers along one side: first index
// and, from there, the part of each that lies inside the output pixel
// over the output pixel's size, in units of 1 / kWeightOne.
struct Span {
    int first = 0;
    int count = 0;
    std::size_t weights = 0;  // index into Spans::weights
};

struct Spans {
    std::vector<Span> spans;
    std::vector<std::uint16_t> weights;
};

// Output pixel i of `to` covers [i * from, (i + 1) * from) in units of
// 1/to source pixel; source pixel j covers [j * to, (j + 1) * to). The
// rounding error of a span's weights goes to its largest, so that each
// span sums to exactly kWeightOne.
Spans MakeSpans(int from, int to)
{
    Spans s;
    s.spans.resize(std::size_t(to));
    s.weights.reserve(std::size_t(to) * (std::size_t(from) / std::size_t(to) + 2));
    for (int i = 0; i < to; ++i) {
        const std::int64_t begin = std::int64_t(i) * from;
        const std::int64_t end = begin + from;
        Span& span = s.spans[std::size_t(i)];
        span.first = int(begin / to);
        span.weights = s.weights.size();
        std::uint32_t sum = 0;
        std::size_t largest = span.weights;
        for (std::int64_t j = span.first; j * to < end; ++j) {
            const std::int64_t overlap = std::min(end, (j + 1) * to) - std::max(begin, j * to);
            const auto w = std::uint16_t((overlap * kWeightOne + from / 2) / from);
            if (largest == s.weights.size() || w > s.weights[largest])
                largest = s.weights.size();
            s.weights.push_back(w);
            sum += w;
        }
        span.count = int(s.weights.size() - span.weights);
        s.weights[largest] = std::uint16_t(s.weights[largest] + kWeightOne - sum);
    }
    return s;
}

}  // namespace

namespace graphics_detail {

QImage ShrinkRgb32(const QImage& source, int width, int height)
{
    const int sw = source.width();
    const int sh = source.height();
    QImage out = NewRgb32(width, height);
    const Spans across = MakeSpans(sw, width);
    const Spans down = MakeSpans(sh, height);
    // The rows covering one output row are summed by their weights (at
    // most 255 << kWeightBits per channel), kept with 8 fractional bits in
    // 16, then the pixels covering each output pixel are summed by theirs
    // (below 2^28). The buffers stay small: the writer shrinks while its
    // decode and encoder threads share the caches.
    const std::size_t bytes = std::size_t(sw) * 4;
    std::vector<std::uint32_t> sums(bytes);
    std::vector<std::uint16_t> row(bytes);
    for (int y = 0; y < height; ++y) {
        const Span& v = down.spans[std::size_t(y)];
        std::uint32_t* acc = sums.data();
        std::fill_n(acc, bytes, 0u);
        for (int k = 0; k < v.count; ++k) {
            const std::uint16_t w = down.weights[v.weights + std::size_t(k)];
            const uchar* src = source.constScanLine(v.first + k);
            for (std::size_t i = 0; i < bytes; ++i)
                acc[i] += std::uint32_t(std::uint16_t(src[i]) * w);
        }
        constexpr int rowShift = kWeightBits - 8;
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint16_t((acc[i] + (1u << (rowShift - 1))) >> rowShift);
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const Span& h = across.spans[std::size_t(x)];
            const std::uint16_t* px = row.data() + std::size_t(h.first) * 4;
            const std::uint16_t* w = across.weights.data() + h.weights;
            std::uint32_t c[4] = {0, 0, 0, 0};
            for (int k = 0; k < h.count; ++k, px += 4)
                for (int i = 0; i < 4; ++i)
                    c[i] += std::uint32_t(w[k]) * px[i];
            constexpr int shift = kWeightBits + 8;
            for (int i = 0; i < 4; ++i)
                dst[4 * std::size_t(x) + std::size_t(i)] = uchar((c[i] + (1u << (shift - 1))) >> shift);
        }
        // The alpha byte of every source pixel is 0xFF, and so is their
        // mean; set it anyway so that the output is a valid RGB32 image.
        auto* pixels = reinterpret_cast<QRgb*>(dst);
        for (int x = 0; x < width; ++x)
            pixels[x] |= 0xFF000000u;
    }
    return out;
}

}  // namespace graphics_detail
