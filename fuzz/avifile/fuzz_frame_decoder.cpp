// libFuzzer target for the DIB frame decoder. Input layout: one flag byte,
// the stream format's size (16 bits, little-endian), the format bytes, then
// the sample. Flag bit 0 decodes the sample twice through DecodeFrameOver
// (a delta frame drawn over the first result); otherwise DecodeFrame.
// Every frame the decoder accepts must be a consistent packed DIB.
#include "FrameDecoder.h"
#include "WinTypes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void checkFrame(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() < sizeof(BITMAPINFOHEADER))
        __builtin_trap();
    BITMAPINFOHEADER h;
    std::memcpy(&h, frame.data(), sizeof h);
    const std::size_t stride = (std::size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0 || h.biCompression != BI_RGB ||
        h.biSizeImage != stride * std::size_t(h.biHeight) ||
        frame.size() != 40 + 4 * std::size_t(h.biClrUsed) + h.biSizeImage)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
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
                checkFrame(frame);
    } else if (avifile::DecodeFrame(format, formatSize, sample, sampleSize, frame)) {
        checkFrame(frame);
    }
    return 0;
}
