// The conversion of decoded pictures into bottom-up DIBs with libswscale.
#include "FrameScaler.h"

#include "DibLayout.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstring>

namespace avifile {
namespace {

// An enum field of a picture as the decoder stored it: some decoders copy a
// header byte there unchecked (the MPEG-4 decoder's colour matrix), and a
// value outside the enum may not even be read as the enum. Such a value
// counts as unspecified.
template <class Enum>
int StoredEnum(const Enum& field, int count, int unspecified)
{
    static_assert(sizeof(Enum) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v >= 0 && v < count ? v : unspecified;
}

}  // namespace

bool FrameScaler::Convert(const AVFrame* f, std::vector<std::uint8_t>& out)
{
    // libswscale calls the full-range formats that JPEG decoders give
    // (yuvj420p ...) deprecated, in case the range is left unset: the
    // conversion sets it from the frame.
    const libav::QuietScope quiet;
    if (f->width <= 0 || f->height <= 0 || f->format < 0)
        return false;
    const int space = StoredEnum(f->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    const int range = StoredEnum(f->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    if (!sws_ || swsWidth_ != f->width || swsHeight_ != f->height || swsFormat_ != f->format ||
        swsSpace_ != space || swsRange_ != range) {
        sws_.reset(sws_getContext(f->width, f->height, AVPixelFormat(f->format), width_, height_,
                                   bits_ == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr));
        if (!sws_)
            return false;
        int* inverse = nullptr;
        int* table = nullptr;
        int srcFull = 0, dstFull = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws_.get(), &inverse, &srcFull, &table, &dstFull, &brightness,
                                     &contrast, &saturation) >= 0) {
            const int* coefficients = sws_getCoefficients(space);
            if (range != AVCOL_RANGE_UNSPECIFIED)
                srcFull = range == AVCOL_RANGE_JPEG;
            sws_setColorspaceDetails(sws_.get(), coefficients, srcFull, coefficients, dstFull,
                                     brightness, contrast, saturation);
        }
        swsWidth_ = f->width;
        swsHeight_ = f->height;
        swsFormat_ = f->format;
        swsSpace_ = space;
        swsRange_ = range;
    }
    // swscale may write whole groups of pixels past a row's end, so it
    // writes into a scratch image with room to spare; the rows are then
    // copied bottom-up into the DIB.
    const int pixelBytes = bits_ / 8;
    const std::size_t scratchStride = (std::size_t(width_) * std::size_t(pixelBytes) + 63) / 64 * 64;
    scratch_.resize(scratchStride * std::size_t(height_) + 64);
    std::uint8_t* dst[4] = {scratch_.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(scratchStride), 0, 0, 0};
    if (sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dstStride) != height_)
        return false;

    const std::size_t stride = std::size_t(DibStride(width_, bits_));
    const std::size_t image = std::size_t(DibImageBytes(width_, height_, bits_));
    out.resize(sizeof(BITMAPINFOHEADER) + image);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width_;
    h.biHeight = height_;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits_);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(image);
    std::memcpy(out.data(), &h, sizeof h);
    std::uint8_t* bits = out.data() + sizeof h;
    const std::size_t used = std::size_t(width_) * std::size_t(pixelBytes);
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = bits + std::size_t(height_ - 1 - y) * stride;
        std::memcpy(row, scratch_.data() + std::size_t(y) * scratchStride, used);
        std::memset(row + used, 0, stride - used);
        if (bits_ == 32)
            for (int x = 0; x < width_; ++x)
                row[4 * x + 3] = 0;
    }
    return true;
}

}  // namespace avifile
