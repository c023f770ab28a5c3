// A soundtrack decoded into a temporary file that cannot be written (a full
// temporary folder): the construction error with the cause and the file,
// not a read error of the sound file, and an existing movie left as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "TestSupport.h"
#include "WriterTestSupport.h"

namespace {

using namespace writertest;

// A file-size limit for the life of the object, which stands in for a full
// disk: writes past it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit limited = saved_;
        limited.rlim_cur = bytes;
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_ {};
    void (*oldHandler_)(int) = nullptr;
};

TEST(WriteFailure, ATemporarySoundFileThatCannotBeWrittenIsNoFaultOfTheSoundFile)
{
    QTemporaryDir tmp, out;
    testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path().toLocal8Bit());
    // Four seconds of music: 35 kB of FLAC that decodes to 176 kB of PCM.
    const QString music = out.path() + "/music.flac";
    const auto made = testsupport::run(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=4",
                   "-c:a", "flac", music});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString movie = out.path() + "/movie.avi";
    testsupport::writeFile(movie, "the movie made yesterday");

    auto picture = Pattern(16, 12, 3);
    TAviWriterComp writer(nullptr);
    writer.SetWidth(16);
    writer.SetHeight(12);
    writer.SetFrameTime(40);
    writer.SetPixelFormat(pf24bit);
    writer.SetFileName(movie);
    writer.SetWavFileName(music);
    writer.Bitmaps = {picture.get(), picture.get()};
    QString message;
    {
        FileSizeLimit limit(64 * 1024);
        try {
            writer.WriteAVI();
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        }
    }
    const QString expected = "Error in the AVI construction process... verify your parameters (" +
                             QString::fromLocal8Bit(std::strerror(EFBIG)) + ": " + tmp.path() +
                             "/reelwright-sound-";
    EXPECT_TRUE(message.startsWith(expected)) << message.toStdString();
    EXPECT_TRUE(message.endsWith("/soundtrack)")) << message.toStdString();
    EXPECT_EQ(testsupport::readFile(movie), QByteArray("the movie made yesterday"));
    EXPECT_FALSE(QFileInfo::exists(writer.TempFileName()));
    // The sound's temporary folder is gone too.
    EXPECT_EQ(QDir(tmp.path()).entryList(QStringList{"reelwright-sound-*"}, QDir::AllEntries), QStringList());
}

}  // namespace
