// Bad files give a clean error code or a null frame, never a crash: a valid
// movie cut off at every length, hand-made damage (indexes past the end,
// huge counts in tiny files, zero, negative and overflowing sizes), and
// every input that ever made the fuzzer fail (malformed/).
#include "AviTestHooks.h"
#include "AviTestSupport.h"
#include "ExerciseReader.h"

#include <QDirIterator>
#include <QFile>

using namespace avitest;

namespace {

// A small movie with two frames, sound, an OpenDML part and both kinds of
// index, written by the library itself.
QByteArray SmallOpenDmlMovie(const QTemporaryDir& dir)
{
    AviFileSetRiffPartLimitForTesting(200);
    const std::string temp = Path(dir, "t.avi"), dest = Path(dir, "small.avi"), wav = Path(dir, "s.wav");
    Write(wav, Riff("WAVE", Chunk("fmt ", WaveFormat(1, 1, 1000, 8)) + Chunk("data", QByteArray(33, 'a'))));
    const HRESULT hr = WriteLikeTheWriter(temp, dest, {MakeDib(3, 2, 8, 1), MakeDib(3, 2, 8, 2)}, 500, wav);
    AviFileSetRiffPartLimitForTesting(0);
    EXPECT_EQ(hr, S_OK);
    return Read(dest);
}

TEST(AviMalformed, EveryTruncationOfAValidMovieIsHandled)
{
    QTemporaryDir dir;
    const QByteArray movie = SmallOpenDmlMovie(dir);
    ASSERT_GT(movie.size(), 1000);
    bool sawAvix = false;
    for (const auto& e : ChunkTree(movie))
        sawAvix = sawAvix || e.type == "AVIX";
    ASSERT_TRUE(sawAvix);
    for (qsizetype n = 0; n <= movie.size(); ++n) {
        // A new file each time: emptying a written file makes some file
        // systems flush it to disk first, which is slow.
        const std::string cut = Path(dir, "cut.avi") + std::to_string(n);
        Write(cut, movie.left(n));
        ExerciseMediaFile(cut.c_str());
        QFile::remove(QString::fromStdString(cut));
    }
    const std::string path = Path(dir, "cut.avi");
    // Cut inside the second frame: the first frame is still there.
    FileRef f;
    StreamRef v;
    std::vector<std::uint64_t> framesAt;
    for (const auto& e : ChunkTree(movie))
        if (e.id == "00db")
            framesAt.push_back(e.pos);
    ASSERT_EQ(framesAt.size(), 2u);
    Write(path, movie.left(qsizetype(framesAt[1]) + 10));
    ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), S_OK);
    EXPECT_EQ(AVIStreamLength(v.p), 1);
}

// Hand-made damage on a one-stream 2x2 movie of two frames.
QByteArray Movie(const QByteArray& strh, const QByteArray& strf, const QByteArray& movi, const QByteArray& idx1,
                 const QByteArray& extraStrl = {})
{
    return Riff("AVI ", List("hdrl", Avih(40000, 1, 2, 2) + List("strl", strh + strf + extraStrl)) +
                            List("movi", movi) + idx1);
}

const QByteArray kFrames = Chunk("00db", QByteArray(16, 1)) + Chunk("00db", QByteArray(16, 2));
const QByteArray kStrh = Strh("vids", 1, 25, 2, 0);
const QByteArray kStrf = Chunk("strf", Bih(2, 2, 24));

struct DamageCase {
    const char* name;
    QByteArray file;
    HRESULT open;   // expected result of opening
    LONG frames;    // frames the stream then has (when it opens)
    LONG decodable; // of which the getter decodes
};

TEST(AviMalformed, HandMadeDamageGivesACleanResult)
{
    const QByteArray goodIdx = Chunk("idx1", Idx1Entry("00db", 0x10, 4, 16) + Idx1Entry("00db", 0x10, 28, 16));
    const DamageCase cases[] = {
        {"index_past_end", Movie(kStrh, kStrf, kFrames, Chunk("idx1", Idx1Entry("00db", 0x10, 4, 16) +
                                                                          Idx1Entry("00db", 0x10, 0xFFFFFF00u, 16))),
         S_OK, 2, 2},
        {"index_size_past_end", Movie(kStrh, kStrf, kFrames, Chunk("idx1", Idx1Entry("00db", 0x10, 4, 0x7FFFFFFF))),
         S_OK, 2, 2},
        {"huge_length_tiny_file", Movie(Strh("vids", 1, 25, 0x7FFFFFFF, 0), kStrf, kFrames, goodIdx), S_OK, 2, 2},
        {"huge_start", Movie(Strh("vids", 1, 25, 2, 0, 0xFFFFFFF0u), kStrf, kFrames, goodIdx), AVIERR_BADFORMAT, 0, 0},
        {"zero_rate_no_avih_rate",
         Riff("AVI ", List("hdrl", Avih(0, 1, 2, 2) + List("strl", Strh("vids", 0, 0, 2, 0) + kStrf)) +
                          List("movi", kFrames)),
         AVIERR_BADFORMAT, 0, 0},
        {"zero_rate_repaired_from_avih", Movie(Strh("vids", 0, 0, 2, 0), kStrf, kFrames, goodIdx), S_OK, 2, 2},
        {"zero_size_chunks", Movie(kStrh, kStrf, Chunk("00db", {}) + Chunk("00db", {}), {}), S_OK, 2, 0},
        {"negative_chunk_size", Movie(kStrh, kStrf, ChunkWithSize("00db", 0xFFFFFFFFu, QByteArray(16, 1)), {}),
         S_OK, 0, 0},
        // A size past its list is cut to the list: the format is still there.
        {"overflowing_strf", Movie(kStrh, ChunkWithSize("strf", 0xFFFFFFF0u, Bih(2, 2, 24)), kFrames, {}),
         S_OK, 2, 2},
        {"huge_strf_claimed_in_file",
         Movie(kStrh, Chunk("strf", QByteArray(2 * 1024 * 1024, 0)), kFrames, {}), AVIERR_BADFORMAT, 0, 0},
        {"riff_size_overflows", QByteArray("RIFF") + U32(0xFFFFFFFFu) +
                                    Movie(kStrh, kStrf, kFrames, goodIdx).mid(8),
         S_OK, 2, 2},
        {"frame_shorter_than_its_format", Movie(kStrh, kStrf, Chunk("00db", "ab") + Chunk("00db", QByteArray(16, 2)), {}),
         S_OK, 2, 1},
        {"nonsense_frame_size", Movie(kStrh, Chunk("strf", Bih(0x7FFFFFFF, 0x7FFFFFFF, 24)), kFrames, {}), S_OK, 2, 0},
        {"negative_frame_size", Movie(kStrh, Chunk("strf", Bih(-2, -0x7FFFFFFF - 1, 24)), kFrames, {}), S_OK, 2, 0},
        {"stream_number_out_of_range", Movie(kStrh, kStrf, Chunk("07db", QByteArray(16, 1)) + kFrames, {}),
         S_OK, 2, 2},
        // An OpenDML super index pointing past the end, and one that names
        // the same standard index over and over: the idx1 is used instead.
        {"indx_past_end",
         Movie(kStrh, kStrf, kFrames, goodIdx,
               Chunk("indx", U16(4) + QByteArray(1, 0) + QByteArray(1, 0) + U32(1) + QByteArray("00db", 4) +
                                 QByteArray(12, 0) + U64(0xFFFFFFFFFFull) + U32(32) + U32(2))),
         S_OK, 2, 2},
        {"indx_repeated_many_times",
         [&] {
             QByteArray entries;
             for (int i = 0; i < 5000; ++i)
                 entries += U64(12) + U32(100) + U32(2);  // the RIFF's own data as an "index"
             return Movie(kStrh, kStrf, kFrames, goodIdx,
                          Chunk("indx", U16(4) + QByteArray(1, 0) + QByteArray(1, 0) + U32(5000) +
                                            QByteArray("00db", 4) + QByteArray(12, 0) + entries));
         }(),
         S_OK, 2, 2},
        // A super index whose entries all name one small standard index:
        // each entry costs what a real index would take of the file, so
        // the idx1 is used instead of reading that index 5000 times.
        {"indx_naming_one_index_many_times",
         [&] {
             // ix00 lies right after the two frames in movi: RIFF(12) + hdrl
             // + LIST movi header (12) + frames (48).
             const QByteArray ix = Chunk("ix00", U16(2) + QByteArray(1, 0) + QByteArray(1, 1) + U32(1) +
                                                     QByteArray("00db", 4) + U64(0) + U32(0) + U32(0) + U32(16));
             QByteArray entries;
             const auto build = [&](std::uint64_t ixPos) {
                 entries.clear();
                 for (int i = 0; i < 5000; ++i)
                     entries += U64(ixPos) + U32(std::uint32_t(ix.size())) + U32(1);
                 const QByteArray indx = Chunk("indx", U16(4) + QByteArray(1, 0) + QByteArray(1, 0) + U32(5000) +
                                                           QByteArray("00db", 4) + QByteArray(12, 0) + entries);
                 const QByteArray hdrl = List("hdrl", Avih(40000, 1, 2, 2) + List("strl", kStrh + kStrf + indx));
                 return Riff("AVI ", hdrl + List("movi", kFrames + ix) + goodIdx);
             };
             const QByteArray probe = build(0);
             const qsizetype ixPos = probe.indexOf("ix00");
             // The index entry's offset counts from qwBaseOffset 0: the
             // first frame's data.
             QByteArray file = build(std::uint64_t(ixPos));
             const qsizetype frame = file.indexOf("00db", file.indexOf("movi")) + 8;
             file.replace(ixPos + 8 + 24, 4, U32(std::uint32_t(frame)));
             return file;
         }(),
         S_OK, 2, 2},
        {"too_many_streams",
         [] {
             QByteArray strls;
             for (int i = 0; i < 101; ++i)
                 strls += List("strl", kStrh + kStrf);
             return Riff("AVI ", List("hdrl", Avih(40000, 101, 2, 2) + strls));
         }(),
         AVIERR_BADFORMAT, 0, 0},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = Path(dir, "m.avi");
        Write(path, c.file);
        FileRef f;
        ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), c.open);
        ExerciseMediaFile(path.c_str(), Path(dir, "saved.avi"));
        if (c.open != S_OK)
            continue;
        StreamRef v;
        ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), S_OK);
        EXPECT_EQ(AVIStreamLength(v.p), c.frames);
        GetFrameRef g;
        g.p = AVIStreamGetFrameOpen(v.p, nullptr);
        LONG decoded = 0;
        for (LONG n = 0; g.p && n < AVIStreamLength(v.p); ++n)
            decoded += AVIStreamGetFrame(g.p, n) != nullptr;
        EXPECT_EQ(decoded, c.decodable);
    }
}

TEST(AviMalformed, AFrameTooLargeToConvertGivesNoFrame)
{
    // A 2-byte RLE4 sample describes a 16384 x 8192 frame: 64 MiB at its
    // own 4 bits, but 384 MiB at 24 bits, past what a frame may take.
    const QByteArray rle = QByteArray("\x00\x01", 2);  // end of bitmap
    const QByteArray file =
        Riff("AVI ", List("hdrl", Avih(40000, 1, 16384, 8192) +
                                      List("strl", kStrh + Chunk("strf", Bih(16384, 8192, 4, BI_RLE4, 16)))) +
                         List("movi", Chunk("00dc", rle)));
    QTemporaryDir dir;
    const std::string path = Path(dir, "m.avi");
    Write(path, file);
    FileRef f;
    StreamRef v;
    ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), S_OK);
    {
        GetFrameRef own;
        own.p = AVIStreamGetFrameOpen(v.p, nullptr);
        ASSERT_NE(own.p, nullptr);
        EXPECT_NE(AVIStreamGetFrame(own.p, 0), nullptr);
    }
    for (const WORD bits : {WORD(24), WORD(32)}) {
        BITMAPINFOHEADER wanted{};
        wanted.biSize = sizeof wanted;
        wanted.biBitCount = bits;
        wanted.biCompression = BI_RGB;
        GetFrameRef g;
        g.p = AVIStreamGetFrameOpen(v.p, &wanted);
        ASSERT_NE(g.p, nullptr);
        EXPECT_EQ(AVIStreamGetFrame(g.p, 0), nullptr) << bits << " bits";
    }
}

// Every input that ever crashed or hung the fuzz target stays a test.
TEST(AviMalformed, CorpusOfPastFailures)
{
    QTemporaryDir dir;
    const QString corpus = QStringLiteral(AVIFILE_MALFORMED_DIR);
    ASSERT_TRUE(QDir(corpus).exists()) << corpus.toStdString();
    for (QDirIterator it(corpus, QDir::Files); it.hasNext();) {
        const QString file = it.next();
        SCOPED_TRACE(file.toStdString());
        ExerciseMediaFile(file.toLocal8Bit().constData(), Path(dir, "saved.avi"));
    }
}

}  // namespace
