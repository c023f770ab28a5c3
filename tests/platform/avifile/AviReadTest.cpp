// Reading movies that others wrote: ffmpeg's AVIs decode through our frame
// getter to exactly the pixels ffmpeg decodes, and their audio read by
// sample number equals ffmpeg's; hand-built layouts (idx1 offsets from the
// file start, no or a broken idx1, 'rec ' lists, OpenDML indexes, top-down
// frames) read the same.
#include "AviTestSupport.h"

using namespace avitest;

namespace {

struct FfmpegCase {
    const char* name;
    const char* pixFmt;
    int width, height, frames;
    const char* audioCodec;  // nullptr: no audio
    const char* audioRaw;    // ffmpeg's raw format equal to the stored samples
    int channels;
};

const FfmpegCase kFfmpegCases[] = {
    {"bgr24_odd", "bgr24", 33, 17, 7, nullptr, nullptr, 0},
    {"bgr24_1x1", "bgr24", 1, 1, 3, nullptr, nullptr, 0},
    {"bgr24_pcm_s16", "bgr24", 64, 48, 12, "pcm_s16le", "s16le", 2},
    {"bgra", "bgra", 31, 9, 5, nullptr, nullptr, 0},
    {"pal8_pcm_u8", "pal8", 35, 21, 6, "pcm_u8", "u8", 1},
    {"rgb555", "rgb555le", 17, 11, 5, "pcm_s16le", "s16le", 1},
    {"bgr24_1080p", "bgr24", 1920, 1080, 2, nullptr, nullptr, 0},
};

class FfmpegWritesWeRead : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegWritesWeRead, FramesAndSamplesMatchFfmpeg)
{
    const FfmpegCase& c = GetParam();
    QTemporaryDir dir;
    const std::string movie = Path(dir, "m.avi");
    // Each source ends by itself: an -frames:v or -t cut across two inputs
    // leaves as much sound as ffmpeg's threads read by then.
    const QString seconds = QString::number(c.frames / 10.0);
    QStringList args{"-f", "lavfi", "-i",
                     QString("testsrc=size=%1x%2:rate=10:duration=%3").arg(c.width).arg(c.height).arg(seconds)};
    if (c.audioCodec)
        args << "-f" << "lavfi" << "-i" << "sine=frequency=330:sample_rate=11025:duration=" + seconds;
    args << "-c:v" << "rawvideo" << "-pix_fmt" << c.pixFmt;
    if (c.audioCodec)
        args << "-c:a" << c.audioCodec << "-ac" << QString::number(c.channels);
    args << QString::fromStdString(movie);
    ASSERT_TRUE(testsupport::ffmpegMakes(args));

    int frames = 0;
    const QByteArray ours = OurVideoBgr24(movie, &frames);
    const QByteArray theirs = testsupport::ffmpegVideoBgr24(QString::fromStdString(movie));
    ASSERT_FALSE(theirs.isEmpty());
    EXPECT_EQ(frames, c.frames);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << "decoded pixels differ";

    if (c.audioCodec) {
        const QByteArray ref = testsupport::ffmpegAudio(QString::fromStdString(movie), c.audioRaw);
        ASSERT_FALSE(ref.isEmpty());
        // Read the whole stream in awkward pieces, then single samples
        // picked by number.
        EXPECT_TRUE(OurAudio(movie, 333) == ref);
        FileRef f;
        StreamRef a;
        ASSERT_EQ(AVIFileOpen(&f.p, movie.c_str(), OF_READ, nullptr), S_OK);
        ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), S_OK);
        AVISTREAMINFOA info{};
        ASSERT_EQ(AVIStreamInfo(a.p, &info, sizeof info), S_OK);
        const LONG block = LONG(info.dwSampleSize);
        ASSERT_EQ(block, c.channels * (QString(c.audioRaw) == "u8" ? 1 : 2));
        EXPECT_EQ(AVIStreamLength(a.p) * block, ref.size());
        for (LONG n : {0L, 1L, 1023L, 1024L, 2047L, long(AVIStreamLength(a.p) - 1)}) {
            char sample[8] = {};
            LONG bytes = 0, samples = 0;
            ASSERT_EQ(AVIStreamRead(a.p, n, 1, sample, sizeof sample, &bytes, &samples), S_OK);
            ASSERT_EQ(samples, 1);
            EXPECT_EQ(QByteArray(sample, bytes), ref.mid(n * block, block)) << "sample " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FfmpegWritesWeRead, ::testing::ValuesIn(kFfmpegCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hand-built layouts

// A 2x2 24-bit movie of three frames whose pixels are all `n` (frame n),
// plus a one-channel 8-bit audio stream of 4 samples per chunk.
struct HandMovie {
    QByteArray hdrl;
    std::vector<QByteArray> chunks;  // movi chunks in order
};

QByteArray Frame(char value) { return QByteArray(16, value); }  // 2 rows of 6 bytes + 2 pad

HandMovie TwoStreamMovie()
{
    HandMovie m;
    m.hdrl = List("hdrl", Avih(40000, 2, 2, 2) +
                              List("strl", Strh("vids", 1, 25, 3, 0) + Chunk("strf", Bih(2, 2, 24))) +
                              List("strl", Strh("auds", 1, 8000, 12, 1) +
                                               Chunk("strf", WaveFormat(1, 1, 8000, 8))));
    for (char n = 1; n <= 3; ++n) {
        m.chunks.push_back(Chunk("00db", Frame(n)));
        m.chunks.push_back(Chunk("01wb", QByteArray(4, char(0x40 + n))));
    }
    return m;
}

// Assembles RIFF AVI with an idx1 whose offsets count from `base`
// ("movi": the list type; "file": the file start; "none": no idx1).
QByteArray Assemble(const HandMovie& m, const std::string& base, const QByteArray& moviPrefix = {})
{
    QByteArray movi = moviPrefix;
    std::vector<int> offsets;
    for (const QByteArray& c : m.chunks) {
        offsets.push_back(4 + int(movi.size()));
        movi += c;
    }
    const int moviListTypePos = 12 + int(m.hdrl.size()) + 8;
    QByteArray idx;
    for (std::size_t i = 0; i < m.chunks.size(); ++i) {
        const QByteArray& c = m.chunks[i];
        std::uint32_t size;
        std::memcpy(&size, c.constData() + 4, 4);
        const int off = base == "file" ? moviListTypePos + offsets[i] : offsets[i];
        idx += Idx1Entry(c.left(4).constData(), AVIIF_KEYFRAME, std::uint32_t(off), size);
    }
    QByteArray body = m.hdrl + List("movi", movi);
    if (base != "none")
        body += Chunk("idx1", idx);
    return Riff("AVI ", body);
}

// Reads frame n's first byte and the audio, or reports what failed.
void ExpectHandMovieReads(const std::string& path)
{
    FileRef f;
    ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
    StreamRef v, a;
    ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), S_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), S_OK);
    EXPECT_EQ(AVIStreamLength(v.p), 3);
    EXPECT_EQ(AVIStreamLength(a.p), 12);
    GetFrameRef g;
    g.p = AVIStreamGetFrameOpen(v.p, nullptr);
    ASSERT_NE(g.p, nullptr);
    for (LONG n = 0; n < 3; ++n) {
        const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(g.p, n));
        ASSERT_NE(dib, nullptr) << "frame " << n;
        EXPECT_EQ(dib[40], n + 1) << "frame " << n;
    }
    char audio[12];
    LONG bytes = 0, samples = 0;
    ASSERT_EQ(AVIStreamRead(a.p, 0, 12, audio, sizeof audio, &bytes, &samples), S_OK);
    EXPECT_EQ(QByteArray(audio, 12), QByteArray(4, 0x41) + QByteArray(4, 0x42) + QByteArray(4, 0x43));
}

TEST(HandBuiltLayouts, IndexOffsetsFromMoviOrFileStartAndNoIndexReadAlike)
{
    for (const char* base : {"movi", "file", "none"}) {
        SCOPED_TRACE(base);
        QTemporaryDir dir;
        const std::string path = Path(dir, "m.avi");
        Write(path, Assemble(TwoStreamMovie(), base, Chunk("JUNK", QByteArray(5, 0))));
        ExpectHandMovieReads(path);
    }
}

TEST(HandBuiltLayouts, RecListsAndJunkInsideMovi)
{
    HandMovie m = TwoStreamMovie();
    std::vector<QByteArray> grouped;
    for (std::size_t i = 0; i < m.chunks.size(); i += 2)
        grouped.push_back(List("rec ", m.chunks[i] + Chunk("JUNK", QByteArray(3, 0)) + m.chunks[i + 1]));
    m.chunks = grouped;
    QTemporaryDir dir;
    const std::string path = Path(dir, "m.avi");
    Write(path, Assemble(m, "none"));
    ExpectHandMovieReads(path);
}

TEST(HandBuiltLayouts, IndexThatPointsPastTheEndIsRebuiltFromTheData)
{
    QByteArray file = Assemble(TwoStreamMovie(), "movi");
    // The last idx1 entry's offset now points far beyond the file.
    file.replace(file.size() - 8, 4, U32(0x7FFFFFF0));
    QTemporaryDir dir;
    const std::string path = Path(dir, "m.avi");
    Write(path, file);
    ExpectHandMovieReads(path);
}

TEST(HandBuiltLayouts, OpenDmlSuperIndexIsUsed)
{
    // Frames at known places in movi, found only through indx -> ix00; the
    // idx1 is deliberately wrong (it lists the frames in reverse).
    const QByteArray frames = Chunk("00db", Frame(1)) + Chunk("00db", Frame(2));
    const QByteArray strlHead = Strh("vids", 1, 25, 2, 0) + Chunk("strf", Bih(2, 2, 24));
    // Sizes: RIFF(12) + LIST hdrl(12) + avih(64) + LIST strl(12) + strh(64) +
    // strf(48) + indx(8 + 24 + 16) = 260; then LIST movi (12).
    const int moviData = 260 + 12;
    const int ixPos = moviData + int(frames.size());
    const QByteArray ix = Chunk("ix00", U16(2) + QByteArray(1, 0) + QByteArray(1, 1) + U32(2) +
                                            QByteArray("00db", 4) + U64(0) + U32(0) +
                                            U32(moviData + 8) + U32(16) +        // frame 1
                                            U32(moviData + 24 + 8) + U32(16));   // frame 2
    const QByteArray indx = Chunk("indx", U16(4) + QByteArray(1, 0) + QByteArray(1, 0) + U32(1) +
                                              QByteArray("00db", 4) + QByteArray(12, 0) +
                                              U64(std::uint64_t(ixPos)) + U32(std::uint32_t(ix.size())) + U32(2));
    const QByteArray hdrl = List("hdrl", Avih(40000, 1, 2, 2) + List("strl", strlHead + indx));
    ASSERT_EQ(12 + hdrl.size(), 260);
    const QByteArray idx1 = Idx1Entry("00db", AVIIF_KEYFRAME, 4 + 24, 16) + Idx1Entry("00db", AVIIF_KEYFRAME, 4, 16);
    const QByteArray file = Riff("AVI ", hdrl + List("movi", frames + ix) + Chunk("idx1", idx1));
    QTemporaryDir dir;
    const std::string path = Path(dir, "m.avi");
    Write(path, file);

    FileRef f;
    StreamRef v;
    ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), S_OK);
    ASSERT_EQ(AVIStreamLength(v.p), 2);
    GetFrameRef g;
    g.p = AVIStreamGetFrameOpen(v.p, nullptr);
    ASSERT_NE(g.p, nullptr);
    for (LONG n = 0; n < 2; ++n) {
        const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(g.p, n));
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(dib[40], n + 1);
    }
}

TEST(HandBuiltLayouts, TopDownAndBottomUpFramesShowTheSamePicture)
{
    // Row 0 in memory is the top row of a top-down frame and the bottom row
    // of a bottom-up one: store the rows in opposite orders.
    const QByteArray top(6, char(0x11)), bottom(6, char(0x22));
    const QByteArray pad(2, 0);
    QTemporaryDir dir;
    QByteArray results[2];
    for (int i = 0; i < 2; ++i) {
        const bool topDown = i == 1;
        const QByteArray rows = topDown ? top + pad + bottom + pad : bottom + pad + top + pad;
        const QByteArray hdrl = List("hdrl", Avih(40000, 1, 2, 2) +
                                                 List("strl", Strh("vids", 1, 25, 1, 0) +
                                                                  Chunk("strf", Bih(2, topDown ? -2 : 2, 24))));
        const std::string path = Path(dir, topDown ? "td.avi" : "bu.avi");
        Write(path, Riff("AVI ", hdrl + List("movi", Chunk("00db", rows))));
        results[i] = OurVideoBgr24(path);
        ASSERT_EQ(results[i], top + bottom);
        EXPECT_EQ(results[i], testsupport::ffmpegVideoBgr24(QString::fromStdString(path)));
    }
}

TEST(HandBuiltLayouts, EmptyVideoChunkRepeatsThePreviousFrame)
{
    HandMovie m;
    m.hdrl = List("hdrl", Avih(40000, 1, 2, 2) +
                              List("strl", Strh("vids", 1, 25, 3, 0) + Chunk("strf", Bih(2, 2, 24))));
    m.chunks = {Chunk("00db", Frame(7)), Chunk("00db", QByteArray()), Chunk("00db", Frame(9))};
    QTemporaryDir dir;
    const std::string path = Path(dir, "m.avi");
    Write(path, Assemble(m, "movi"));
    const QByteArray frames = OurVideoBgr24(path);
    ASSERT_EQ(frames.size(), 3 * 12);
    EXPECT_EQ(frames.mid(12, 12), QByteArray(12, 7));
    EXPECT_EQ(frames.mid(24, 12), QByteArray(12, 9));
}

// RLE8 delta frames: a sample draws only what changed over the frame
// before, so the getter must decode from the last key frame, whatever order
// the frames are asked in. ffmpeg decodes the same movie front to back.
// (No sample is 24 bytes long: ffmpeg takes a sample of exactly the raw
// frame's size for an uncompressed one.)
TEST(HandBuiltLayouts, Rle8DeltaFramesMatchFfmpegInAnyOrder)
{
    QByteArray palette;
    for (const char* bgr : {"\x00\x00\x00", "\x00\x00\xff", "\x00\xff\x00", "\xff\x00\x00"})
        palette += QByteArray(bgr, 3) + QByteArray(1, 0);
    const int w = 8, h = 3, row = w * 3;
    const QByteArray strf = Bih(w, h, 8, BI_RLE8, 4) + palette;
    auto bytes = [](std::initializer_list<int> v) {
        QByteArray b;
        for (int x : v)
            b += char(x);
        return b;
    };
    const QByteArray key = bytes({8, 1, 0, 0,        // bottom row: 8 x colour 1, end of line
                                  4, 2, 4, 3, 0, 0,  // middle row: 4 x colour 2, 4 x colour 3
                                  8, 3,              // top row: 8 x colour 3
                                  0, 1});            // end of bitmap
    const QByteArray delta1 = bytes({0, 2, 1, 1,     // move to x 1 of the middle row
                                     1, 3,           // one pixel of colour 3
                                     0, 1});
    const QByteArray delta2 = bytes({0, 2, 3, 0,     // x 3 of the bottom row
                                     1, 2, 0, 0,     // one pixel of colour 2, end of line
                                     2, 0, 0, 1});   // two of colour 0 at the middle row's start
    const QByteArray hdrl = List("hdrl", Avih(100000, 1, w, h) +
                                             List("strl", Strh("vids", 1, 10, 3, 0) + Chunk("strf", strf)));
    const QByteArray movi = Chunk("00dc", key) + Chunk("00dc", delta1) + Chunk("00dc", delta2);
    const int k = int(Chunk("00dc", key).size()), d1 = int(Chunk("00dc", delta1).size());
    const QByteArray idx1 = Idx1Entry("00dc", AVIIF_KEYFRAME, 4, std::uint32_t(key.size())) +
                            Idx1Entry("00dc", 0, std::uint32_t(4 + k), std::uint32_t(delta1.size())) +
                            Idx1Entry("00dc", 0, std::uint32_t(4 + k + d1), std::uint32_t(delta2.size()));
    QTemporaryDir dir;
    const std::string path = Path(dir, "rle.avi");
    Write(path, Riff("AVI ", hdrl + List("movi", movi) + Chunk("idx1", idx1)));

    const QByteArray theirs = testsupport::ffmpegVideoBgr24(QString::fromStdString(path));
    const int frame = row * h;
    ASSERT_EQ(theirs.size(), 3 * frame);
    EXPECT_NE(theirs.mid(0, frame), theirs.mid(frame, frame));
    EXPECT_EQ(OurVideoBgr24(path), theirs);

    OpenedVideo m;
    ASSERT_TRUE(OpenVideo(path, m));
    for (LONG n : {2, 0, 1, 1, 2}) {
        const QByteArray got = GetterFrameBgr24(m.getter.p, n);
        ASSERT_FALSE(got.isEmpty()) << "frame " << n;
        EXPECT_EQ(got, theirs.mid(frame * n, frame)) << "frame " << n;
    }
}

}  // namespace
