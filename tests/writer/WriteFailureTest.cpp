// A soundtrack decoded into a temporary file that cannot be written (a full
// temporary folder): the construction error with the cause and the file,
// not a read error of the sound file, and an existing movie left as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <cstring>

#include "TestSupport.h"
#include "WriterTestSupport.h"

namespace {

using namespace writertest;

class WriteFailure : public WriterFixture {};

TEST_F(WriteFailure, ATemporarySoundFileThatCannotBeWrittenIsNoFaultOfTheSoundFile)
{
    // Four seconds of music: 35 kB of FLAC that decodes to 176 kB of PCM.
    const QString music = Out("music.flac");
    const auto made = testsupport::run(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=4",
                   "-c:a", "flac", music});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString movie = Out("movie.avi");
    testsupport::writeFile(movie, "the movie made yesterday");

    auto picture = Pattern(16, 12, 3);
    MakeWriter(16, 12);
    writer->SetFileName(movie);
    writer->SetWavFileName(music);
    writer->Bitmaps = {picture.get(), picture.get()};
    QString message;
    {
        FileSizeLimit limit(64 * 1024);
        message = Write();
    }
    const QString expected = "Error in the AVI construction process... verify your parameters (" +
                             QString::fromLocal8Bit(std::strerror(EFBIG)) + ": " + tmp.path() +
                             "/reelwright-sound-";
    EXPECT_TRUE(message.startsWith(expected)) << message.toStdString();
    EXPECT_TRUE(message.endsWith("/soundtrack)")) << message.toStdString();
    EXPECT_EQ(testsupport::readFile(movie), QByteArray("the movie made yesterday"));
    EXPECT_FALSE(QFileInfo::exists(writer->TempFileName()));
    // The sound's temporary folder is gone too.
    EXPECT_EQ(QDir(tmp.path()).entryList(QStringList{"reelwright-sound-*"}, QDir::AllEntries), QStringList());
}

}  // namespace
