// reelwright-cli make on a full disk, which a file-size limit stands in for
// (set in the shell that starts it; the program ignores SIGXFSZ itself, so
// that a write past it fails with EFBIG instead of killing it): the
// construction error names the cause and the file, the exit status is 1,
// and an existing movie is left as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstring>

#include "Graphics.h"
#include "TestSupport.h"

namespace {

TEST(CliFullDisk, TheMessageNamesTheCauseAndTheFile)
{
    QTemporaryDir tmp, dir;
    testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path().toLocal8Bit());
    auto path = [&](const char* name) { return dir.path() + u'/' + QString::fromUtf8(name); };
    // Ten different 64 x 48 pictures (the temporary movie stores a
    // repeated frame once): 90 kB of frames.
    QStringList pictures;
    for (int i = 0; i < 10; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                image.setPixel(x, y, qRgb((x * 37 + i * 91) & 255, (y * 53 + i) & 255, (x ^ y) & 255));
        TBitmap bitmap;
        bitmap.SetImage(image);
        pictures << dir.path() + QStringLiteral("/p%1.bmp").arg(i);
        bitmap.SaveToFile(pictures.back());
    }
    // Two seconds of 16-bit mono sound at 22050 Hz: 88 kB.
    QByteArray wav("RIFF");
    auto u32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = 22050 * 2 * 2;
    u32(36 + bytes);
    wav.append("WAVEfmt ");
    u32(16); u16(1); u16(1); u32(22050); u32(44100); u16(2); u16(16);
    wav.append("data");
    u32(bytes);
    for (std::uint32_t i = 0; i < bytes / 2; ++i)
        u16(std::uint16_t(i * 977));
    testsupport::writeFile(path("long.wav"), wav);

    struct Case {
        const char* what;
        const char* size;
        QStringList args;
        QString file;  // the file that runs out of room
    };
    const QString temp = tmp.path() + QStringLiteral("/reelwright-%1/~AWTemp.avi").arg(::geteuid());
    const Case cases[] = {
        // Small frames and long sound, kept whole: only the save runs out of room.
        {"the save", "16x12", {"--audio-end", "keep", "--wav", path("long.wav"), pictures[0] + ":2"},
         path("show.avi")},
        // Large frames: the temporary movie does.
        {"the temporary movie", "64x48", pictures, temp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(path("show.avi"), "the show made yesterday");
        const auto r = testsupport::run(
            "bash", QStringList{"-c", "ulimit -f 40; exec \"$0\" \"$@\"", REELWRIGHT_CLI, "make",
                                "-o", path("show.avi"), "--size", c.size} +
                        c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(QString::fromLocal8Bit(r.err).trimmed(),
                  "reelwright-cli: Error in the AVI construction process... verify your parameters (" +
                      QString::fromLocal8Bit(std::strerror(EFBIG)) + ": " + c.file + ")");
        EXPECT_EQ(testsupport::readFile(path("show.avi")), QByteArray("the show made yesterday"));
        EXPECT_EQ(QDir(dir.path()).entryList(QStringList{".reelwright-*"}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
}

}  // namespace
