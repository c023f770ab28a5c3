// The layout of a device-independent bitmap and the limits that every part
// of the library that builds or draws one holds to: the frame decoder, the
// conversion to 24 or 32 bits and DrawDib. A 2-byte RLE sample can describe
// a frame of any size, so the frame's size itself is capped, at the depth
// the pixels are produced in, not only the sample. Private to the library.
#pragma once

#include "WinTypes.h"

#include <cstdint>

namespace avifile {

// Largest width or height, and the most bytes a frame's pixels may take at
// any depth they are decoded, converted or widened to.
constexpr std::int64_t kMaxDibDimension = 32768;
constexpr std::uint64_t kMaxDibPixelBytes = std::uint64_t(256) << 20;

// Some AVI writers store uncompressed frames under this code instead of BI_RGB.
constexpr DWORD kFourccDIB = mmioFOURCC('D', 'I', 'B', ' ');

// Bytes of one row of pixels, padded to 4 bytes.
constexpr std::uint64_t DibStride(std::int64_t width, int bitCount)
{
    return (std::uint64_t(width) * std::uint64_t(bitCount) + 31) / 32 * 4;
}

// Bytes of the pixels of a width x height frame at bitCount; 0 when the
// frame is empty or outside the limits. height counts rows (positive).
constexpr std::uint64_t DibImageBytes(std::int64_t width, std::int64_t height, int bitCount)
{
    if (width <= 0 || height <= 0 || width > kMaxDibDimension || height > kMaxDibDimension ||
        bitCount <= 0 || bitCount > 32)
        return 0;
    const std::uint64_t bytes = DibStride(width, bitCount) * std::uint64_t(height);
    return bytes <= kMaxDibPixelBytes ? bytes : 0;
}

// The format of a stream whose frames decode to width x height at 24 bits,
// stored under `compression`: what the library's own encoders and the
// streams of movies from elsewhere describe themselves with.
inline BITMAPINFOHEADER Dib24Header(LONG width, LONG height, DWORD compression)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = compression;
    h.biSizeImage = DWORD(DibImageBytes(width, height, 24));
    return h;
}

}  // namespace avifile
