// The conversion of decoded pictures into the frame getter's DIBs: the
// header, bottom-up rows padded with zeros, the zero fourth byte at 32
// bits, a picture of another size or format scaled to the stream's, and a
// picture without a size refused.
#include "DibLayout.h"
#include "FrameScaler.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

using namespace avifile;

namespace {

// A w x h BGR24 picture; pixel (x, y) is given by colour.
template <class Colour>
FramePtr FilledFrame(int w, int h, Colour colour)
{
    FramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_BGR24;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = colour(x, y);
            std::memcpy(f->data[0] + y * f->linesize[0] + 3 * x, c.data(), 3);
        }
    return f;
}

std::array<std::uint8_t, 3> Distinct(int x, int y)
{
    return {std::uint8_t(10 + x), std::uint8_t(100 + y), std::uint8_t(200 + x + 3 * y)};
}

TEST(FrameScaler, GivesABottomUpDibAtTheStreamsSizeAndDepth)
{
    for (const int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        FrameScaler scaler(3, 2, bits);
        const FramePtr picture = FilledFrame(3, 2, Distinct);
        ASSERT_NE(picture, nullptr);
        std::vector<std::uint8_t> dib;
        ASSERT_TRUE(scaler.Convert(picture.get(), dib));
        const std::size_t stride = DibStride(3, bits);
        ASSERT_EQ(dib.size(), 40 + 2 * stride);
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib.data(), sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 3);
        EXPECT_EQ(h.biHeight, 2);  // bottom-up
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, bits);
        EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
        EXPECT_EQ(h.biSizeImage, 2 * stride);
        EXPECT_EQ(h.biClrUsed, 0u);
        const int pixel = bits / 8;
        for (int y = 0; y < 2; ++y) {
            const std::uint8_t* row = dib.data() + 40 + std::size_t(1 - y) * stride;
            for (int x = 0; x < 3; ++x) {
                const auto c = Distinct(x, y);
                EXPECT_EQ(0, std::memcmp(row + pixel * x, c.data(), 3)) << x << "," << y;
                if (bits == 32) {
                    EXPECT_EQ(row[4 * x + 3], 0) << x << "," << y;
                }
            }
            for (std::size_t i = std::size_t(3 * pixel); i < stride; ++i)
                EXPECT_EQ(row[i], 0) << "padding of row " << y;
        }
    }
}

// A picture of another size (a codec may give one) is scaled to the
// stream's size; the conversion is made again for it and for the next.
TEST(FrameScaler, ScalesAPictureOfAnotherSizeAndRefusesOneWithout)
{
    FrameScaler scaler(4, 4, 24);
    std::vector<std::uint8_t> dib;
    const FramePtr big = FilledFrame(8, 6, [](int, int) { return std::array<std::uint8_t, 3>{30, 60, 90}; });
    ASSERT_TRUE(scaler.Convert(big.get(), dib));
    ASSERT_EQ(dib.size(), 40 + 4 * DibStride(4, 24));
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = dib.data() + 40 + (i / 4) * DibStride(4, 24) + 3 * (i % 4);
        EXPECT_LE(std::abs(p[0] - 30) + std::abs(p[1] - 60) + std::abs(p[2] - 90), 3) << i;
    }
    const FramePtr same = FilledFrame(4, 4, Distinct);
    ASSERT_TRUE(scaler.Convert(same.get(), dib));
    EXPECT_EQ(0, std::memcmp(dib.data() + 40 + 3 * DibStride(4, 24), Distinct(0, 0).data(), 3));

    FramePtr empty(av_frame_alloc());
    EXPECT_FALSE(scaler.Convert(empty.get(), dib));
}

// A colour matrix or range outside FFmpeg's enums (the MPEG-4 decoder
// copies the header's byte unchecked) converts as an unspecified one.
TEST(FrameScaler, AColourSpaceOutsideTheEnumIsUnspecified)
{
    auto yuv = [](int space, int range) {
        FramePtr f(av_frame_alloc());
        f->width = 4;
        f->height = 4;
        f->format = AV_PIX_FMT_YUV420P;
        if (av_frame_get_buffer(f.get(), 0) < 0)
            return FramePtr();
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? 4 : 2;
            std::memset(f->data[plane], plane == 0 ? 120 : 90 + 40 * plane, std::size_t(f->linesize[plane]) * rows);
        }
        // Stored as a decoder stores them, without reading them as the enum.
        std::memcpy(&f->colorspace, &space, sizeof space);
        std::memcpy(&f->color_range, &range, sizeof range);
        return f;
    };
    std::vector<std::uint8_t> expected, dib;
    FrameScaler reference(4, 4, 24);
    const FramePtr plain = yuv(AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(reference.Convert(plain.get(), expected));
    FrameScaler scaler(4, 4, 24);
    const int unspecified = AVCOL_SPC_UNSPECIFIED;
    for (const auto& [space, range] :
         {std::pair{232, 0}, std::pair{-5, 0}, std::pair{unspecified, 77}, std::pair{int(AVCOL_SPC_NB), -1}}) {
        SCOPED_TRACE(testing::Message() << "colour space " << space << ", range " << range);
        const FramePtr odd = yuv(space, range);
        ASSERT_NE(odd, nullptr);
        ASSERT_TRUE(scaler.Convert(odd.get(), dib));
        EXPECT_EQ(dib, expected);
    }
}

}  // namespace
