// Turns the pictures libavcodec gives into the frame getter's packed DIBs:
// a 40-byte BITMAPINFOHEADER (BI_RGB, positive biHeight, biClrUsed 0) and
// bottom-up rows of 24 or 32 bits padded to 4 bytes, at a fixed size that
// the pictures are scaled to. At 32 bits the fourth byte is 0. Built on
// libswscale with the settings ffmpeg's own scale filter uses, so that the
// pixels are ffmpeg's to the bit. Private to the library.
#pragma once

#include "LibavHandles.h"

#include <cstdint>
#include <vector>

namespace avifile {

class FrameScaler {
public:
    // Frames come out at width x height (positive) and bits 24 or 32.
    FrameScaler(int width, int height, int bits) : width_(width), height_(height), bits_(bits) {}

    // Converts the picture into `out`; false when the picture has no size
    // or format, or libswscale cannot convert it.
    bool Convert(const AVFrame* f, std::vector<std::uint8_t>& out);

private:
    int width_;
    int height_;
    int bits_;
    // The conversion and what it was made for.
    SwsPtr sws_;
    int swsWidth_ = 0, swsHeight_ = 0, swsFormat_ = -1, swsSpace_ = -1, swsRange_ = -1;
    std::vector<std::uint8_t> scratch_;  // the converted picture, top-down
};

}  // namespace avifile
