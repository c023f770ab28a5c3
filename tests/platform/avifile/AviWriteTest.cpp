// Writing movies: what we write, ffmpeg reads back with the stream
// information we wrote and decodes bit-exactly, in AVI 1.0 and in OpenDML
// form; the exclusive create mode; the write session's failures. Saving
// is AviSaveTest.cpp's, scratch files ScratchFileTest.cpp's.
#include "AviTestHooks.h"
#include "AviWriteTestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace avitest;

namespace {

// ---- the writer's own sequence, judged by ffmpeg

struct WriterCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    int width, height, bits, frames;
    // Over the fixed rate of 1000 this is the frame time in milliseconds: 40 gives 25 frames a
    // second, 1000 gives one.
    DWORD scale;
    bool sound;
};

// The widths vary the row padding. 37 pixels at 24 bits are 111 bytes padded to 112, 13 pixels at
// 4 bits are 52 bits padded to 8 bytes, and 16 pixels at 8 bits need no padding at all.
const WriterCase kWriterCases[] = {
    {"rgb24_25fps_sound", 37, 23, 24, 10, 40, true},
    {"pal8_1fps", 16, 9, 8, 3, 1000, false},
    {"pal4_odd_width", 13, 7, 4, 4, 100, true},
    {"mono_1bit", 21, 5, 1, 5, 50, false},
    {"rgb24_1x1", 1, 1, 24, 2, 1000, false},
};

class WriterSequence : public ::testing::TestWithParam<WriterCase> {};

// Sends the same frames through the writer's sequence and then through two independent readers:
// ffmpeg first, which cannot share a mistake with our library, then our own reader. Both must
// return the pixels that DibBgr24 computes straight from the source frames.
TEST_P(WriterSequence, FfmpegReadsWhatWasWritten)
{
    const WriterCase& c = GetParam();
    QTemporaryDir dir;
    const std::string temp = Path(dir, "~AWTemp.avi"), dest = Path(dir, "out.avi"), wav = Path(dir, "s.wav");
    std::vector<Dib> frames;
    // A different seed for each frame gives each its own pixels, so a lost, repeated or swapped
    // frame shows up in the comparison. The colour table stays the same for all of them.
    for (int i = 0; i < c.frames; ++i)
        frames.push_back(MakeDib(c.width, c.height, c.bits, unsigned(i + 1)));
    const std::uint32_t rate = 11025;
    // Sound exactly as long as the picture: 10 frames of 40 ms at 11025 Hz give 11025 * 40 * 10 /
    // 1000 = 4410 samples. The division comes last so that no fraction is lost earlier.
    const int samples = int(rate * std::uint64_t(c.scale) * c.frames / 1000);
    const QByteArray wavBytes = MakeWav(rate, samples);
    Write(wav, wavBytes);

    ASSERT_EQ(WriteLikeTheWriter(temp, dest, frames, c.scale, c.sound ? wav : std::string()), S_OK);

    const QJsonObject probe = testsupport::ffprobe(QString::fromStdString(dest));
    const QJsonArray streams = probe["streams"].toArray();
    // Fatal on a mismatch, because the stream objects are indexed below. Video is stream 0 since
    // WriteLikeTheWriter lists it before the sound.
    ASSERT_EQ(streams.size(), c.sound ? 2 : 1);
    const QJsonObject v = streams[0].toObject();
    EXPECT_EQ(v["codec_type"].toString(), "video");
    EXPECT_EQ(v["width"].toInt(), c.width);
    EXPECT_EQ(v["height"].toInt(), c.height);
    // ffprobe gives this count as a JSON string, and toInt() directly on a string value would
    // return 0.
    EXPECT_EQ(v["nb_read_packets"].toString().toInt(), c.frames);
    // ffprobe reports the rate as a reduced fraction, so 1000 over 40 has to be compared as 25/1.
    const int g = std::gcd(1000, int(c.scale));
    EXPECT_EQ(v["r_frame_rate"].toString(), QString("%1/%2").arg(1000 / g).arg(c.scale / g));
    EXPECT_EQ(testsupport::ffmpegVideoBgr24(QString::fromStdString(dest)), Concat(frames));
    if (c.sound) {
        const QJsonObject a = streams[1].toObject();
        EXPECT_EQ(a["codec_type"].toString(), "audio");
        EXPECT_EQ(a["sample_rate"].toString().toInt(), int(rate));
        EXPECT_EQ(a["channels"].toInt(), 1);
        EXPECT_EQ(testsupport::ffmpegAudio(QString::fromStdString(dest), "s16le"), WavData(wavBytes));
    }

    // Our own reader sees the stream information the writer gave.
    FileRef f;
    StreamRef s;
    ASSERT_EQ(AVIFileOpen(&f.p, dest.c_str(), OF_READ, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeVIDEO, 0), S_OK);
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfo(s.p, &info, sizeof info), S_OK);
    EXPECT_EQ(info.dwScale, c.scale);
    EXPECT_EQ(info.dwRate, 1000u);
    EXPECT_EQ(info.dwQuality, 5000u);
    // The writer never fills in dwLength; the value read back has to come from the samples that
    // were written.
    EXPECT_EQ(info.dwLength, DWORD(c.frames));
    EXPECT_EQ(info.rcFrame.right, c.width);
    EXPECT_EQ(info.rcFrame.bottom, c.height);
    LONG size = 0;
    // A null buffer asks for the size of the format only. It has to cover the colour table too: 40
    // + 256 * 4 = 1064 bytes at 8 bits, 40 + 2 * 4 = 48 at 1 bit, and plain 40 at 24 bits.
    ASSERT_EQ(AVIStreamReadFormat(s.p, 0, nullptr, &size), S_OK);
    EXPECT_EQ(size, frames[0].header.size());
    EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterSequence, ::testing::ValuesIn(kWriterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AviWriteLayout, StandardAvi10WithEvenPaddedChunksAndIdx1)
{
    QTemporaryDir dir;
    const std::string temp = Path(dir, "t.avi"), dest = Path(dir, "out.avi"), wav = Path(dir, "s.wav");
    // 3x3 at 8 bits: 12-byte rows... use 1 bit 3x3 for 4-byte rows; odd
    // audio chunk sizes come from 8-bit mono sound.
    std::vector<Dib> frames = {MakeDib(3, 3, 24, 1), MakeDib(3, 3, 24, 2)};
    // One second of sound at one byte a sample is 8001 bytes. An odd total split over two frame
    // periods leaves one of the two chunks with an odd size, which then needs a pad byte.
    Write(wav, MakeWav(8001, 8001, 1, 8));
    ASSERT_EQ(WriteLikeTheWriter(temp, dest, frames, 500, wav), S_OK);
    const QByteArray data = Read(dest);
    const auto tree = ChunkTree(data);
    // Guards the fixed indexes below, which would read past the end of a shorter list.
    ASSERT_GE(tree.size(), 6u);
    EXPECT_EQ(tree[0].id, "RIFF");
    EXPECT_EQ(tree[0].type, "AVI ");
    // A RIFF size leaves out its own id and size fields, hence the 8. Equality also shows that
    // nothing trails the single RIFF part.
    EXPECT_EQ(std::uint64_t(tree[0].size) + 8, std::uint64_t(data.size()));
    EXPECT_EQ(tree[1].type, "hdrl");
    EXPECT_EQ(tree[2].id, "avih");
    std::vector<std::string> order;
    bool sawIdx1 = false, sawIndx = false;
    for (const auto& e : tree) {
        // Depth 0 is the RIFF and depth 1 its lists, so the sample chunks inside the movie list
        // are at depth 2, while idx1 stands beside that list at depth 1.
        if (e.depth == 2 && (e.id == "00db" || e.id == "01wb"))
            order.push_back(e.id);
        sawIdx1 = sawIdx1 || (e.id == "idx1" && e.depth == 1);
        sawIndx = sawIndx || e.id == "indx";
        EXPECT_EQ(e.pos % 2, 0u) << e.id << " at an odd offset";
    }
    EXPECT_TRUE(sawIdx1);
    EXPECT_FALSE(sawIndx) << "a small movie stays plain AVI 1.0";
    // Frames of 0.5 s: video, then the audio of its period, in that order.
    EXPECT_EQ(order, (std::vector<std::string>{"00db", "01wb", "00db", "01wb"}));
}

// ---- OpenDML, with the RIFF part limit lowered so the files stay small

struct OpenDmlCase {
    const char* name;
    // Handed to the library before any file is opened. 32 * 1024 has room for about nine of the
    // 3,600-byte frames, while 1 is less than a single frame.
    std::uint64_t limit;
    bool viaSave;  // AVISaveV (else written sample by sample into the file)
};

class OpenDml : public ::testing::TestWithParam<OpenDmlCase> {
protected:
    // Runs even when an ASSERT has ended the test early, so the lowered limit does not carry over
    // into later tests.
    void TearDown() override { AviFileSetRiffPartLimitForTesting(0); }
};

TEST_P(OpenDml, LongMoviesContinueInAvixPartsThatFfmpegReads)
{
    const OpenDmlCase& c = GetParam();
    AviFileSetRiffPartLimitForTesting(c.limit);
    QTemporaryDir dir;
    const std::string temp = Path(dir, "t.avi"), dest = Path(dir, "out.avi"), wav = Path(dir, "s.wav");
    std::vector<Dib> frames;
    for (int i = 0; i < 60; ++i)
        frames.push_back(MakeDib(40, 30, 24, unsigned(i)));  // 3,600 bytes a frame
    // 60 frames at 25 a second last 2.4 s, which is 19,200 samples at 8000 Hz.
    const QByteArray wavBytes = MakeWav(8000, 8000 * 60 / 25);
    Write(wav, wavBytes);
    std::string movie;
    if (c.viaSave) {
        ASSERT_EQ(WriteLikeTheWriter(temp, dest, frames, 40, wav), S_OK);
        movie = dest;
    } else {
        FileRef f;
        StreamRef s;
        ASSERT_EQ(AVIFileOpen(&f.p, temp.c_str(), kCreateExclusive, nullptr), S_OK);
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.dwScale = 40;
        info.dwRate = 1000;
        ASSERT_NO_FATAL_FAILURE(WriteKeyFrames(f.p, info, frames, s));
        // The stream goes first so that the release below is the last one, which is where the file
        // gets its headers and indexes. The expected 0 confirms that no reference is left, and
        // clearing f.p keeps the destructor from releasing again.
        s.reset();
        EXPECT_EQ(AVIFileRelease(f.p), 0u);
        f.p = nullptr;
        movie = temp;
    }

    const QByteArray data = Read(movie);
    int avix = 0, ix = 0;
    bool dmlh = false, indx = false, idx1 = false;
    for (const auto& e : ChunkTree(data)) {
        avix += e.depth == 0 && e.id == "RIFF" && e.type == "AVIX";
        ix += e.id.rfind("ix", 0) == 0;
        dmlh = dmlh || e.id == "dmlh";
        indx = indx || e.id == "indx";
        idx1 = idx1 || e.id == "idx1";
    }
    // A loose lower bound: 60 frames are 216,000 bytes, which at 32 KiB a part already makes about
    // seven parts.
    EXPECT_GE(avix, 3);
    // The first part has the form "AVI " and is not counted in avix. One index chunk per part
    // therefore already gives one more than avix.
    EXPECT_GT(ix, avix);
    EXPECT_TRUE(dmlh && indx && idx1);
    if (c.viaSave) {
        // The save knows every chunk's size before it writes: the super
        // indexes reserve exactly the entries of the stream that uses most.
        std::uint32_t most = 0;
        std::vector<std::uint32_t> sizes;
        for (const auto& e : ChunkTree(data)) {
            if (e.id != "indx")
                continue;
            // Skips the chunk's id and size. In the index header the number of entries in use is a
            // little-endian 32-bit value at offset 4, after the entry width and the two index type
            // bytes.
            const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData()) + e.pos + 8;
            const std::uint32_t inUse = std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 |
                                        std::uint32_t(p[6]) << 16 | std::uint32_t(p[7]) << 24;
            most = std::max(most, inUse);
            sizes.push_back(e.size);
        }
        EXPECT_GE(most, 3u);
        // Both streams, video and sound, get the same room even if one uses fewer entries: a
        // 24-byte header plus 16 bytes an entry, so 8 entries would make 152 bytes.
        EXPECT_EQ(sizes, std::vector<std::uint32_t>(2, 24 + 16 * most));
    }

    EXPECT_EQ(testsupport::ffmpegVideoBgr24(QString::fromStdString(movie)), Concat(frames));
    EXPECT_EQ(StreamFacts(movie, 0)["nb_read_packets"].toString().toInt(), 60);
    EXPECT_EQ(OurVideoBgr24(movie), Concat(frames));
    if (c.viaSave) {
        EXPECT_EQ(testsupport::ffmpegAudio(QString::fromStdString(movie), "s16le"), WavData(wavBytes));
        EXPECT_EQ(OurAudio(movie), WavData(wavBytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDml,
                         ::testing::Values(OpenDmlCase{"save", 32 * 1024, true},
                                           OpenDmlCase{"write", 32 * 1024, false},
                                           // More parts than the streamed file reserved index
                                           // room for: it is saved afresh at the end.
                                           OpenDmlCase{"write_many_parts", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the exclusive create mode

TEST(ExclusiveCreate, SecondOpenForWritingFailsAndLeavesTheFirstIntact)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "t.avi");
    FileRef first;
    ASSERT_EQ(AVIFileOpen(&first.p, path.c_str(), kCreateExclusive, nullptr), S_OK);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 10;
    StreamRef s;
    ASSERT_EQ(AVIFileCreateStream(first.p, &s.p, &info), S_OK);
    const Dib d = MakeDib(4, 4, 24, 3);
    ASSERT_EQ(AVIStreamSetFormat(s.p, 0, d.header.constData(), LONG(d.header.size())), S_OK);
    // Puts a sample into the movie before the second open, so that there is something to lose if
    // that open emptied the file before failing.
    ASSERT_EQ(AVIStreamWrite(s.p, 0, 1, d.bits.constData(), LONG(d.bits.size()), AVIIF_KEYFRAME, nullptr, nullptr),
              S_OK);

    FileRef second;
    EXPECT_EQ(AVIFileOpen(&second.p, path.c_str(), kCreateExclusive, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(second.p, nullptr);
    FileRef reader;
    EXPECT_EQ(AVIFileOpen(&reader.p, path.c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);

    // The first writer's data survived the attempt.
    s.reset();
    // A count of 2 after adding one shows that only this handle was left once the stream was
    // released. The second release below is then the last and completes the movie, which the read
    // after it depends on.
    EXPECT_EQ(AVIFileAddRef(first.p), 2u);
    EXPECT_EQ(AVIFileRelease(first.p), 1u);
    EXPECT_EQ(AVIFileRelease(first.p), 0u);
    first.p = nullptr;
    EXPECT_EQ(OurVideoBgr24(path), DibBgr24(d));

    // Released: the file can be created again.
    ASSERT_EQ(AVIFileOpen(&second.p, path.c_str(), kCreateExclusive, nullptr), S_OK);
}

TEST(ExclusiveCreate, NeverFollowsASymbolicLink)
{
    QTemporaryDir dir;
    const std::string target = Path(dir, "precious.txt"), link = Path(dir, "t.avi");
    Write(target, "keep me");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    FileRef f;
    EXPECT_EQ(AVIFileOpen(&f.p, link.c_str(), kCreateExclusive, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(f.p, nullptr);
    // The error code alone would not show whether the open had truncated the target before giving
    // up, so the content is checked as well.
    EXPECT_EQ(Read(target), QByteArray("keep me"));
}

TEST(ExclusiveCreate, NeverEmptiesAFileWithASecondNameOrAnotherOwner)
{
    struct Case {
        const char* what;
        bool hardLink;  // else: a file of another user at the path
    };
    for (const Case c : {Case{"hard link", true}, Case{"another user's file", false}}) {
        SCOPED_TRACE(c.what);
        // Skips just this pass of the loop; GTEST_SKIP would leave the whole test and mark it
        // skipped although the hard link case has already run.
        if (!c.hardLink && ::geteuid() != 0) {
            std::cout << "[ skipped  ] only root can give a file to another user\n";
            continue;
        }
        QTemporaryDir dir;
        const std::string target = Path(dir, "precious.txt"), path = Path(dir, "t.avi");
        Write(target, "keep me");
        if (c.hardLink) {
            ASSERT_EQ(::link(target.c_str(), path.c_str()), 0);
        } else {
            // A rename leaves the file with a single name, so the owner is the only thing that can
            // cause the refusal. Root can open the file whatever its mode bits say, so file
            // permissions do not explain the failure either.
            ASSERT_EQ(::rename(target.c_str(), path.c_str()), 0);
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        FileRef f;
        EXPECT_EQ(AVIFileOpen(&f.p, path.c_str(), kCreateExclusive, nullptr), AVIERR_FILEOPEN);
        EXPECT_EQ(f.p, nullptr);
        EXPECT_EQ(Read(path), QByteArray("keep me"));
    }
}

TEST(WriteSession, StreamAddedAfterTheFirstSampleStillGivesAValidMovie)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "t.avi");
    const Dib d = MakeDib(6, 4, 24, 9);
    const QByteArray pcm = WavData(MakeWav(8000, 8000));
    {
        // The scope ends the session: the streams are declared after the file and so are released
        // before it, and the movie is complete when ffmpeg opens it below.
        FileRef f;
        ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), kCreateExclusive, nullptr), S_OK);
        AVISTREAMINFOA vi{};
        vi.fccType = streamtypeVIDEO;
        vi.dwScale = 1;
        vi.dwRate = 2;
        StreamRef v, a;
        ASSERT_EQ(AVIFileCreateStream(f.p, &v.p, &vi), S_OK);
        ASSERT_EQ(AVIStreamSetFormat(v.p, 0, d.header.constData(), LONG(d.header.size())), S_OK);
        ASSERT_EQ(AVIStreamWrite(v.p, 0, 1, d.bits.constData(), LONG(d.bits.size()), AVIIF_KEYFRAME, nullptr, nullptr),
                  S_OK);
        AVISTREAMINFOA ai{};
        ai.fccType = streamtypeAUDIO;
        // 16000 over 2 is 8000 samples a second, with 2 bytes for each 16-bit mono sample.
        ai.dwScale = 2;
        ai.dwRate = 16000;
        ai.dwSampleSize = 2;
        // Fits the 64 characters of szName with its terminator.
        std::strcpy(ai.szName, "a rather long stream name that makes the header grow");
        ASSERT_EQ(AVIFileCreateStream(f.p, &a.p, &ai), S_OK);
        const QByteArray fmt = WaveFormat(WAVE_FORMAT_PCM, 1, 8000, 16);
        ASSERT_EQ(AVIStreamSetFormat(a.p, 0, fmt.constData(), LONG(fmt.size())), S_OK);
        LONG samples = 0;
        ASSERT_EQ(AVIStreamWrite(a.p, 0, 8000, pcm.constData(), LONG(pcm.size()), AVIIF_KEYFRAME, &samples, nullptr),
                  S_OK);
        EXPECT_EQ(samples, 8000);
        // Readable while the file is still open for writing.
        EXPECT_EQ(AVIStreamLength(a.p), 8000);
        char back[4];
        // Sample 100 starts at byte 200, and two samples fill the 4-byte buffer, which matches
        // pcm.mid(200, 4).
        ASSERT_EQ(AVIStreamRead(a.p, 100, 2, back, sizeof back, nullptr, nullptr), S_OK);
        EXPECT_EQ(QByteArray(back, 4), pcm.mid(200, 4));
    }
    EXPECT_EQ(testsupport::ffmpegVideoBgr24(QString::fromStdString(path)), DibBgr24(d));
    EXPECT_EQ(testsupport::ffmpegAudio(QString::fromStdString(path), "s16le"), pcm);
}

// The headers and indexes are written at the last release, which returns
// only the references left. When the file cannot take them (here the file
// size limit falls where the data written so far ends: the buffered tail
// and the index are lost, the headers patched in place would still fit),
// the file is emptied rather than left as a movie that reads as whole and
// is not.
TEST(WriteSession, AMovieWhoseEndCouldNotBeWrittenIsLeftEmpty)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "t.avi");
    std::vector<Dib> frames;
    for (unsigned i = 0; i < 12; ++i)
        frames.push_back(MakeDib(160, 120, 24, i));  // 57 KiB each: part of them still buffered
    FileRef f;
    ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), kCreateExclusive, nullptr), S_OK);
    {
        // The stream is released at the end of this block, so that the AVIFileRelease under the
        // size limit is the last one and has to finish the file.
        AVISTREAMINFOA vi{};
        vi.fccType = streamtypeVIDEO;
        vi.dwScale = 40;
        vi.dwRate = 1000;
        StreamRef v;
        ASSERT_NO_FATAL_FAILURE(WriteKeyFrames(f.p, vi, frames, v));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Some data must have reached the disk already; otherwise the size of 0 at the end would not
    // show that the file had been emptied.
    ASSERT_GT(st.st_size, 0);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, so the process may raise it again without privileges. Writes
    // inside the present size still succeed, and those beyond it fail.
    limited.rlim_cur = rlim_t(st.st_size);
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error that
    // the library can handle, so this must come before the limit is set.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // No assertion stands between setting the limit and restoring it, since an early return would
    // leave the limit on the rest of the test program.
    const ULONG left = AVIFileRelease(f.p);
    f.p = nullptr;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // The return value is a reference count and is 0 although the end could not be written; the
    // empty file is what reveals the failure here.
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).size(), 0);
    FileRef back;
    EXPECT_NE(AVIFileOpen(&back.p, path.c_str(), OF_READ, nullptr), S_OK);
}

}  // namespace
