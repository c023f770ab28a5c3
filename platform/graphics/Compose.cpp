// Drawing a part of a picture given in floating point (sub-pixel views for
// pans and zooms) and blending two pictures (cross-fades).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "GraphicsPrivate.h"

namespace {

// The weights of one target pixel sum to 1 << kViewWeightBits.
constexpr int kViewWeightBits = 12;
constexpr int kViewWeightOne = 1 << kViewWeightBits;

// The source pixels one target pixel takes along one side: `count` pixels
// from `first`, their weights from `weight` on in ViewAxis::weights.
struct ViewSpan {
    int first = 0;
    int count = 0;
    std::size_t weight = 0;
};

struct ViewAxis {
    std::vector<ViewSpan> spans;
    std::vector<std::uint16_t> weights;
    int low = 0;   // the first source pixel any span takes
    int high = 0;  // one past the last
};

// Target pixels from..to-1 of a side of `length` pixels showing the view
// [start, start + size) of a source side of `pixels` pixels. Shrinking, a
// target pixel covers [start + i x step, start + (i + 1) x step) and takes
// each source pixel by the part of it inside; enlarging, it samples the
// source at its centre, between the two nearest pixels. The rounding error
// of a pixel's weights goes to its largest one, so they sum to exactly one.
ViewAxis MakeViewAxis(double start, double size, int length, int from, int to, int pixels)
{
    ViewAxis axis;
    axis.spans.resize(std::size_t(to - from));
    axis.low = pixels;
    axis.high = 0;
    const double step = size / length;
    std::vector<std::pair<int, double>> parts;
    for (int i = from; i < to; ++i) {
        parts.clear();
        if (step >= 1.0 - 1e-9) {
            double begin = std::clamp(start + i * step, 0.0, double(pixels));
            double end = std::clamp(start + (i + 1) * step, 0.0, double(pixels));
            if (end - begin < 1e-9) {
                // Wholly outside the picture: its nearest edge pixel.
                const int edge = begin <= 0.0 ? 0 : pixels - 1;
                parts.emplace_back(edge, 1.0);
            } else {
                for (int j = int(std::floor(begin)); j < pixels && j < end; ++j) {
                    const double overlap = std::min(end, j + 1.0) - std::max(begin, double(j));
                    if (overlap > 0)
                        parts.emplace_back(j, overlap / (end - begin));
                }
            }
        } else {
            const double centre = start + (i + 0.5) * step - 0.5;
            const double left = std::floor(centre);
            const double f = centre - left;
            const int a = std::clamp(int(left), 0, pixels - 1);
            const int b = std::clamp(int(left) + 1, 0, pixels - 1);
            if (a == b || f < 1e-9)
                parts.emplace_back(a, 1.0);
            else
                parts.emplace_back(a, 1.0 - f), parts.emplace_back(b, f);
        }
        ViewSpan& span = axis.spans[std::size_t(i - from)];
        span.first = parts.front().first;
        span.count = parts.back().first - span.first + 1;
        span.weight = axis.weights.size();
        axis.weights.resize(axis.weights.size() + std::size_t(span.count), 0);
        int sum = 0;
        std::size_t largest = span.weight;
        for (const auto& [j, w] : parts) {
            const std::size_t at = span.weight + std::size_t(j - span.first);
            const int q = int(std::lround(w * kViewWeightOne));
            axis.weights[at] = std::uint16_t(q);
            sum += q;
            if (axis.weights[at] > axis.weights[largest])
                largest = at;
        }
        axis.weights[largest] = std::uint16_t(int(axis.weights[largest]) + kViewWeightOne - sum);
        axis.low = std::min(axis.low, span.first);
        axis.high = std::max(axis.high, span.first + span.count);
    }
    return axis;
}

}  // namespace

void DrawView(TBitmap& target, const QRect& dest, const TBitmap& source, const QRectF& view)
{
    if (target.Image().isNull() || source.Image().isNull() || dest.isEmpty() || !(view.width() > 0) ||
        !(view.height() > 0))
        return;
    const QRect drawn = dest.intersected(QRect(0, 0, target.Width(), target.Height()));
    if (drawn.isEmpty())
        return;
    const QImage src = graphics_detail::ToRgb32(source.Image());
    QImage& out = target.Image();
    const ViewAxis across = MakeViewAxis(view.x(), view.width(), dest.width(), drawn.left() - dest.left(),
                                         drawn.right() + 1 - dest.left(), src.width());
    const ViewAxis down = MakeViewAxis(view.y(), view.height(), dest.height(), drawn.top() - dest.top(),
                                       drawn.bottom() + 1 - dest.top(), src.height());
    // As the shrink: the rows one target row takes summed by their weights,
    // kept with 8 fractional bits in 16, over the columns the view takes;
    // then each target pixel sums the columns it takes by theirs.
    const std::size_t columns = std::size_t(across.high - across.low);
    std::vector<std::uint32_t> sums(columns * 4);
    std::vector<std::uint16_t> row(columns * 4);
    for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
        const ViewSpan& v = down.spans[std::size_t(y - drawn.top())];
        std::fill(sums.begin(), sums.end(), 0u);
        for (int k = 0; k < v.count; ++k) {
            const std::uint32_t w = down.weights[v.weight + std::size_t(k)];
            if (w == 0)
                continue;
            const uchar* line = src.constScanLine(v.first + k) + std::size_t(across.low) * 4;
            for (std::size_t i = 0; i < columns * 4; ++i)
                sums[i] += std::uint32_t(line[i]) * w;
        }
        constexpr int rowShift = kViewWeightBits - 8;
        for (std::size_t i = 0; i < columns * 4; ++i)
            row[i] = std::uint16_t((sums[i] + (1u << (rowShift - 1))) >> rowShift);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = drawn.left(); x <= drawn.right(); ++x) {
            const ViewSpan& h = across.spans[std::size_t(x - drawn.left())];
            const std::uint16_t* px = row.data() + std::size_t(h.first - across.low) * 4;
            const std::uint16_t* w = across.weights.data() + h.weight;
            std::uint32_t c[3] = {0, 0, 0};
            for (int k = 0; k < h.count; ++k, px += 4)
                for (int i = 0; i < 3; ++i)
                    c[i] += std::uint32_t(w[k]) * px[i];
            constexpr int shift = kViewWeightBits + 8;
            const auto level = [&](int i) { return (c[i] + (1u << (shift - 1))) >> shift; };
            // Bytes 0, 1, 2 of an RGB32 pixel are blue, green, red.
            line[x] = 0xFF000000u | (level(2) << 16) | (level(1) << 8) | level(0);
        }
    }
}

void BlendBitmaps(TBitmap& target, const TBitmap& a, const TBitmap& b, int part, int whole)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        throw EGraphicsError(QStringLiteral("Blended pictures differ in size"));
    if (whole <= 0 || part < 0 || part > whole)
        throw EGraphicsError(QStringLiteral("Blend fraction %1/%2 is not between 0 and 1").arg(part).arg(whole));
    if (a.Image().isNull()) {
        target.SetSize(a.Width(), a.Height());
        return;
    }
    const QImage ia = graphics_detail::ToRgb32(a.Image());
    const QImage ib = graphics_detail::ToRgb32(b.Image());
    QImage out = graphics_detail::NewRgb32(ia.width(), ia.height());
    // Level x of a and y of b give (2 (x (whole - part) + y part) + whole)
    // / (2 whole): the exact blend rounded to nearest, halves up.
    std::vector<std::uint32_t> fromA(256), fromB(256);
    for (std::uint32_t v = 0; v < 256; ++v) {
        fromA[v] = 2 * v * std::uint32_t(whole - part);
        fromB[v] = 2 * v * std::uint32_t(part) + std::uint32_t(whole);
    }
    const std::uint32_t divisor = 2 * std::uint32_t(whole);
    const std::size_t bytes = std::size_t(ia.width()) * 4;
    for (int y = 0; y < ia.height(); ++y) {
        const uchar* pa = ia.constScanLine(y);
        const uchar* pb = ib.constScanLine(y);
        uchar* po = out.scanLine(y);
        for (std::size_t i = 0; i < bytes; i += 4) {
            for (std::size_t c = 0; c < 3; ++c)
                po[i + c] = uchar((fromA[pa[i + c]] + fromB[pb[i + c]]) / divisor);
            po[i + 3] = 0xFF;
        }
    }
    target.SetImage(out);
}
