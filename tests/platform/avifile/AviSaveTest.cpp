// AVISaveV: the streams in the given order with their information,
// audio interleaved with the video, a failed save leaving the destination
// as it was, the movie put in place only once closed (and synced when it
// replaces one), any name the folder takes, and editable copies outliving
// their sources.
#include "AviTestHooks.h"
#include "AviWriteTestSupport.h"

#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace avitest;

namespace {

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
        ASSERT_NO_FATAL_FAILURE(WriteKeyFrames(file.p, info, frames, s));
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

}  // namespace
