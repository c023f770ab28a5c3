// A phone's movie in the window's extractor: an MP4 with B-frames, a varying
// rate and AAC sound, turned a quarter turn by its track header, opened with
// File > Open avi, stepped, played to its end and exported as PNG, frame for
// frame as ffmpeg decodes it (ffmpeg turns it upright too); its sound
// reaches the test sound server's null sink while it plays.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <cstdlib>

#include "AppTestSupport.h"
#include "SinkMonitor.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

using apptest::ModalAnswer;
using apptest::TypeNames;

class PhoneMovie : public apptest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
};

TEST_F(PhoneMovie, OpensStepsPlaysAndExportsAsFfmpegDecodesIt)
{
    const QString movie = Path("phone.mp4");
    ASSERT_TRUE(testsupport::ffmpegMakes(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=1", "-f", "lavfi", "-i",
         "sine=sample_rate=48000:duration=1", "-vf", "settb=1/1000,setpts='N/30/TB+if(mod(N\\,3)\\,0\\,0.02/TB)'",
         "-fps_mode", "vfr", "-enc_time_base", "1/1000", "-c:v", "libx264", "-bf", "2", "-c:a", "aac", movie}));
    // The track header's matrix turns the picture 90 degrees clockwise.
    QByteArray data = testsupport::readFile(movie);
    const qsizetype matrix = data.indexOf("tkhd") - 4 + 48;
    ASSERT_GT(matrix, 48);
    const QByteArray turned = QByteArray::fromHex("000000000001000000000000FFFF0000000000000000000000400000"
                                                  "0000000040000000");
    data.replace(matrix, turned.size(), turned);
    testsupport::writeFile(movie, data);
    const QByteArray all = testsupport::ffmpegVideoBgr24(movie);
    constexpr int kWidth = 48, kHeight = 64, kFrames = 30;
    ASSERT_EQ(all.size(), qsizetype(kWidth) * kHeight * 3 * kFrames);

    {
        ModalAnswer answer(TypeNames({"phone.mp4"}));
        form->Open1->trigger();
    }
    ASSERT_EQ(form->aaa->FrameCount(), kFrames);
    EXPECT_EQ(form->Track->maximum(), kFrames - 1);
    form->Button7->click();  // >>
    form->Button7->click();
    EXPECT_EQ(form->aaa->Position(), 2);

    // Played to its end, by each frame's own time, with its sound.
    const char* sink = std::getenv("REELWRIGHT_PULSE_SINK");
    std::unique_ptr<testsupport::SinkMonitor> recorder;
    if (sink && *sink) {
        recorder = std::make_unique<testsupport::SinkMonitor>(22050, 60000);
        ASSERT_TRUE(recorder->Start(QString::fromLocal8Bit(sink))) << "parec could not record";
    }
    const std::size_t quiet = recorder ? recorder->Samples().size() : 0;
    form->Button10->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->aaa->Active(); }, 20000)) << "the movie did not end";
    if (recorder) {
        // ffmpeg's sine is 1/8 of full scale (about 4096).
        ASSERT_TRUE(recorder->WaitForSamples(recorder->Samples().size() + 22050 / 4));
        const std::vector<std::int16_t>& heard = recorder->Samples();
        EXPECT_GT(testsupport::ToneOf(heard, quiet, heard.size()).peak, 2500)
            << "the sink did not hear the movie's sound";
    }
    // One past the last frame, as a play to its end leaves the player.
    EXPECT_EQ(form->aaa->Position(), kFrames);

    form->RadioButton4->setChecked(true);  // Png
    form->Edit5->setText("3");
    form->Edit6->setText("5");
    {
        ModalAnswer answer(TypeNames({"f"}));
        form->Button12->click();
    }
    for (int n = 3; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const QImage saved = QImage(Path(QStringLiteral("f%1.png").arg(n))).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(saved.size(), QSize(kWidth, kHeight));
        const auto* p = reinterpret_cast<const std::uint8_t*>(all.constData()) + qsizetype(n) * kWidth * kHeight * 3;
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x, p += 3) {
                const QRgb c = saved.pixel(x, y);
                worst = std::max({worst, std::abs(qBlue(c) - p[0]), std::abs(qGreen(c) - p[1]),
                                  std::abs(qRed(c) - p[2])});
            }
        EXPECT_LE(worst, 2);
    }
}

}  // namespace
