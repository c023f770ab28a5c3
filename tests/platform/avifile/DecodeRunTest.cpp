// The decode run behind the compressed-video frame getter, driven directly
// on movies ffmpeg makes: which picture each sample shows and which samples
// each request reads (in order, after a step back or a jump, with B-frames),
// what an undecodable or unreadable sample gives, and the read-ahead
// threads handing frames over in order and stopping cleanly.
#include "AviTestSupport.h"
#include "DecodeRun.h"
#include "FileIO.h"
#include "Libav.h"
#include "RiffReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>

using namespace avitest;
using namespace avifile;

namespace {

// A movie's video stream as the decode run sees it, with a reader that
// notes every sample it reads and can be told to fail or to give garbage.
struct Movie {
    std::shared_ptr<File> file;
    std::shared_ptr<StreamData> video;
    SampleTable chunks;
    CodecSamples samples;

    std::mutex mutex;
    std::vector<std::int64_t> reads;  // sample indexes read, in order
    std::int64_t failRead = -1;      // this sample cannot be read
    std::int64_t garbage = -1;       // this sample reads as bytes no decoder takes

    std::vector<std::int64_t> TakeReads()
    {
        std::lock_guard lock(mutex);
        return std::exchange(reads, {});
    }
};

// Makes the movie with ffmpeg (testsrc2, 64x48) and opens its video stream
// through the reader; false (with a failure reported) when it cannot.
::testing::AssertionResult MakeMovie(const QTemporaryDir& dir, const QStringList& encode, int frames,
                                     Movie& m)
{
    const std::string path = Path(dir, "m.avi");
    const auto made = testsupport::ffmpegMakes(QStringList{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v",
                                         QString::number(frames)} +
                             encode + QStringList{QString::fromStdString(path)});
    if (!made)
        return made;
    std::vector<std::shared_ptr<StreamData>> streams;
    if (File::OpenRead(path, m.file) != S_OK || ParseMediaFile(m.file, streams) != S_OK ||
        streams.empty())
        return ::testing::AssertionFailure() << "our reader cannot open " << path;
    m.video = streams[0];
    m.chunks = m.video->chunks;
    m.samples.chunks = &m.chunks;
    m.samples.fixed = true;
    m.samples.read = [&m](std::size_t i, std::uint8_t* dst) {
        {
            std::lock_guard lock(m.mutex);
            m.reads.push_back(std::int64_t(i));
            if (std::int64_t(i) == m.failRead)
                return false;
            if (std::int64_t(i) == m.garbage) {
                std::memset(dst, 0x5A, m.chunks[i].size);
                return true;
            }
        }
        return m.file->ReadAt(m.chunks[i].offset, dst, m.chunks[i].size);
    };
    return ::testing::AssertionSuccess();
}

// Opens a run on the movie's codec, with FFmpeg's messages routed as the
// program routes them.
bool Open(avifile::Run& run, const Movie& m, AVCodecID codec)
{
    libav::RouteLog();
    BITMAPINFOHEADER h{};
    std::memcpy(&h, m.video->format.data(), sizeof h);
    RunFormat f;
    f.codec = avcodec_find_decoder(codec);
    f.tag = h.biCompression;
    f.width = h.biWidth;
    f.height = std::abs(h.biHeight);
    f.bitCount = h.biBitCount;
    f.extradata = m.video->format.data() + sizeof h;
    f.extradataSize = m.video->format.size() - sizeof h;
    return f.codec && OpenRun(run, f);
}

std::vector<std::int64_t> Keys(const Movie& m)
{
    std::vector<std::int64_t> keys;
    for (std::size_t i = 0; i < m.chunks.size(); ++i)
        if (m.chunks[i].flags & AVIIF_KEYFRAME)
            keys.push_back(std::int64_t(i));
    return keys;
}

// Each sample carries its own number as its picture's time stamp: the
// number of the sample whose picture the run shows.
std::int64_t Shown(const avifile::Run& run) { return run.last->pts; }

std::vector<std::int64_t> Range(std::int64_t from, std::int64_t to)
{
    std::vector<std::int64_t> v(std::size_t(to - from + 1));
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(DecodeRun, InOrderEverySampleIsReadOnceAndShowsItsOwnPicture)
{
    QTemporaryDir dir;
    Movie m;
    ASSERT_TRUE(MakeMovie(dir, {"-c:v", "mjpeg", "-q:v", "6"}, 10, m));
    avifile::Run run;
    ASSERT_TRUE(Open(run, m, AV_CODEC_ID_MJPEG));
    for (std::int64_t n = 0; n < 10; ++n) {
        ASSERT_TRUE(Decode(run, m.samples, n)) << n;
        EXPECT_EQ(Shown(run), n);
        EXPECT_EQ(m.TakeReads(), std::vector<std::int64_t>{n}) << n;
    }
    // Asking again for the frame it holds reads nothing.
    ASSERT_TRUE(Decode(run, m.samples, 9));
    EXPECT_EQ(Shown(run), 9);
    EXPECT_TRUE(m.TakeReads().empty());
}

// With B-frames the samples are stored in decoding order and the decoder
// holds pictures back: in order, each sample is still read once and every
// picture is shown once; asked for in any order, every frame is the
// picture it is in order.
TEST(DecodeRun, BFramesShowEveryPictureOnceInAnyOrder)
{
    QTemporaryDir dir;
    Movie m;
    ASSERT_TRUE(MakeMovie(dir, {"-c:v", "mpeg4", "-bf", "2", "-g", "9", "-q:v", "5"}, 30, m));
    std::vector<std::int64_t> inOrder;
    {
        avifile::Run run;
        ASSERT_TRUE(Open(run, m, AV_CODEC_ID_MPEG4));
        for (std::int64_t n = 0; n < 30; ++n) {
            ASSERT_TRUE(Decode(run, m.samples, n)) << n;
            inOrder.push_back(Shown(run));
        }
    }
    EXPECT_EQ(m.TakeReads(), Range(0, 29));
    EXPECT_TRUE(std::is_permutation(inOrder.begin(), inOrder.end(), Range(0, 29).begin()));
    EXPECT_NE(inOrder, Range(0, 29)) << "the movie has no B-frames to reorder";

    avifile::Run run;
    ASSERT_TRUE(Open(run, m, AV_CODEC_ID_MPEG4));
    for (const std::int64_t n : {15, 14, 29, 0, 9, 8, 10, 27, 1, 18, 17, 16, 3}) {
        ASSERT_TRUE(Decode(run, m.samples, n)) << n;
        EXPECT_EQ(Shown(run), inOrder[std::size_t(n)]) << n;
    }
}

// A step back, or a jump past a key frame, starts again at the key frame at
// or before the frame; a step forward with no key frame between goes on.
TEST(DecodeRun, RestartsAtTheKeyFrameBeforeOnlyWhenItMust)
{
    QTemporaryDir dir;
    Movie m;
    ASSERT_TRUE(MakeMovie(dir, {"-c:v", "mpeg4", "-bf", "0", "-g", "4", "-sc_threshold", "1000000000",
                                "-q:v", "5"},
                          12, m));
    ASSERT_EQ(Keys(m), (std::vector<std::int64_t>{0, 4, 8}));
    avifile::Run run;
    ASSERT_TRUE(Open(run, m, AV_CODEC_ID_MPEG4));
    struct Step {
        std::int64_t frame;
        std::vector<std::int64_t> reads;
    };
    const Step steps[] = {
        {2, {0, 1, 2}},     // from the first key frame
        {3, {3}},           // the next
        {1, {0, 1}},        // a step back
        {6, {4, 5, 6}},     // a jump past the key frame at 4
        {7, {7}},
        {5, {4, 5}},        // back within a key frame's run
        {11, {8, 9, 10, 11}},
        {9, {8, 9}},
        {10, {10}},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(Decode(run, m.samples, s.frame)) << s.frame;
        EXPECT_EQ(Shown(run), s.frame);
        EXPECT_EQ(m.TakeReads(), s.reads) << "frame " << s.frame;
    }
    // Restart by hand: the run begins at the given key frame.
    Restart(run, 4);
    ASSERT_TRUE(Decode(run, m.samples, 5));
    EXPECT_EQ(m.TakeReads(), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(KeyAtOrBefore(m.chunks, 7), 4);
    EXPECT_EQ(KeyAtOrBefore(m.chunks, 8), 8);
}

// An empty sample repeats the picture before it; a sample the decoder
// cannot make a picture of gives none, and a sample that cannot be read
// ends the run; the frames after either decode.
TEST(DecodeRun, EmptyUndecodableAndUnreadableSamples)
{
    QTemporaryDir dir;
    Movie m;
    ASSERT_TRUE(MakeMovie(dir, {"-c:v", "mjpeg", "-q:v", "6"}, 10, m));
    std::vector<SampleChunk> chunks(m.chunks.begin(), m.chunks.end());
    chunks[3].size = 0;  // as writers store a dropped frame: empty, no key frame
    chunks[3].flags = 0;
    m.chunks = SampleTable(chunks);
    m.garbage = 5;
    m.failRead = 8;
    // What the decoder says of the garbage is expected here.
    const libav::QuietScope quiet;
    avifile::Run run;
    ASSERT_TRUE(Open(run, m, AV_CODEC_ID_MJPEG));
    struct Ask {
        std::int64_t frame;
        std::int64_t shows;  // -1: no picture
    };
    for (const Ask& a : std::initializer_list<Ask>{{2, 2}, {3, 2}, {4, 4}, {5, -1}, {6, 6}, {3, 2},
                                                   {5, -1}, {8, -1}, {9, 9}, {7, 7}}) {
        const bool ok = Decode(run, m.samples, a.frame);
        EXPECT_EQ(ok, a.shows >= 0) << a.frame;
        if (ok) {
            EXPECT_EQ(Shown(run), a.shows) << a.frame;
        }
        if (a.frame == 8) {
            EXPECT_EQ(run.runStart, -1) << "a failed read leaves the run given up";
        }
    }
}

// Frames taken in order come from the threads, each the picture of its own
// sample (a frame whose sample cannot be read comes as none); a frame out
// of order stops them, and the runs are the caller's.
TEST(ReadAhead, HandsOverFramesInOrderAndStopsForAnyOther)
{
    QTemporaryDir dir;
    Movie m;
    ASSERT_TRUE(MakeMovie(dir, {"-c:v", "mjpeg", "-q:v", "6"}, 16, m));
    m.failRead = 3;
    for (const int runCount : {1, 2}) {
        SCOPED_TRACE(runCount);
        avifile::Run runs[2];
        ASSERT_TRUE(Open(runs[0], m, AV_CODEC_ID_MJPEG));
        ASSERT_TRUE(Open(runs[1], m, AV_CODEC_ID_MJPEG));
        ReadAhead ahead(runs, runCount, m.samples);
        FramePtr picture;
        EXPECT_FALSE(ahead.Take(0, picture)) << "nothing is decoded ahead before a start";
        ASSERT_TRUE(ahead.Start(0));
        for (std::int64_t n = 0; n < 6; ++n) {
            ASSERT_TRUE(ahead.Take(n, picture)) << n;
            if (n == 3) {
                EXPECT_EQ(picture, nullptr);
            } else {
                ASSERT_NE(picture, nullptr) << n;
                EXPECT_EQ(picture->pts, n);
            }
        }
        // Out of order: stopped, and it stays stopped.
        EXPECT_FALSE(ahead.Take(10, picture));
        const std::size_t readsWhenStopped = m.TakeReads().size();
        EXPECT_LE(readsWhenStopped, 6 + kAhead);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(m.TakeReads().empty());
        EXPECT_FALSE(ahead.Take(6, picture)) << "a stopped read-ahead gives nothing";

        // The caller decodes on the first run, then starts again after it.
        ASSERT_TRUE(Decode(runs[0], m.samples, 10));
        EXPECT_EQ(Shown(runs[0]), 10);
        ASSERT_TRUE(ahead.Start(11));
        for (std::int64_t n = 11; n < 16; ++n) {
            ASSERT_TRUE(ahead.Take(n, picture)) << n;
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture->pts, n);
        }
        m.TakeReads();
    }
}

// Ending the read-ahead while its threads are at work waits for the frames
// they are at, and nothing reads a sample afterwards.
TEST(ReadAhead, EndsCleanlyWhileDecoding)
{
    QTemporaryDir dir;
    Movie m;
    ASSERT_TRUE(MakeMovie(dir, {"-c:v", "mjpeg", "-q:v", "6"}, 8, m));
    for (const int taken : {0, 1, 3}) {
        SCOPED_TRACE(taken);
        avifile::Run runs[2];
        ASSERT_TRUE(Open(runs[0], m, AV_CODEC_ID_MJPEG));
        ASSERT_TRUE(Open(runs[1], m, AV_CODEC_ID_MJPEG));
        {
            ReadAhead ahead(runs, 2, m.samples);
            ASSERT_TRUE(ahead.Start(0));
            FramePtr picture;
            for (int n = 0; n < taken; ++n)
                ASSERT_TRUE(ahead.Take(n, picture));
        }
        m.TakeReads();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(m.TakeReads().empty());
    }
}

}  // namespace
