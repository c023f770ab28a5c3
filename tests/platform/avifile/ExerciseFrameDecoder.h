// The frame decoder's fuzz input, split and decoded as the fuzz target
// does, and the check every decoded frame must pass. Shared by
// fuzz/avifile/fuzz_frame_decoder.cpp and by the test that replays every
// input kept in malformed-dib/.
//
// Input layout: one flag byte, the stream format's size (16 bits,
// little-endian), the format bytes, then the sample. Flag bit 0 decodes the
// sample twice through DecodeFrameOver (a delta frame drawn over the first
// result); otherwise once through DecodeFrame.
#pragma once

#include "FrameDecoder.h"
#include "WinTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace avitest {

// Whether a decoded frame is a consistent packed DIB: a 40-byte header,
// positive width and height (rows bottom-up), BI_RGB, an image size of the
// stride times the rows, and exactly header, colour table and image.
inline bool ConsistentFrame(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, frame.data(), sizeof h);
    if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0 || h.biCompression != BI_RGB)
        return false;
    const std::size_t stride = (std::size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    return h.biSizeImage == stride * std::size_t(h.biHeight) &&
           frame.size() == 40 + 4 * std::size_t(h.biClrUsed) + h.biSizeImage;
}

// Decodes one input; onFrame gets every frame the decoder accepts.
template <class OnFrame>
void DecodeFrameInput(const std::uint8_t* data, std::size_t size, OnFrame onFrame)
{
    if (size < 3)
        return;
    const bool over = data[0] & 1;
    const std::size_t rest = size - 3;
    const std::size_t formatSize = std::min<std::size_t>(data[1] | data[2] << 8, rest);
    const std::uint8_t* format = data + 3;
    const std::uint8_t* sample = format + formatSize;
    const std::size_t sampleSize = rest - formatSize;

    std::vector<std::uint8_t> frame;
    if (over) {
        for (int i = 0; i < 2; ++i)
            if (avifile::DecodeFrameOver(format, formatSize, sample, sampleSize, frame))
                onFrame(frame);
    } else if (avifile::DecodeFrame(format, formatSize, sample, sampleSize, frame)) {
        onFrame(frame);
    }
}

}  // namespace avitest
