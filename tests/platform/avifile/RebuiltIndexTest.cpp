// Compressed movies whose index is gone (idx1 renamed, so the reader
// rebuilds the sample table from the movie data): the samples themselves
// tell which are key frames, and any frame in any order is ffmpeg's decode
// of the movie with its index, to the bit.
#include "AviTestSupport.h"

#include <cstdlib>

using namespace avitest;

namespace {

struct RebuiltCase {
    const char* name;
    QStringList encode;  // ffmpeg's output options
};

const RebuiltCase kRebuiltCases[] = {
    // Key frames every 10 frames: IDR pictures.
    {"h264", {"-c:v", "libx264", "-bf", "0", "-g", "10", "-keyint_min", "10", "-pix_fmt", "yuv420p"}},
    {"h264_bframes", {"-c:v", "libx264", "-bf", "3", "-g", "10", "-keyint_min", "10", "-pix_fmt", "yuv420p"}},
    // I-VOPs, with B-frames stored in decoding order.
    {"mpeg4_bframes", {"-c:v", "mpeg4", "-bf", "2", "-g", "9", "-q:v", "5"}},
    {"mpeg2", {"-c:v", "mpeg2video", "-g", "8", "-q:v", "5"}},
    // No parser in libavcodec: decoding starts at the stream's start.
    {"msmpeg4v3", {"-c:v", "msmpeg4v3", "-g", "10", "-q:v", "5"}},
};

void PrintTo(const RebuiltCase& c, std::ostream* os) { *os << c.name; }

constexpr int kFrames = 30;

class IndexlessMovie : public ::testing::TestWithParam<RebuiltCase> {};

TEST_P(IndexlessMovie, AnyFrameInAnyOrderIsFfmpegsDecode)
{
    const RebuiltCase& c = GetParam();
    QTemporaryDir dir;
    const std::string movie = Path(dir, "m.avi"), indexless = Path(dir, "noidx.avi");
    ASSERT_TRUE(testsupport::ffmpegMakes(QStringList{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1.2"} +
                       c.encode + QStringList{QString::fromStdString(movie)}));
    QByteArray bytes = Read(movie);
    const qsizetype idx1 = bytes.lastIndexOf("idx1");
    ASSERT_GT(idx1, 0);
    bytes.replace(idx1, 4, "JUNK");
    Write(indexless, bytes);

    const QByteArray theirs = testsupport::ffmpegVideoBgr24(QString::fromStdString(movie));
    const int frameBytes = 64 * 48 * 3;
    ASSERT_EQ(theirs.size(), qsizetype(frameBytes) * kFrames);
    OpenedVideo m;
    ASSERT_TRUE(OpenVideo(indexless, m));
    ASSERT_EQ(AVIStreamLength(m.video.p), kFrames);
    // Into the middle of a group of pictures first, then about.
    for (const LONG n : {13, 2, 29, 10, 9, 21, 0, 14, 28}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(GetterFrameBgr24(m.getter.p, n) == theirs.mid(qsizetype(n) * frameBytes, frameBytes))
            << "frame " << n << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, IndexlessMovie, ::testing::ValuesIn(kRebuiltCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
