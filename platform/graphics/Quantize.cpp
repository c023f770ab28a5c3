// Palettes made for one picture, and mapping the picture to one with
// error diffusion: what a GIF of a movie frame is written with.
//
// The histogram counts colours in cells of 5 bits a channel, each cell
// keeping the sum of its pixels' exact colours, so a cell stands for the
// mean of what fell in it. Median cut splits the box of cells whose error
// (sum of squared distances from its mean) is largest, across its widest
// channel, where the two halves' error is least; the box means then seed a
// few rounds of k-means over the cells. Mapping looks colours up in a
// table of 6 bits a channel filled on demand, the nearest palette entry to
// the table cell's centre.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "GraphicsPrivate.h"

namespace graphics_detail {

namespace {

constexpr int kHistBits = 5;
constexpr int kHistSide = 1 << kHistBits;
constexpr int kRefineRounds = 4;
constexpr int kLookupBits = 6;

struct Cell {
    double sum[3] = {0, 0, 0};
    double sq = 0;  // sum of squared channel values
    std::uint32_t count = 0;
    double Mean(int c) const { return sum[c] / count; }
};

struct Box {
    std::vector<int> cells;  // indices into the cell list
    double error = 0;
};

// Error of a set of cells: sum over pixels of the squared distance to the
// set's mean colour.
double BoxError(const std::vector<Cell>& cells, const std::vector<int>& members)
{
    double s[3] = {0, 0, 0}, sq = 0, n = 0;
    for (int i : members) {
        const Cell& c = cells[std::size_t(i)];
        for (int k = 0; k < 3; ++k)
            s[k] += c.sum[k];
        sq += c.sq;
        n += c.count;
    }
    if (n == 0)
        return 0;
    return sq - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / n;
}

// Splits a box in two across the channel whose spread (by pixel count) is
// widest, at the cut where the two halves' errors add up least.
bool SplitBox(const std::vector<Cell>& cells, Box& box, Box& other)
{
    if (box.cells.size() < 2)
        return false;
    int axis = 0;
    double widest = -1;
    for (int k = 0; k < 3; ++k) {
        double s = 0, sq = 0, n = 0;
        for (int i : box.cells) {
            const Cell& c = cells[std::size_t(i)];
            const double m = c.Mean(k);
            s += m * c.count;
            sq += m * m * c.count;
            n += c.count;
        }
        const double spread = sq - s * s / n;
        if (spread > widest) {
            widest = spread;
            axis = k;
        }
    }
    std::sort(box.cells.begin(), box.cells.end(), [&](int a, int b) {
        return cells[std::size_t(a)].Mean(axis) < cells[std::size_t(b)].Mean(axis);
    });
    // Prefix sums give each cut's two errors at once.
    const std::size_t n = box.cells.size();
    std::vector<double> ps[3], pq(n + 1, 0), pn(n + 1, 0);
    for (auto& v : ps)
        v.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Cell& c = cells[std::size_t(box.cells[i])];
        for (int k = 0; k < 3; ++k)
            ps[k][i + 1] = ps[k][i] + c.sum[k];
        pq[i + 1] = pq[i] + c.sq;
        pn[i + 1] = pn[i] + c.count;
    }
    const auto error = [&](std::size_t from, std::size_t to) {
        const double count = pn[to] - pn[from];
        if (count == 0)
            return 0.0;
        double m = 0;
        for (int k = 0; k < 3; ++k) {
            const double s = ps[k][to] - ps[k][from];
            m += s * s;
        }
        return (pq[to] - pq[from]) - m / count;
    };
    std::size_t best = 1;
    double bestError = std::numeric_limits<double>::max();
    for (std::size_t cut = 1; cut < n; ++cut) {
        const double e = error(0, cut) + error(cut, n);
        if (e < bestError) {
            bestError = e;
            best = cut;
        }
    }
    other.cells.assign(box.cells.begin() + std::ptrdiff_t(best), box.cells.end());
    box.cells.resize(best);
    box.error = error(0, best);
    other.error = error(best, n);
    return true;
}

int Sq(int v) { return v * v; }

int NearestEntry(const std::vector<QRgb>& palette, int r, int g, int b)
{
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const QRgb p = palette[i];
        const int d = Sq(qRed(p) - r) + Sq(qGreen(p) - g) + Sq(qBlue(p) - b);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

}  // namespace

std::vector<QRgb> MakeAdaptivePalette(const QImage& picture, int colours)
{
    colours = std::clamp(colours, 1, 256);
    const QImage image = ToRgb32(picture);
    std::vector<Cell> grid(std::size_t(kHistSide) * kHistSide * kHistSide);
    // Exact colours while there are few of them.
    std::vector<QRgb> exact;
    bool fewColours = true;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x] | 0xFF000000u;
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            Cell& c = grid[std::size_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))];
            c.sum[0] += r;
            c.sum[1] += g;
            c.sum[2] += b;
            c.sq += double(r * r + g * g + b * b);
            ++c.count;
            if (fewColours && std::find(exact.begin(), exact.end(), p) == exact.end()) {
                if (int(exact.size()) < colours)
                    exact.push_back(p);
                else
                    fewColours = false;
            }
        }
    }
    if (fewColours)
        return exact;

    std::vector<Cell> cells;
    for (const Cell& c : grid)
        if (c.count > 0)
            cells.push_back(c);
    std::vector<Box> boxes(1);
    boxes[0].cells.resize(cells.size());
    std::iota(boxes[0].cells.begin(), boxes[0].cells.end(), 0);
    boxes[0].error = BoxError(cells, boxes[0].cells);
    while (int(boxes.size()) < colours) {
        std::size_t worst = 0;
        for (std::size_t i = 1; i < boxes.size(); ++i)
            if (boxes[i].error > boxes[worst].error)
                worst = i;
        if (boxes[worst].error <= 0)
            break;
        Box other;
        if (!SplitBox(cells, boxes[worst], other)) {
            boxes[worst].error = 0;
            continue;
        }
        boxes.push_back(std::move(other));
    }

    // The boxes' means, then rounds of k-means over the cells.
    std::vector<std::array<double, 3>> centres;
    for (const Box& box : boxes) {
        double s[3] = {0, 0, 0}, n = 0;
        for (int i : box.cells) {
            for (int k = 0; k < 3; ++k)
                s[k] += cells[std::size_t(i)].sum[k];
            n += cells[std::size_t(i)].count;
        }
        if (n > 0)
            centres.push_back({s[0] / n, s[1] / n, s[2] / n});
    }
    for (int round = 0; round < kRefineRounds; ++round) {
        std::vector<std::array<double, 4>> acc(centres.size(), {0, 0, 0, 0});
        for (const Cell& c : cells) {
            const double m[3] = {c.Mean(0), c.Mean(1), c.Mean(2)};
            std::size_t best = 0;
            double bestDistance = std::numeric_limits<double>::max();
            for (std::size_t i = 0; i < centres.size(); ++i) {
                const double d = (centres[i][0] - m[0]) * (centres[i][0] - m[0]) +
                                 (centres[i][1] - m[1]) * (centres[i][1] - m[1]) +
                                 (centres[i][2] - m[2]) * (centres[i][2] - m[2]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            for (int k = 0; k < 3; ++k)
                acc[best][std::size_t(k)] += c.sum[k];
            acc[best][3] += c.count;
        }
        for (std::size_t i = 0; i < centres.size(); ++i)
            if (acc[i][3] > 0)
                for (int k = 0; k < 3; ++k)
                    centres[i][std::size_t(k)] = acc[i][std::size_t(k)] / acc[i][3];
    }
    std::vector<QRgb> palette;
    for (const auto& c : centres) {
        const QRgb p = qRgb(int(c[0] + 0.5), int(c[1] + 0.5), int(c[2] + 0.5));
        if (std::find(palette.begin(), palette.end(), p) == palette.end())
            palette.push_back(p);
    }
    return palette;
}

void DitherToPalette(const QImage& picture, const std::vector<QRgb>& palette, std::vector<BYTE>& indices)
{
    const QImage image = ToRgb32(picture);
    const int width = image.width();
    const int height = image.height();
    indices.assign(std::size_t(width) * std::size_t(height), 0);
    if (palette.empty() || width <= 0 || height <= 0)
        return;
    constexpr int side = 1 << kLookupBits;
    constexpr int shift = 8 - kLookupBits;
    std::vector<std::int16_t> lookup(std::size_t(side) * side * side, -1);
    const auto nearest = [&](int r, int g, int b) {
        // Colours of the palette map to themselves exactly.
        const std::size_t cell = std::size_t((r >> shift) << (2 * kLookupBits) | (g >> shift) << kLookupBits |
                                             (b >> shift));
        std::int16_t& answer = lookup[cell];
        if (answer < 0) {
            const int half = 1 << (shift - 1);
            answer = std::int16_t(NearestEntry(palette, (r >> shift << shift) + half, (g >> shift << shift) + half,
                                               (b >> shift << shift) + half));
        }
        return int(answer);
    };
    // The errors carried to this row and the next, in 1/16ths, with a
    // pixel of margin at either end.
    std::vector<int> thisRow(std::size_t(width + 2) * 3, 0), nextRow(std::size_t(width + 2) * 3, 0);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const bool leftToRight = y % 2 == 0;
        std::fill(nextRow.begin(), nextRow.end(), 0);
        for (int step = 0; step < width; ++step) {
            const int x = leftToRight ? step : width - 1 - step;
            const int dir = leftToRight ? 1 : -1;
            const QRgb p = row[x];
            int want[3] = {qRed(p), qGreen(p), qBlue(p)};
            int* err = &thisRow[std::size_t(x + 1) * 3];
            for (int k = 0; k < 3; ++k)
                want[k] = std::clamp(want[k] + (err[k] + (err[k] >= 0 ? 8 : -8)) / 16, 0, 255);
            const int index = nearest(want[0], want[1], want[2]);
            indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = BYTE(index);
            const QRgb got = palette[std::size_t(index)];
            const int diff[3] = {want[0] - qRed(got), want[1] - qGreen(got), want[2] - qBlue(got)};
            int* ahead = &thisRow[std::size_t(x + 1 + dir) * 3];
            int* below = &nextRow[std::size_t(x + 1) * 3];
            int* belowAhead = &nextRow[std::size_t(x + 1 + dir) * 3];
            int* belowBehind = &nextRow[std::size_t(x + 1 - dir) * 3];
            for (int k = 0; k < 3; ++k) {
                ahead[k] += diff[k] * 7;
                belowBehind[k] += diff[k] * 3;
                below[k] += diff[k] * 5;
                belowAhead[k] += diff[k];
            }
        }
        std::swap(thisRow, nextRow);
    }
}

}  // namespace graphics_detail
