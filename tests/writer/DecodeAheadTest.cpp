// The read-ahead of stored pictures: order, how far ahead it decodes, the
// decoder each place keeps, and a failing picture.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "DecodeAhead.h"

namespace {

// Picture i as a bitmap i + 1 pixels wide, so a test sees which one it got.
TBitmap Numbered(std::size_t i)
{
    TBitmap bitmap;
    bitmap.SetImage(QImage(int(i) + 1, 1, QImage::Format_RGB32));
    return bitmap;
}

TEST(DecodeAhead, GivesEveryPictureInOrderNoFurtherAheadThanItsPlaces)
{
    constexpr std::size_t kCount = 12;
    constexpr std::size_t kDepth = 3;
    std::atomic<std::size_t> furthest{0};
    std::mutex mutex;
    std::vector<const TPictureDecoder*> decoderOf(kCount, nullptr);
    TDecodeAhead ahead(
        kCount,
        [&](std::size_t i, TPictureDecoder& decoder) {
            std::size_t seen = furthest.load();
            while (i + 1 > seen && !furthest.compare_exchange_weak(seen, i + 1)) {
            }
            std::lock_guard lock(mutex);
            decoderOf[i] = &decoder;
            return Numbered(i);
        },
        2, kDepth);
    for (std::size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(ahead.Take(i).Width(), int(i) + 1);
        // Pictures 0 .. i-1 are let go: at most i + depth - 1 has started.
        EXPECT_LE(furthest.load(), i + kDepth);
        ahead.Release(i);
    }
    // A place decodes with its own decoder, picture after picture.
    std::lock_guard lock(mutex);
    for (std::size_t i = kDepth; i < kCount; ++i)
        EXPECT_EQ(decoderOf[i], decoderOf[i - kDepth]) << i;
    EXPECT_NE(decoderOf[0], decoderOf[1]);
}

TEST(DecodeAhead, RaisesAPicturesErrorWhenItIsTakenAndGoesOn)
{
    TDecodeAhead ahead(4, [](std::size_t i, TPictureDecoder&) {
        if (i == 1)
            throw std::runtime_error("picture 1 is broken");
        return Numbered(i);
    });
    EXPECT_EQ(ahead.Take(0).Width(), 1);
    ahead.Release(0);
    try {
        ahead.Take(1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "picture 1 is broken");
    }
    ahead.Release(1);
    EXPECT_EQ(ahead.Take(2).Width(), 3);
    ahead.Release(2);
    // Picture 3 is never taken: the workers still stop.
}

}  // namespace
