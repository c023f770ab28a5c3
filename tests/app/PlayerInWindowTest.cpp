// The player in the main window: a movie opened programmatically shows its
// first frame at the player's place, plays, steps and stops there. ffmpeg
// makes the movie and decodes the frames the window must show.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "Unit1.h"

namespace {

class PlayerInWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        movie = dir.filePath("movie.avi");
        const auto r = testsupport::run(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                       "-frames:v", "10", "-c:v", "rawvideo", "-pix_fmt", "bgr24", movie});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray all = testsupport::ffmpegVideoBgr24(movie);
        ASSERT_EQ(all.size(), 160 * 120 * 3 * 10);
        for (int n = 0; n < 10; ++n) {
            QImage frame(160, 120, QImage::Format_RGB32);
            const auto* p = reinterpret_cast<const std::uint8_t*>(all.constData()) + n * 160 * 120 * 3;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x, p += 3)
                    frame.setPixel(x, y, qRgb(p[2], p[1], p[0]));
            frames.push_back(frame);
        }
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // What the window shows at the player's place.
    QImage Screen()
    {
        TVkAVIPlayer* p = form->aaa;
        const QPoint at = p->mapTo(form.get(), QPoint(0, 0));
        return form->screen()
            ->grabWindow(form->winId(), at.x(), at.y(), p->width(), p->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // With REELWRIGHT_SHOT_DIR set, the whole window as the display shows
    // it is saved there at each step (docs/testing.md's manual check runs this
    // test on Xvfb).
    void SaveWindow(const char* name)
    {
        const QString folder = qEnvironmentVariable("REELWRIGHT_SHOT_DIR");
        if (folder.isEmpty())
            return;
        form->screen()->grabWindow(form->winId()).save(folder + "/" + QString::fromLatin1(name) + ".png");
    }

    QTemporaryDir dir;
    QString movie;
    std::vector<QImage> frames;
    std::unique_ptr<TForm1> form;
};

TEST_F(PlayerInWindow, PlaysStepsAndStopsAMovie)
{
    TVkAVIPlayer* aaa = form->aaa;
    aaa->SetFileName(movie);
    ASSERT_EQ(aaa->FrameCount(), 10);
    EXPECT_EQ(aaa->geometry(), QRect(250, 472, 160, 120));
    EXPECT_EQ(Screen(), frames[0]);
    SaveWindow("1-opened");

    // One frame, as the frame export plays it: drawn by the first tick.
    aaa->Play(3, 3, 1);
    SendMessage(aaa, WM_PLAYERTICK, 0, 0);
    EXPECT_FALSE(aaa->Active());
    EXPECT_EQ(aaa->Position(), 4);
    EXPECT_EQ(Screen(), frames[3]);
    SaveWindow("2-stepped-to-3");

    // The real timer plays to the end.
    aaa->Play(0, 9, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !aaa->Active(); }, 10000));
    EXPECT_EQ(aaa->Position(), 10);
    EXPECT_EQ(Screen(), frames[9]);
    SaveWindow("3-played-to-9");

    // Stopped mid-way, the frame at the position stays.
    aaa->Play(2, 9, 0);
    SendMessage(aaa, WM_PLAYERTICK, 0, 0);
    aaa->Stop();
    EXPECT_EQ(Screen(), frames[3]);

    // Closing shows the window's colour at the player's place.
    aaa->SetFileName(QString());
    EXPECT_EQ(aaa->FrameCount(), 0);
    const QImage closed = Screen();
    SaveWindow("4-closed");
    EXPECT_EQ(closed.pixel(80, 60), form->Client->palette().color(QPalette::Window).rgb());
}

}  // namespace
