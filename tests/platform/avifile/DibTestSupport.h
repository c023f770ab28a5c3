// Helpers for the tests of the DIB frame decoder and of DrawDib: byte
// builders for hand-made stream formats and samples, and a decoded packed
// DIB read pixel by pixel.
#pragma once

#include "FrameDecoder.h"
#include "WinTypes.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace dibtest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

inline void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

inline void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline void putFourcc(Bytes& b, const char* cc)
{
    b.insert(b.end(), cc, cc + 4);
}

// A stream format: a BITMAPINFOHEADER (biSize 40 unless asked otherwise),
// then `after` as little-endian DWORDs: colour-table entries written as
// 0xRRGGBB come out as RGBQUADs (blue first), channel masks as masks.
inline Bytes makeFormat(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                 const std::vector<std::uint32_t>& after = {}, std::uint32_t clrUsed = 0,
                 std::uint32_t biSize = 40, std::uint32_t sizeImage = 0)
{
    Bytes f;
    put32(f, biSize);
    put32(f, std::uint32_t(width));
    put32(f, std::uint32_t(height));
    put16(f, 1);     // biPlanes
    put16(f, std::uint32_t(bits));
    put32(f, compression);
    put32(f, sizeImage);
    put32(f, 2835);  // biXPelsPerMeter (72 dpi)
    put32(f, 2835);  // biYPelsPerMeter
    put32(f, clrUsed);
    put32(f, 0);     // biClrImportant
    f.resize(biSize, 0);
    for (std::uint32_t v : after)
        put32(f, v);
    return f;
}

// A decoded packed DIB and how to read its pixels.
struct Frame {
    BITMAPINFOHEADER h{};
    Bytes bytes;

    std::size_t stride() const { return (std::size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4; }
    const std::uint8_t* bits() const { return bytes.data() + 40 + 4 * std::size_t(h.biClrUsed); }
    const std::uint8_t* row(int yFromTop) const
    {
        return bits() + std::size_t(h.biHeight - 1 - yFromTop) * stride();
    }
    int index(int x, int yFromTop) const
    {
        const std::uint8_t* r = row(yFromTop);
        switch (h.biBitCount) {
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (x & 1) ? r[x / 2] & 0x0F : r[x / 2] >> 4;
        case 8: return r[x];
        default: return -1;
        }
    }
    // The colour (0xRRGGBB) of the pixel at column x, row y counted from the top.
    std::uint32_t colour(int x, int yFromTop) const
    {
        const std::uint8_t* p;
        if (h.biBitCount <= 8) {
            const int i = index(x, yFromTop);
            EXPECT_LT(std::uint32_t(i), h.biClrUsed) << "index outside the colour table";
            p = bytes.data() + 40 + 4 * i;
        } else {
            p = row(yFromTop) + std::size_t(x) * (h.biBitCount / 8);
        }
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    std::vector<int> indexes() const
    {
        std::vector<int> v;
        for (int y = 0; y < h.biHeight; ++y)
            for (int x = 0; x < h.biWidth; ++x)
                v.push_back(index(x, y));
        return v;
    }
    std::vector<std::uint32_t> colours() const
    {
        std::vector<std::uint32_t> v;
        for (int y = 0; y < h.biHeight; ++y)
            for (int x = 0; x < h.biWidth; ++x)
                v.push_back(colour(x, y));
        return v;
    }
    // Top-down BGR24 rows without padding, as ffmpeg's rawvideo output.
    QByteArray bgr24() const
    {
        QByteArray out;
        for (std::uint32_t c : colours()) {
            out.append(char(c));
            out.append(char(c >> 8));
            out.append(char(c >> 16));
        }
        return out;
    }
};

inline Frame toFrame(Bytes bytes)
{
    Frame f;
    std::memcpy(&f.h, bytes.data(), sizeof f.h);
    f.bytes = std::move(bytes);
    return f;
}

inline std::optional<Frame> decode(const Bytes& format, const Bytes& data)
{
    Bytes out;
    if (!avifile::DecodeFrame(format.data(), format.size(), data.data(), data.size(), out))
        return std::nullopt;
    return toFrame(std::move(out));
}

// What every decoded frame must look like whatever its input.
inline void expectWellFormed(const Frame& f)
{
    EXPECT_EQ(f.h.biSize, 40u);
    EXPECT_GT(f.h.biHeight, 0) << "rows are bottom-up";
    EXPECT_EQ(f.h.biPlanes, 1);
    EXPECT_EQ(f.h.biCompression, BI_RGB);
    EXPECT_EQ(f.h.biSizeImage, f.stride() * std::size_t(f.h.biHeight));
    EXPECT_EQ(f.h.biClrUsed, f.h.biBitCount <= 8 ? 1u << f.h.biBitCount : 0u);
    EXPECT_EQ(f.bytes.size(), 40 + 4 * std::size_t(f.h.biClrUsed) + f.h.biSizeImage);
}

}  // namespace dibtest
