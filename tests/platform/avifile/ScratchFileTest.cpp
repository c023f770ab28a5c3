// Scratch files: the writer's temporary movie, whose bytes a save gives
// back as it copies them (on tmpfs), whose repeated frames are stored
// once, and which gets no headers once it gave bytes back.
#include "AviWriteTestSupport.h"

#include <QFile>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

using namespace avitest;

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
