// Writing movies: what we write, ffmpeg reads back with the stream
// information we wrote and decodes bit-exactly, in AVI 1.0 and in OpenDML
// form; AVISaveV's order, interleaving, copying and failure behaviour; the
// exclusive create mode; editable copies outliving their source.
#include "AviTestHooks.h"
#include "AviTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace avitest;

namespace {

constexpr UINT kCreateExclusive = OF_WRITE | OF_SHARE_EXCLUSIVE | OF_CREATE;  // 0x1011

// A mono 16-bit WAV of `samples` samples at `rate` with a known ramp.
QByteArray MakeWav(std::uint32_t rate, int samples, int channels = 1, int bits = 16)
{
    QByteArray data;
    for (int i = 0; i < samples * channels; ++i) {
        if (bits == 8)
            data += char(i * 7);
        else
            data += U16(unsigned(i * 37));
    }
    return Riff("WAVE", Chunk("fmt ", WaveFormat(WAVE_FORMAT_PCM, unsigned(channels), rate, unsigned(bits))) +
                            Chunk("data", data));
}

QByteArray WavData(const QByteArray& wav) { return wav.mid(12 + 8 + 18 + 8); }

QJsonObject StreamFacts(const std::string& path, int index)
{
    return testsupport::ffprobe(QString::fromStdString(path))["streams"].toArray()[index].toObject();
}

QByteArray Concat(const std::vector<Dib>& frames)
{
    QByteArray all;
    for (const Dib& d : frames)
        all += DibBgr24(d);
    return all;
}

// ---- the writer's own sequence, judged by ffmpeg

struct WriterCase {
    const char* name;
    int width, height, bits, frames;
    DWORD scale;
    bool sound;
};

const WriterCase kWriterCases[] = {
    {"rgb24_25fps_sound", 37, 23, 24, 10, 40, true},
    {"pal8_1fps", 16, 9, 8, 3, 1000, false},
    {"pal4_odd_width", 13, 7, 4, 4, 100, true},
    {"mono_1bit", 21, 5, 1, 5, 50, false},
    {"rgb24_1x1", 1, 1, 24, 2, 1000, false},
};

class WriterSequence : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterSequence, FfmpegReadsWhatWasWritten)
{
    const WriterCase& c = GetParam();
    QTemporaryDir dir;
    const std::string temp = Path(dir, "~AWTemp.avi"), dest = Path(dir, "out.avi"), wav = Path(dir, "s.wav");
    std::vector<Dib> frames;
    for (int i = 0; i < c.frames; ++i)
        frames.push_back(MakeDib(c.width, c.height, c.bits, unsigned(i + 1)));
    const std::uint32_t rate = 11025;
    const int samples = int(rate * std::uint64_t(c.scale) * c.frames / 1000);
    const QByteArray wavBytes = MakeWav(rate, samples);
    Write(wav, wavBytes);

    ASSERT_EQ(WriteLikeTheWriter(temp, dest, frames, c.scale, c.sound ? wav : std::string()), S_OK);

    const QJsonObject probe = testsupport::ffprobe(QString::fromStdString(dest));
    const QJsonArray streams = probe["streams"].toArray();
    ASSERT_EQ(streams.size(), c.sound ? 2 : 1);
    const QJsonObject v = streams[0].toObject();
    EXPECT_EQ(v["codec_type"].toString(), "video");
    EXPECT_EQ(v["width"].toInt(), c.width);
    EXPECT_EQ(v["height"].toInt(), c.height);
    EXPECT_EQ(v["nb_read_packets"].toString().toInt(), c.frames);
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
    EXPECT_EQ(info.dwLength, DWORD(c.frames));
    EXPECT_EQ(info.rcFrame.right, c.width);
    EXPECT_EQ(info.rcFrame.bottom, c.height);
    LONG size = 0;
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
    Write(wav, MakeWav(8001, 8001, 1, 8));
    ASSERT_EQ(WriteLikeTheWriter(temp, dest, frames, 500, wav), S_OK);
    const QByteArray data = Read(dest);
    const auto tree = ChunkTree(data);
    ASSERT_GE(tree.size(), 6u);
    EXPECT_EQ(tree[0].id, "RIFF");
    EXPECT_EQ(tree[0].type, "AVI ");
    EXPECT_EQ(std::uint64_t(tree[0].size) + 8, std::uint64_t(data.size()));
    EXPECT_EQ(tree[1].type, "hdrl");
    EXPECT_EQ(tree[2].id, "avih");
    std::vector<std::string> order;
    bool sawIdx1 = false, sawIndx = false;
    for (const auto& e : tree) {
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
    std::uint64_t limit;
    bool viaSave;  // AVISaveV (else written sample by sample into the file)
};

class OpenDml : public ::testing::TestWithParam<OpenDmlCase> {
protected:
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
        ASSERT_EQ(AVIFileCreateStream(f.p, &s.p, &info), S_OK);
        ASSERT_EQ(AVIStreamSetFormat(s.p, 0, frames[0].header.constData(), LONG(frames[0].header.size())), S_OK);
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(AVIStreamWrite(s.p, i, 1, frames[std::size_t(i)].bits.constData(),
                                     LONG(frames[std::size_t(i)].bits.size()), AVIIF_KEYFRAME, nullptr, nullptr),
                      S_OK);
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
    EXPECT_GE(avix, 3);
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
            const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData()) + e.pos + 8;
            const std::uint32_t inUse = std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 |
                                        std::uint32_t(p[6]) << 16 | std::uint32_t(p[7]) << 24;
            most = std::max(most, inUse);
            sizes.push_back(e.size);
        }
        EXPECT_GE(most, 3u);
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

// ---- AVISaveV

class SaveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp = Path(dir, "t.avi");
        wav = Path(dir, "s.wav");
        wavBytes = MakeWav(11025, 11025 * 3);  // 3 s
        Write(wav, wavBytes);
        for (int i = 0; i < 12; ++i)
            frames.push_back(MakeDib(8, 6, 24, unsigned(i)));
        ASSERT_EQ(AVIFileOpen(&file.p, temp.c_str(), kCreateExclusive, nullptr), S_OK);
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.dwScale = 250;  // 4 frames a second
        info.dwRate = 1000;
        info.dwQuality = 7777;
        std::strcpy(info.szName, "pictures");
        StreamRef s;
        ASSERT_EQ(AVIFileCreateStream(file.p, &s.p, &info), S_OK);
        ASSERT_EQ(AVIStreamSetFormat(s.p, 0, frames[0].header.constData(), LONG(frames[0].header.size())), S_OK);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(AVIStreamWrite(s.p, LONG(i), 1, frames[i].bits.constData(), LONG(frames[i].bits.size()),
                                     AVIIF_KEYFRAME, nullptr, nullptr),
                      S_OK);
        ASSERT_EQ(CreateEditableStream(&video.p, s.p), S_OK);
        FileRef wf;
        StreamRef ws;
        ASSERT_EQ(AVIFileOpen(&wf.p, wav.c_str(), OF_READ, nullptr), S_OK);
        ASSERT_EQ(AVIFileGetStream(wf.p, &ws.p, 0, 0), S_OK);
        ASSERT_EQ(CreateEditableStream(&audio.p, ws.p), S_OK);
    }

    QTemporaryDir dir;
    std::string temp, wav;
    QByteArray wavBytes;
    std::vector<Dib> frames;
    FileRef file;
    StreamRef video, audio;
};

TEST_F(SaveFixture, StreamsComeInTheGivenOrderWithTheirInformation)
{
    const std::string dest = Path(dir, "o.avi");
    PAVISTREAM list[2] = {audio.p, video.p};
    ASSERT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 2, list, nullptr), S_OK);
    EXPECT_EQ(StreamFacts(dest, 0)["codec_type"].toString(), "audio");
    EXPECT_EQ(StreamFacts(dest, 1)["codec_type"].toString(), "video");
    EXPECT_EQ(testsupport::ffmpegAudio(QString::fromStdString(dest), "s16le"), WavData(wavBytes));

    // Copied unchanged: the same information, format and samples.
    FileRef f;
    StreamRef v;
    ASSERT_EQ(AVIFileOpen(&f.p, dest.c_str(), OF_READ, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), S_OK);
    AVISTREAMINFOA a{}, b{};
    AVIStreamInfo(video.p, &a, sizeof a);
    AVIStreamInfo(v.p, &b, sizeof b);
    EXPECT_EQ(b.dwScale, 250u);
    EXPECT_EQ(b.dwQuality, 7777u);
    EXPECT_STREQ(b.szName, "pictures");
    EXPECT_EQ(b.dwLength, a.dwLength);
    EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));
}

TEST_F(SaveFixture, AudioIsInterleavedAtLeastOncePerSecondOfVideo)
{
    const std::string dest = Path(dir, "o.avi");
    PAVISTREAM list[2] = {video.p, audio.p};
    ASSERT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 2, list, nullptr), S_OK);
    int framesSinceAudio = 0, most = 0;
    bool audioSeen = false;
    for (const auto& e : ChunkTree(Read(dest))) {
        if (e.id == "00db") {
            most = std::max(most, ++framesSinceAudio);
        } else if (e.id == "01wb") {
            framesSinceAudio = 0;
            audioSeen = true;
        }
    }
    EXPECT_TRUE(audioSeen);
    EXPECT_LE(most, 4) << "more than one second of video (4 frames) without audio";
}

TEST_F(SaveFixture, FailedSaveLeavesTheDestinationAsItWas)
{
    const std::string dest = Path(dir, "o.avi");
    Write(dest, "the old movie");
    PAVISTREAM list[2] = {video.p, audio.p};

    // Cancelled from the progress callback part-way.
    static int calls;
    calls = 0;
    const AVISAVECALLBACK cancelSecond = [](int) -> BOOL { return ++calls >= 2; };
    EXPECT_EQ(AVISaveV(dest.c_str(), nullptr, cancelSecond, 2, list, nullptr), AVIERR_USERABORT);
    EXPECT_EQ(Read(dest), QByteArray("the old movie"));

    // A compressor that is not there.
    AVICOMPRESSOPTIONS opts{};
    opts.fccHandler = mmioFOURCC('c', 'v', 'i', 'd');
    AVICOMPRESSOPTIONS* optList[2] = {&opts, nullptr};
    EXPECT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 2, list, optList), AVIERR_NOCOMPRESSOR);
    EXPECT_EQ(Read(dest), QByteArray("the old movie"));

    // A folder that cannot be written.
    const std::string nowhere = Path(dir, "missing/o.avi");
    EXPECT_EQ(AVISaveV(nowhere.c_str(), nullptr, nullptr, 2, list, nullptr), AVIERR_FILEOPEN);

    // No half-written file is left beside the destination.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();

    // And a save that works replaces it.
    opts.fccHandler = 0;
    ASSERT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 2, list, optList), S_OK);
    EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));
}

// close(2) that reports a lost write (a quota, a network file system), and
// fsync(2) counted.
bool g_failClose = false;
int g_fsyncs = 0;
int CloseReportingLoss(int fd)
{
    const int r = ::close(fd);
    if (!g_failClose)
        return r;
    errno = EIO;
    return -1;
}
int CountedFsync(int fd)
{
    ++g_fsyncs;
    return ::fsync(fd);
}

TEST_F(SaveFixture, AMovieIsPutInPlaceOnlyWhenItClosedAndIsSyncedWhenItReplacesOne)
{
    struct Case {
        const char* what;
        bool existing;
        bool closeFails;
        HRESULT result;
        int fsyncs;
    };
    const Case cases[] = {
        {"a new name", false, false, S_OK, 0},
        {"over an old movie", true, false, S_OK, 1},
        {"a new name, close reports a lost write", false, true, AVIERR_FILEWRITE, 0},
        {"over an old movie, close reports a lost write", true, true, AVIERR_FILEWRITE, 1},
    };
    static const AviFileIoHooks hooks{CloseReportingLoss, CountedFsync};
    struct Restore {
        ~Restore() { AviFileSetIoHooksForTesting(nullptr); }
    } restore;
    AviFileSetIoHooksForTesting(&hooks);
    PAVISTREAM list[2] = {video.p, audio.p};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = Path(dir, QStringLiteral("o%1.avi").arg(n++).toUtf8().constData());
        if (c.existing)
            Write(dest, "the old movie");
        g_failClose = c.closeFails;
        g_fsyncs = 0;
        EXPECT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 2, list, nullptr), c.result);
        g_failClose = false;
        EXPECT_EQ(g_fsyncs, c.fsyncs);
        if (c.result == S_OK)
            EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));
        else if (c.existing)
            EXPECT_EQ(Read(dest), QByteArray("the old movie"));
        else
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dest)));
    }
    // No half-written file is left beside the movies: t.avi, s.wav, o0-o3 less the new-name failure.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 5)
        << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

TEST_F(SaveFixture, AnyNameTheFolderTakesCanBeSavedTo)
{
    // The half-written movie beside the destination has a name of its own
    // length, so even a name of the longest length a folder takes works.
    PAVISTREAM list[1] = {video.p};
    for (const int length : {5, 241, 255}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(std::size_t(length) - 4, 'm') + ".avi";
        const std::string dest = Path(dir, name.c_str());
        ASSERT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 1, list, nullptr), S_OK);
        EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));
    }
}

TEST_F(SaveFixture, EditableCopiesOutliveTheirSourcesAndReadFromTheFile)
{
    // The writer's order: the temporary file is released only after the save.
    EXPECT_EQ(AVIFileRelease(file.p), 0u);
    file.p = nullptr;
    const std::string dest = Path(dir, "o.avi");
    PAVISTREAM list[2] = {video.p, audio.p};
    ASSERT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 2, list, nullptr), S_OK);
    EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));

    // The copy holds where its samples lie, not the samples: a change to
    // the file shows through it.
    LONG bytes = 0;
    std::vector<char> before(frames[0].bits.size());
    ASSERT_EQ(AVIStreamRead(video.p, 0, 1, before.data(), LONG(before.size()), &bytes, nullptr), S_OK);
    const QByteArray onDisk = Read(temp);
    const qsizetype at = onDisk.indexOf(QByteArray(before.data(), qsizetype(before.size())));
    ASSERT_GT(at, 0);
    const int fd = ::open(temp.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "XYZ", 3, at), 3);
    ::close(fd);
    std::vector<char> after(before.size());
    ASSERT_EQ(AVIStreamRead(video.p, 0, 1, after.data(), LONG(after.size()), &bytes, nullptr), S_OK);
    EXPECT_EQ(QByteArray(after.data(), 3), QByteArray("XYZ"));
}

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
    ASSERT_EQ(AVIStreamWrite(s.p, 0, 1, d.bits.constData(), LONG(d.bits.size()), AVIIF_KEYFRAME, nullptr, nullptr),
              S_OK);

    FileRef second;
    EXPECT_EQ(AVIFileOpen(&second.p, path.c_str(), kCreateExclusive, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(second.p, nullptr);
    FileRef reader;
    EXPECT_EQ(AVIFileOpen(&reader.p, path.c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);

    // The first writer's data survived the attempt.
    s.reset();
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
        ai.dwScale = 2;
        ai.dwRate = 16000;
        ai.dwSampleSize = 2;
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
        AVISTREAMINFOA vi{};
        vi.fccType = streamtypeVIDEO;
        vi.dwScale = 40;
        vi.dwRate = 1000;
        StreamRef v;
        ASSERT_EQ(AVIFileCreateStream(f.p, &v.p, &vi), S_OK);
        ASSERT_EQ(AVIStreamSetFormat(v.p, 0, frames[0].header.constData(), LONG(frames[0].header.size())), S_OK);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(AVIStreamWrite(v.p, LONG(i), 1, frames[i].bits.constData(), LONG(frames[i].bits.size()),
                                     AVIIF_KEYFRAME, nullptr, nullptr),
                      S_OK);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = rlim_t(st.st_size);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ULONG left = AVIFileRelease(f.p);
    f.p = nullptr;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(left, 0u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).size(), 0);
    FileRef back;
    EXPECT_NE(AVIFileOpen(&back.p, path.c_str(), OF_READ, nullptr), S_OK);
}

}  // namespace

// ---- scratch files: the writer's temporary movie, given back as it is saved

namespace {

// A movie written as the writer writes its temporary file, and an editable
// copy of each stream: `streams` video streams of 40 frames of 900 KiB,
// interleaved. 40 frames pass the size at which bytes are given back.
struct ScratchMovie {
    QTemporaryDir dir;
    std::string temp = Path(dir, "t.avi"), dest = Path(dir, "o.avi");
    std::vector<std::vector<Dib>> frames;
    FileRef file;
    std::vector<StreamRef> written, copies;

    explicit ScratchMovie(int streams) : frames(std::size_t(streams)), written(std::size_t(streams)),
                                         copies(std::size_t(streams))
    {
        EXPECT_EQ(AVIFileOpen(&file.p, temp.c_str(), kCreateExclusive, nullptr), S_OK);
        for (auto& w : written) {
            AVISTREAMINFOA info{};
            info.fccType = streamtypeVIDEO;
            info.dwScale = 40;
            info.dwRate = 1000;
            EXPECT_EQ(AVIFileCreateStream(file.p, &w.p, &info), S_OK);
        }
        for (int i = 0; i < 40; ++i)
            for (int s = 0; s < streams; ++s) {
                Dib d = MakeDib(640, 480, 24, unsigned(100 * s + i));
                if (i == 0) {
                    EXPECT_EQ(AVIStreamSetFormat(written[s].p, 0, d.header.constData(), LONG(d.header.size())), S_OK);
                }
                EXPECT_EQ(AVIStreamWrite(written[s].p, i, 1, d.bits.constData(), LONG(d.bits.size()),
                                         AVIIF_KEYFRAME, nullptr, nullptr),
                          S_OK);
                frames[s].push_back(std::move(d));
            }
        for (std::size_t s = 0; s < copies.size(); ++s)
            EXPECT_EQ(CreateEditableStream(&copies[s].p, written[s].p), S_OK);
    }

    HRESULT Save(const std::string& path, std::vector<int> streams)
    {
        std::vector<PAVISTREAM> list;
        for (int s : streams)
            list.push_back(copies[std::size_t(s)].p);
        return AVISaveV(path.c_str(), nullptr, nullptr, int(list.size()), list.data(), nullptr);
    }

    // Whether the temporary file holds less than half of its bytes.
    bool GaveBack() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(temp.c_str(), &st), 0);
        return std::int64_t(st.st_blocks) * 512 < st.st_size / 2;
    }

    // Whether the saved movie's video streams hold these streams' frames.
    ::testing::AssertionResult Holds(const std::string& path, std::vector<int> streams) const
    {
        FileRef saved;
        if (AVIFileOpen(&saved.p, path.c_str(), OF_READ, nullptr) != S_OK)
            return ::testing::AssertionFailure() << "cannot open " << path;
        for (std::size_t k = 0; k < streams.size(); ++k) {
            const auto& want = frames[std::size_t(streams[k])];
            StreamRef v;
            if (AVIFileGetStream(saved.p, &v.p, streamtypeVIDEO, LONG(k)) != S_OK || AVIStreamLength(v.p) != 40)
                return ::testing::AssertionFailure() << "stream " << k << " missing or short";
            QByteArray sample(want[0].bits.size(), '\0');
            for (int i = 0; i < 40; ++i)
                if (AVIStreamRead(v.p, i, 1, sample.data(), LONG(sample.size()), nullptr, nullptr) != S_OK ||
                    sample != want[std::size_t(i)].bits)
                    return ::testing::AssertionFailure() << "stream " << k << " frame " << i;
        }
        return ::testing::AssertionSuccess();
    }
};

// Whether the folder lies on tmpfs, where giving bytes back frees memory.
bool OnTmpfs(const QString& path)
{
    struct statfs fs {};
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

}  // namespace

TEST(ScratchFile, OnlyAnExclusivelyCreatedFileCanBeScratch)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "t.avi");
    {
        FileRef shared;
        ASSERT_EQ(AVIFileOpen(&shared.p, path.c_str(), OF_WRITE | OF_CREATE, nullptr), S_OK);
        EXPECT_EQ(AviFileMarkScratch(shared.p), AVIERR_READONLY);
    }
    const std::string wav = Path(dir, "s.wav");
    Write(wav, MakeWav(8000, 100));
    FileRef reader;
    ASSERT_EQ(AVIFileOpen(&reader.p, wav.c_str(), OF_READ, nullptr), S_OK);
    EXPECT_EQ(AviFileMarkScratch(reader.p), AVIERR_READONLY);
    EXPECT_EQ(AviFileMarkScratch(nullptr), AVIERR_BADHANDLE);
}

TEST(ScratchFile, SaveGivesBackWhatItCopiedAndOnlyThat)
{
    // Two streams read from one file are interleaved, so none of it may be
    // given back before both are copied.
    testsupport::ScopedEnv punch("REELWRIGHT_SCRATCH_PUNCH", "always");
    struct Case {
        const char* what;
        int streams;
        bool givenBack;
    };
    for (const Case c : {Case{"one stream", 1, true}, Case{"two streams, one file", 2, false}}) {
        SCOPED_TRACE(c.what);
        ScratchMovie m(c.streams);
        std::vector<int> all;
        for (int s = 0; s < c.streams; ++s)
            all.push_back(s);
        ASSERT_EQ(AviFileMarkScratch(m.file.p), S_OK);
        ASSERT_EQ(m.Save(m.dest, all), S_OK);
        EXPECT_EQ(m.GaveBack(), c.givenBack);
        if (c.givenBack) {
            // What was given back is never read as zeros: a second save and
            // a read through the copy fail, and the first movie stays.
            const QByteArray first = Read(m.dest);
            EXPECT_EQ(m.Save(m.dest, {0}), AVIERR_FILEREAD);
            QByteArray sample(m.frames[0][0].bits.size(), '\0');
            EXPECT_EQ(AVIStreamRead(m.copies[0].p, 0, 1, sample.data(), LONG(sample.size()), nullptr, nullptr),
                      AVIERR_FILEREAD);
            EXPECT_TRUE(Read(m.dest) == first);
        }
        EXPECT_TRUE(m.Holds(m.dest, all));
    }
}

TEST(ScratchFile, GivesBytesBackOnlyWhereThatFreesMemory)
{
    // On tmpfs a punched hole frees the pages at once; on a disk file system
    // the punch would first write the range out, so nothing is punched there.
    struct Place {
        QString folder;
        bool tmpfs;
    };
    std::vector<Place> places{{QDir::tempPath(), OnTmpfs(QDir::tempPath())}};
    if (OnTmpfs(QStringLiteral("/dev/shm")))
        places.push_back({QStringLiteral("/dev/shm"), true});
    for (const Place& p : places) {
        SCOPED_TRACE(p.folder.toStdString());
        testsupport::ScopedEnv tmp("TMPDIR", p.folder.toLocal8Bit());
        ScratchMovie m(1);
        ASSERT_EQ(AviFileMarkScratch(m.file.p), S_OK);
        ASSERT_EQ(m.Save(m.dest, {0}), S_OK);
        EXPECT_EQ(m.GaveBack(), p.tmpfs);
        EXPECT_TRUE(m.Holds(m.dest, {0}));
    }
}

TEST(ScratchFile, NothingIsGivenBackThatAnythingStillNeeds)
{
    testsupport::ScopedEnv punch("REELWRIGHT_SCRATCH_PUNCH", "always");
    {
        SCOPED_TRACE("a stream of the file that this save does not copy");
        ScratchMovie m(2);
        ASSERT_EQ(AviFileMarkScratch(m.file.p), S_OK);
        ASSERT_EQ(m.Save(m.dest, {0}), S_OK);
        EXPECT_FALSE(m.GaveBack());
        const std::string second = Path(m.dir, "second.avi");
        ASSERT_EQ(m.Save(second, {1}), S_OK);
        EXPECT_TRUE(m.Holds(m.dest, {0}));
        EXPECT_TRUE(m.Holds(second, {1}));
    }
    {
        SCOPED_TRACE("a file that was let go: it is a finished movie, no scratch");
        ScratchMovie m(1);
        ASSERT_EQ(AviFileMarkScratch(m.file.p), S_OK);
        m.written[0].reset();
        m.file.reset();
        ASSERT_EQ(m.Save(m.dest, {0}), S_OK);
        EXPECT_FALSE(m.GaveBack());
        EXPECT_EQ(testsupport::ffmpegVideoBgr24(QString::fromStdString(m.temp)).size(),
                  qsizetype(40 * 640 * 480 * 3));
    }
}

TEST(ScratchFile, AFileThatGaveBytesBackGetsNoHeaders)
{
    // Headers and indexes written into a file of holes would describe
    // samples that are gone: the file is left as it is.
    testsupport::ScopedEnv punch("REELWRIGHT_SCRATCH_PUNCH", "always");
    ScratchMovie m(1);
    ASSERT_EQ(AviFileMarkScratch(m.file.p), S_OK);
    ASSERT_EQ(m.Save(m.dest, {0}), S_OK);
    ASSERT_TRUE(m.GaveBack());
    m.written[0].reset();
    m.file.reset();
    EXPECT_EQ(Read(m.temp).left(1 << 20).indexOf("hdrl"), -1);
    EXPECT_TRUE(m.GaveBack());
}

TEST(ScratchFile, AFrameRepeatingTheOneBeforeIsStoredOnce)
{
    // A still shown for many frames: the scratch movie holds each run of
    // equal frames once, a plain movie every frame; the saved movie has
    // every frame either way.
    const Dib a = MakeDib(64, 48, 24, 1), b = MakeDib(64, 48, 24, 2);
    const std::vector<const Dib*> order{&a, &a, &a, &b, &b, &a};
    for (const bool scratch : {true, false}) {
        SCOPED_TRACE(scratch ? "scratch" : "plain");
        QTemporaryDir dir;
        const std::string temp = Path(dir, "t.avi"), dest = Path(dir, "o.avi");
        FileRef file;
        StreamRef written, copy;
        ASSERT_EQ(AVIFileOpen(&file.p, temp.c_str(), kCreateExclusive, nullptr), S_OK);
        if (scratch) {
            ASSERT_EQ(AviFileMarkScratch(file.p), S_OK);
        }
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.dwScale = 40;
        info.dwRate = 1000;
        ASSERT_EQ(AVIFileCreateStream(file.p, &written.p, &info), S_OK);
        ASSERT_EQ(AVIStreamSetFormat(written.p, 0, a.header.constData(), LONG(a.header.size())), S_OK);
        for (std::size_t i = 0; i < order.size(); ++i) {
            LONG samples = 0, bytes = 0;
            ASSERT_EQ(AVIStreamWrite(written.p, LONG(i), 1, order[i]->bits.constData(), LONG(order[i]->bits.size()),
                                     AVIIF_KEYFRAME, &samples, &bytes),
                      S_OK);
            EXPECT_EQ(samples, 1);
            EXPECT_EQ(bytes, LONG(a.bits.size()));
        }
        EXPECT_EQ(AVIStreamLength(written.p), 6);
        ASSERT_EQ(CreateEditableStream(&copy.p, written.p), S_OK);
        ASSERT_EQ(AVISaveV(dest.c_str(), nullptr, nullptr, 1, &copy.p, nullptr), S_OK);
        QByteArray expected;
        for (const Dib* d : order)
            expected += DibBgr24(*d);
        EXPECT_EQ(testsupport::ffmpegVideoBgr24(QString::fromStdString(dest)), expected);

        const QByteArray stored = Read(temp);
        EXPECT_EQ(stored.count(a.bits), scratch ? 2 : 4);
        EXPECT_EQ(stored.count(b.bits), scratch ? 1 : 2);
        // Released, the scratch movie gets no headers: it is no movie.
        written.reset();
        file.reset();
        EXPECT_EQ(Read(temp).contains("hdrl"), !scratch);
    }
}
