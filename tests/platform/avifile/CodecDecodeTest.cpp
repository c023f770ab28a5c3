// Compressed movies through the frame getter (libavcodec behind it): for
// each codec Debian's ffmpeg encodes, the frames we give are ffmpeg's own
// decode of the same frames to the bit, in any order of access; empty
// samples repeat the frame before; a missing codec, a truncated movie and
// damaged samples fail without harm.
#include "AviTestSupport.h"

#include <cstdlib>
#include <functional>

using namespace avitest;

namespace {

struct CodecCase {
    const char* name;
    QStringList encode;  // ffmpeg's output options
    const char* size;
    int frames;
    const char* fourcc;  // biCompression ffmpeg stores
};

const CodecCase kCodecCases[] = {
    {"mjpeg", {"-c:v", "mjpeg", "-q:v", "6"}, "64x48", 12, "MJPG"},
    // B-frames: the samples are stored in decoding order and the decoder
    // holds pictures back.
    {"mpeg4_bframes", {"-c:v", "mpeg4", "-bf", "2", "-g", "9", "-q:v", "5"}, "64x48", 30, "FMP4"},
    {"h264_bframes",
     {"-c:v", "libx264", "-bf", "3", "-g", "10", "-keyint_min", "10", "-pix_fmt", "yuv420p",
      "-preset", "fast"},
     "64x48", 30, "H264"},
    {"dv", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-r", "25"}, "720x576", 5, "dvsd"},
    {"cinepak", {"-c:v", "cinepak"}, "64x48", 12, "cvid"},
    {"msvideo1", {"-c:v", "msvideo1"}, "64x48", 12, "MSVC"},
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// What ffmpeg decodes, one top-down BGR24 frame after another.
QByteArray FfmpegFrames(const std::string& movie)
{
    return testsupport::ffmpegVideoBgr24(QString::fromStdString(movie));
}

struct OpenMovie : OpenedVideo {
    bool Open(const std::string& path, WORD bits = 0) { return OpenVideo(path, *this, bits); }
};

std::string MakeMovie(const QTemporaryDir& dir, const CodecCase& c)
{
    const std::string movie = Path(dir, "m.avi");
    const bool ok = testsupport::ffmpegMakes(QStringList{"-f", "lavfi", "-i", QString("testsrc2=size=%1:rate=25").arg(c.size),
                                       "-frames:v", QString::number(c.frames)} +
                           c.encode + QStringList{QString::fromStdString(movie)});
    EXPECT_TRUE(ok);
    return ok ? movie : std::string();
}

class CompressedMovie : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CompressedMovie, FramesEqualFfmpegsDecodeInAnyOrder)
{
    const CodecCase& c = GetParam();
    QTemporaryDir dir;
    const std::string movie = MakeMovie(dir, c);
    ASSERT_FALSE(movie.empty());
    OpenMovie m;
    ASSERT_TRUE(m.Open(movie));
    AVISTREAMINFOA info{};
    AVIStreamInfo(m.video.p, &info, sizeof info);
    ASSERT_EQ(AVIStreamLength(m.video.p), c.frames);
    BITMAPINFOHEADER format{};
    LONG formatSize = sizeof format;
    AVIStreamReadFormat(m.video.p, 0, &format, &formatSize);
    EXPECT_EQ(format.biCompression, mmioFOURCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]));

    const QByteArray theirs = FfmpegFrames(movie);
    const int frameBytes = int(theirs.size() / c.frames);
    ASSERT_EQ(frameBytes * c.frames, theirs.size());
    ASSERT_EQ(frameBytes, format.biWidth * std::abs(format.biHeight) * 3);
    const auto expected = [&](LONG n) { return theirs.mid(n * frameBytes, frameBytes); };

    // Start, middle, end, a step back, then on from there; the first and
    // second frames after a key frame; a repeat of the same frame.
    const LONG last = c.frames - 1, mid = c.frames / 2;
    for (const LONG n : {LONG(0), mid, last, LONG(mid - 1), mid, LONG(mid + 1), LONG(1), LONG(1), last}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(GetterFrameBgr24(m.getter.p, n) == expected(n)) << "frame " << n << " differs";
    }
    EXPECT_EQ(AVIStreamGetFrame(m.getter.p, c.frames), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(m.getter.p, -1), nullptr);

    // Every frame front to back, then back to front.
    int frames = 0;
    EXPECT_TRUE(OurVideoBgr24(movie, &frames) == theirs);
    for (LONG n = last; n >= 0; --n)
        ASSERT_TRUE(GetterFrameBgr24(m.getter.p, n) == expected(n)) << "frame " << n << " going backwards";
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedMovie, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

const CodecCase& Mjpeg() { return kCodecCases[0]; }

TEST(CompressedMovieFormats, ThirtyTwoBitsAskedForGiveTheSamePixelsWithAZeroFourthByte)
{
    QTemporaryDir dir;
    const std::string movie = MakeMovie(dir, kCodecCases[1]);
    OpenMovie m24, m32;
    ASSERT_TRUE(m24.Open(movie, 24));
    ASSERT_TRUE(m32.Open(movie, 32));
    for (const LONG n : {LONG(3), LONG(2)}) {
        const auto* a = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(m24.getter.p, n));
        const auto* b = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(m32.getter.p, n));
        ASSERT_TRUE(a && b);
        ASSERT_EQ(b->biBitCount, 32);
        ASSERT_EQ(b->biHeight, a->biHeight);
        EXPECT_EQ(b->biSizeImage, DWORD(b->biWidth * b->biHeight * 4));
        const auto* pa = reinterpret_cast<const std::uint8_t*>(a) + 40;
        const auto* pb = reinterpret_cast<const std::uint8_t*>(b) + 40;
        const int strideA = (a->biWidth * 3 + 3) & ~3;
        bool same = true;
        for (int y = 0; y < a->biHeight; ++y)
            for (int x = 0; x < a->biWidth; ++x)
                same = same && std::memcmp(pa + y * strideA + 3 * x, pb + (y * a->biWidth + x) * 4, 3) == 0 &&
                       pb[(y * a->biWidth + x) * 4 + 3] == 0;
        EXPECT_TRUE(same) << "frame " << n;
    }
}

// A movie's video samples, as stored.
struct Samples {
    AVISTREAMINFOA info{};
    QByteArray format;
    std::vector<QByteArray> data;
};

Samples ReadSamples(const std::string& path)
{
    Samples s;
    OpenMovie m;
    if (AVIFileOpen(&m.file.p, path.c_str(), OF_READ, nullptr) != S_OK ||
        AVIFileGetStream(m.file.p, &m.video.p, streamtypeVIDEO, 0) != S_OK)
        return s;
    AVIStreamInfo(m.video.p, &s.info, sizeof s.info);
    LONG size = 0;
    AVIStreamReadFormat(m.video.p, 0, nullptr, &size);
    s.format.resize(size);
    AVIStreamReadFormat(m.video.p, 0, s.format.data(), &size);
    for (LONG n = 0; n < AVIStreamLength(m.video.p); ++n) {
        LONG bytes = 0, got = 0;
        AVIStreamRead(m.video.p, n, 1, nullptr, 0, &bytes, &got);
        QByteArray d(bytes, 0);
        AVIStreamRead(m.video.p, n, 1, d.data(), bytes, &bytes, &got);
        s.data.push_back(d);
    }
    return s;
}

// Writes a movie of the samples through our library, each a key frame when
// isKey says so.
std::string WriteSamples(const QTemporaryDir& dir, const Samples& s, const std::vector<QByteArray>& samples,
                         const std::function<bool(const QByteArray&)>& isKey)
{
    const std::string to = Path(dir, "rewritten.avi");
    FileRef out;
    StreamRef stream;
    if (AVIFileOpen(&out.p, to.c_str(), OF_WRITE | OF_CREATE, nullptr) != S_OK ||
        AVIFileCreateStream(out.p, &stream.p, &s.info) != S_OK ||
        AVIStreamSetFormat(stream.p, 0, s.format.constData(), LONG(s.format.size())) != S_OK)
        return {};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        LONG sw = 0, bw = 0;
        if (AVIStreamWrite(stream.p, LONG(i), 1, samples[i].constData(), LONG(samples[i].size()),
                           isKey(samples[i]) ? AVIIF_KEYFRAME : 0, &sw, &bw) != S_OK)
            return {};
    }
    return to;
}

TEST(CompressedMovieFormats, AnEmptySampleRepeatsTheFrameBeforeAndARejectedOneFailsAlone)
{
    QTemporaryDir dir;
    const std::string movie = MakeMovie(dir, Mjpeg());
    const Samples s = ReadSamples(movie);
    ASSERT_EQ(int(s.data.size()), Mjpeg().frames);
    const QByteArray garbage(300, '\x5A');  // no marker of a JPEG picture in it
    const std::string rewritten =
        WriteSamples(dir, s, {s.data[0], s.data[1], {}, {}, s.data[4], garbage, s.data[6]},
                     [](const QByteArray& d) { return !d.isEmpty(); });
    ASSERT_FALSE(rewritten.empty());
    const QByteArray theirs = FfmpegFrames(movie);
    const int frameBytes = int(theirs.size() / Mjpeg().frames);
    OpenMovie m;
    ASSERT_TRUE(m.Open(rewritten));
    ASSERT_EQ(AVIStreamLength(m.video.p), 7);
    const int shows[] = {0, 1, 1, 1, 4, -1, 6};  // -1: no frame
    // In order (the next frame is decoded ahead: the empty samples, the key
    // frame after them and the sample the codec rejects), then out of order.
    for (const LONG n : {0, 1, 2, 3, 4, 5, 6, 3, 0, 2, 5, 4, 1, 6, 5}) {
        const QByteArray expected = shows[n] < 0 ? QByteArray() : theirs.mid(shows[n] * frameBytes, frameBytes);
        EXPECT_TRUE(GetterFrameBgr24(m.getter.p, n) == expected) << n;
    }
}

// The MPEG-4 coding type of a sample's first picture: 0 I, 1 P, 2 B.
int VopType(const QByteArray& d)
{
    const qsizetype at = d.indexOf(QByteArray("\0\0\1\xB6", 4));
    return at >= 0 && at + 4 < d.size() ? std::uint8_t(d[at + 4]) >> 6 : -1;
}

// DivX and XviD store B-frames "packed": each P-frame's sample also holds
// the B-frame that is shown before it, and a tiny not-coded picture (N_VOP)
// takes the B-frame's own place. Decoded, it is the unpacked movie.
TEST(CompressedMovieFormats, PackedBFramesDecodeAsTheUnpackedMovie)
{
    QTemporaryDir dir;
    const CodecCase plain{"mpeg4", {"-c:v", "mpeg4", "-bf", "1", "-g", "8", "-q:v", "5"}, "64x48", 21, "FMP4"};
    const std::string movie = MakeMovie(dir, plain);
    const Samples s = ReadSamples(movie);
    ASSERT_EQ(int(s.data.size()), plain.frames);
    // The user data that tells the decoder the stream is packed, before the
    // first picture; then every P-frame sample followed by a B-frame sample
    // takes it in, and an N_VOP (a not-coded P picture) stands in its place.
    const QByteArray nvop("\0\0\1\xB6\x50\x00\x00\x00", 8);
    std::vector<QByteArray> packed;
    int pairs = 0;
    for (std::size_t i = 0; i < s.data.size(); ++i) {
        QByteArray d = s.data[i];
        if (i == 0)
            d.insert(d.indexOf(QByteArray("\0\0\1\xB6", 4)), QByteArray("\0\0\1\xB2" "DivX503b1393p", 17));
        if (VopType(d) == 1 && i + 1 < s.data.size() && VopType(s.data[i + 1]) == 2) {
            packed.push_back(d + s.data[i + 1]);
            packed.push_back(nvop);
            ++i;
            ++pairs;
        } else {
            packed.push_back(d);
        }
    }
    ASSERT_GT(pairs, 3);
    const std::string rewritten = WriteSamples(dir, s, packed, [](const QByteArray& d) { return VopType(d) == 0; });
    ASSERT_FALSE(rewritten.empty());

    const QByteArray theirs = FfmpegFrames(movie);
    const int frameBytes = int(theirs.size() / plain.frames);
    OpenMovie m;
    ASSERT_TRUE(m.Open(rewritten));
    ASSERT_EQ(AVIStreamLength(m.video.p), plain.frames);
    for (LONG n = 0; n < plain.frames; ++n)
        EXPECT_TRUE(GetterFrameBgr24(m.getter.p, n) == theirs.mid(n * frameBytes, frameBytes)) << "frame " << n;
    for (const LONG n : {LONG(10), LONG(9), LONG(3), LONG(20), LONG(16), LONG(8)})
        EXPECT_TRUE(GetterFrameBgr24(m.getter.p, n) == theirs.mid(n * frameBytes, frameBytes)) << "frame " << n;
}

// A not-coded picture (N_VOP) in a movie without B-frames, where an
// encoder dropped a frame: the decoder gives no picture for it, and the
// frame before is shown again.
TEST(CompressedMovieFormats, ANotCodedPictureRepeatsTheFrameBefore)
{
    QTemporaryDir dir;
    const CodecCase plain{"mpeg4", {"-c:v", "mpeg4", "-bf", "0", "-g", "8", "-q:v", "5"}, "64x48", 12, "FMP4"};
    const std::string movie = MakeMovie(dir, plain);
    const Samples s = ReadSamples(movie);
    ASSERT_EQ(int(s.data.size()), plain.frames);
    ASSERT_EQ(VopType(s.data[8]), 0);
    std::vector<QByteArray> samples = s.data;
    samples[7] = QByteArray("\0\0\1\xB6\x50\x00\x00\x00", 8);
    const std::string rewritten = WriteSamples(dir, s, samples, [](const QByteArray& d) { return VopType(d) == 0; });
    const QByteArray theirs = FfmpegFrames(movie);
    const int frameBytes = int(theirs.size() / plain.frames);
    OpenMovie m;
    ASSERT_TRUE(m.Open(rewritten));
    for (const LONG n : {LONG(6), LONG(7), LONG(8), LONG(7), LONG(11), LONG(5), LONG(9)})
        EXPECT_TRUE(GetterFrameBgr24(m.getter.p, n) == theirs.mid((n == 7 ? 6 : n) * frameBytes, frameBytes))
            << "frame " << n;
}

// Frames asked for in order are decoded ahead on the decoder's own thread
// (Motion JPEG: two threads, each a frame), which are still at work when
// the getter closes at any of these points.
TEST(CompressedMovieFormats, ClosingWhileFramesAreDecodedAheadIsClean)
{
    for (const CodecCase& c : {kCodecCases[0], kCodecCases[1]}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string movie = MakeMovie(dir, c);
        const QByteArray theirs = FfmpegFrames(movie);
        const int frameBytes = int(theirs.size() / c.frames);
        for (const LONG last : {1, 2, 5, 8, 9}) {
            OpenMovie m;
            ASSERT_TRUE(m.Open(movie));
            for (LONG n = 0; n <= last; ++n)
                ASSERT_TRUE(GetterFrameBgr24(m.getter.p, n) == theirs.mid(n * frameBytes, frameBytes)) << n;
        }
    }
}

// A getter on a stream still being written sees the samples written after
// it opened; the table grows between its calls, so nothing reads it ahead.
TEST(CompressedMovieFormats, AStreamStillBeingWrittenGivesTheFramesWrittenSoFar)
{
    QTemporaryDir dir;
    const CodecCase& mpeg4 = kCodecCases[1];
    const std::string movie = MakeMovie(dir, mpeg4);
    const Samples s = ReadSamples(movie);
    ASSERT_EQ(int(s.data.size()), mpeg4.frames);
    const QByteArray theirs = FfmpegFrames(movie);
    const int frameBytes = int(theirs.size() / mpeg4.frames);

    const std::string to = Path(dir, "growing.avi");
    FileRef out;
    StreamRef stream;
    ASSERT_EQ(AVIFileOpen(&out.p, to.c_str(), OF_WRITE | OF_CREATE, nullptr), S_OK);
    ASSERT_EQ(AVIFileCreateStream(out.p, &stream.p, &s.info), S_OK);
    ASSERT_EQ(AVIStreamSetFormat(stream.p, 0, s.format.constData(), LONG(s.format.size())), S_OK);
    GetFrameRef getter;
    LONG written = 0;
    const auto writeUpTo = [&](LONG end) {
        for (; written < end; ++written)
            ASSERT_EQ(AVIStreamWrite(stream.p, written, 1, s.data[written].constData(),
                                     LONG(s.data[written].size()),
                                     VopType(s.data[written]) == 0 ? AVIIF_KEYFRAME : 0, nullptr, nullptr),
                      S_OK);
    };
    // The last frames of a part need the samples after them (B-frames), so
    // each part is checked once the next one is written.
    writeUpTo(12);
    getter.p = AVIStreamGetFrameOpen(stream.p, nullptr);
    ASSERT_NE(getter.p, nullptr);
    for (LONG n = 0; n < 8; ++n)
        EXPECT_TRUE(GetterFrameBgr24(getter.p, n) == theirs.mid(n * frameBytes, frameBytes)) << n;
    writeUpTo(mpeg4.frames);
    for (LONG n = 8; n < mpeg4.frames; ++n)
        EXPECT_TRUE(GetterFrameBgr24(getter.p, n) == theirs.mid(n * frameBytes, frameBytes)) << n;
}

TEST(CompressedMovieFormats, ACodecTheSystemLacksOpensNoGetter)
{
    QTemporaryDir dir;
    const std::string movie = MakeMovie(dir, Mjpeg());
    QByteArray bytes = Read(movie);
    // biCompression and fccHandler both become a code no codec has.
    for (const char* tag : {"MJPG", "mjpg"})
        for (qsizetype at = bytes.indexOf(tag); at >= 0; at = bytes.indexOf(tag, at + 4))
            if (at < bytes.indexOf("movi"))
                bytes.replace(at, 4, "QQZZ");
    const std::string unknown = Path(dir, "unknown.avi");
    Write(unknown, bytes);
    OpenMovie m;
    EXPECT_FALSE(m.Open(unknown));
    ASSERT_NE(m.video.p, nullptr);
    EXPECT_EQ(m.getter.p, nullptr);
}

TEST(CompressedMovieFormats, TruncatedAndDamagedMoviesFailCleanly)
{
    QTemporaryDir dir;
    const CodecCase& mpeg4 = kCodecCases[1];
    const std::string movie = MakeMovie(dir, mpeg4);
    const QByteArray whole = Read(movie);
    const QByteArray theirs = FfmpegFrames(movie);
    const int frameBytes = int(theirs.size() / mpeg4.frames);

    // Cut off in the middle of the movie data: the frames before the cut
    // are there; the rest of the movie is not.
    const std::string cut = Path(dir, "cut.avi");
    Write(cut, whole.left(whole.indexOf("movi") + (whole.size() - whole.indexOf("movi")) / 2));
    {
        OpenMovie m;
        ASSERT_TRUE(m.Open(cut));
        const LONG length = AVIStreamLength(m.video.p);
        EXPECT_GT(length, 2);
        EXPECT_LT(length, mpeg4.frames);
        EXPECT_TRUE(GetterFrameBgr24(m.getter.p, 0) == theirs.left(frameBytes));
        // Backwards, then in order up to the cut, where the frame decoded
        // ahead of the one asked for is the one that cannot be read.
        for (LONG n = length - 1; n >= 0; --n) {
            const QByteArray f = GetterFrameBgr24(m.getter.p, n);
            EXPECT_TRUE(f.isEmpty() || f.size() == frameBytes);
        }
        for (LONG n = 0; n < length; ++n) {
            const QByteArray f = GetterFrameBgr24(m.getter.p, n);
            EXPECT_TRUE(f.isEmpty() || f.size() == frameBytes) << n;
        }
        EXPECT_EQ(AVIStreamGetFrame(m.getter.p, length), nullptr);
    }

    // Every sample's second half overwritten: whatever the decoder makes of
    // it, each frame is a whole frame or none, in any order.
    QByteArray damaged = whole;
    for (qsizetype at = damaged.indexOf("00dc"); at >= 0; at = damaged.indexOf("00dc", at + 8)) {
        const std::uint32_t size = std::uint8_t(damaged[at + 4]) | std::uint8_t(damaged[at + 5]) << 8 |
                                   std::uint8_t(damaged[at + 6]) << 16;
        if (at + 8 + qsizetype(size) > damaged.size() || size < 8)
            continue;
        for (std::uint32_t i = size / 2; i < size; ++i)
            damaged[at + 8 + i] = char(0xA5 ^ (i * 7));
    }
    const std::string bad = Path(dir, "damaged.avi");
    Write(bad, damaged);
    OpenMovie m;
    ASSERT_TRUE(m.Open(bad));
    std::vector<LONG> order{0, mpeg4.frames - 1, 5, 4, 17, 1};
    for (LONG n = 0; n < mpeg4.frames; ++n)
        order.push_back(n);
    for (const LONG n : order) {
        const QByteArray f = GetterFrameBgr24(m.getter.p, n);
        EXPECT_TRUE(f.isEmpty() || f.size() == frameBytes) << n;
    }
}

}  // namespace
