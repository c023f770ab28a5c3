// The frame extractor driven through the real window offscreen: the panel's
// commands with the buttons they enable, and the export of frame ranges
// through the real save dialog. ffmpeg makes the movies and decodes the
// frames the written files must hold.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>

#include "AppTestSupport.h"

namespace {

using apptest::ErrorBoxes;
using apptest::ModalAnswer;
using apptest::TypeNames;

// Frames of a movie, decoded by ffmpeg, as RGB32 pictures.
std::vector<QImage> DecodeFrames(const QString& movie, int width, int height)
{
    const QByteArray all = testsupport::ffmpegVideoBgr24(movie);
    const qsizetype size = qsizetype(width) * height * 3;
    std::vector<QImage> frames;
    for (qsizetype at = 0; at + size <= all.size(); at += size) {
        QImage frame(width, height, QImage::Format_RGB32);
        const auto* p = reinterpret_cast<const std::uint8_t*>(all.constData()) + at;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, p += 3)
                frame.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        frames.push_back(frame);
    }
    return frames;
}

class Extractor : public apptest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->Open2->InitialDir = dir.path();
        form->SaveExtract->InitialDir = dir.path();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        movie = MakeMovie("movie.avi", 160, 120, 12);
        frames = DecodeFrames(movie, 160, 120);
        ASSERT_EQ(frames.size(), 12u);
    }
    QString MakeMovie(const QString& name, int width, int height, int count)
    {
        const QString path = Path(name);
        const auto r = testsupport::run(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("testsrc=size=%1x%2:rate=25").arg(width).arg(height),
                       "-frames:v", QString::number(count), "-c:v", "rawvideo", "-pix_fmt", "bgr24", path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }
    // File > "Open avi", answered with a name (none: cancelled).
    void OpenMovie(const QStringList& names)
    {
        ModalAnswer answer(TypeNames(names));
        form->Open1->trigger();
    }
    // "Extract" with the range typed into the edits, answered with a base name.
    void Extract(const QString& first, const QString& last, const QString& base)
    {
        form->Edit5->setText(first);
        form->Edit6->setText(last);
        ModalAnswer answer(TypeNames({base}));
        form->Button12->click();
    }
    QStringList Written() const
    {
        return QDir(dir.path()).entryList({"f*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }
    // Which of the panel's buttons and the track bar are enabled, in the
    // order Stop, Play, <<, >>, Extract, track bar.
    std::vector<bool> Enabled() const
    {
        return {form->Button6->isEnabled(), form->Button10->isEnabled(), form->Button11->isEnabled(),
                form->Button7->isEnabled(), form->Button12->isEnabled(), form->Track->isEnabled()};
    }
    // The counter, then the two edits.
    QStringList Texts() const
    {
        return {form->StaticText6->text(), form->Edit5->text(), form->Edit6->text()};
    }

    QString movie;
    std::vector<QImage> frames;
};

TEST_F(Extractor, PanelFollowsItsStateTable)
{
    TVkAVIPlayer* aaa = form->aaa;
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false, false, false, false}));

    OpenMovie({movie});
    ASSERT_EQ(aaa->FrameCount(), 12);
    EXPECT_EQ(form->Open2->Title, "Open an avi file");
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, true, true, true, true, true}));
    EXPECT_EQ(form->Track->maximum(), 12);
    EXPECT_EQ(form->Track->width(), 160);
    EXPECT_EQ(aaa->Position(), 0);
    EXPECT_EQ(Texts(), (QStringList{"0", "1", "1"}));

    // Steps move the counter, not the track bar or the range; both ends hold.
    form->Button11->click();
    EXPECT_EQ(aaa->Position(), 0);
    form->Button7->click();
    form->Button7->click();
    EXPECT_EQ(aaa->Position(), 2);
    EXPECT_EQ(Texts(), (QStringList{"2", "1", "1"}));
    EXPECT_EQ(form->Track->value(), 0);

    // The track bar's last position shows the last frame.
    form->Track->setValue(12);
    EXPECT_EQ(aaa->Position(), 11);
    EXPECT_EQ(Texts(), (QStringList{"11", "11", "11"}));
    form->Button7->click();
    EXPECT_EQ(aaa->Position(), 11);
    EXPECT_EQ(form->StaticText6->text(), "11");

    // A play that ends by itself leaves Play disabled until Stop; Stop
    // brings the track bar to the position past the end, and Play then
    // starts again from frame 0.
    form->Track->setValue(9);
    form->Button10->click();
    EXPECT_TRUE(aaa->Active());
    EXPECT_EQ(Enabled(), (std::vector<bool>{true, false, true, true, true, true}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !aaa->Active(); }, 10000));
    EXPECT_EQ(aaa->Position(), 12);
    EXPECT_FALSE(form->Button10->isEnabled());
    form->Button6->click();
    EXPECT_EQ(form->Track->value(), 12);
    EXPECT_EQ(Texts(), (QStringList{"12", "12", "12"}));
    EXPECT_EQ(Enabled(), (std::vector<bool>{true, true, true, true, true, true}));
    form->Button10->click();
    EXPECT_TRUE(aaa->Active());
    EXPECT_LE(aaa->Position(), 1);

    // Closing while playing stops, empties the player and disables the panel;
    // the track bar's return to 0 writes 0 into the range.
    form->Close1->trigger();
    EXPECT_FALSE(aaa->Active());
    EXPECT_EQ(aaa->FrameCount(), 0);
    EXPECT_EQ(Texts(), (QStringList{"0", "0", "0"}));
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false, false, false, false}));

    // A cancelled open sets the panel up around no movie.
    OpenMovie({});
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, true, true, true, true, true}));
    EXPECT_EQ(form->Track->maximum(), 0);
    EXPECT_EQ(Texts(), (QStringList{"0", "1", "1"}));

    // With the track bar at 0 already, closing leaves the range empty.
    form->Close1->trigger();
    EXPECT_EQ(Texts(), (QStringList{"0", "", ""}));
}

TEST_F(Extractor, TallMoviesMakeTheWindowTallerAndClosingRestoresIt)
{
    const QString tall = MakeMovie("tall.avi", 64, 240, 2);
    const QString shortMovie = MakeMovie("short.avi", 64, 200, 2);
    ASSERT_EQ(form->Client->height(), 674);

    // 200 pixels fit the window as it is.
    OpenMovie({shortMovie});
    EXPECT_EQ(form->aaa->height(), 200);
    EXPECT_EQ(form->Client->height(), 674);

    // A taller player shows whole, above the status bar.
    OpenMovie({tall});
    EXPECT_EQ(form->aaa->height(), 240);
    EXPECT_EQ(form->Client->height(), 472 + 240 + 22);
    const QRect status = form->StatusBar1->geometry();
    EXPECT_LE(form->aaa->geometry().bottom(), status.top());

    // The height a taller movie set stays for a shorter one.
    OpenMovie({shortMovie});
    EXPECT_EQ(form->Client->height(), 472 + 240 + 22);

    form->Close1->trigger();
    EXPECT_EQ(form->aaa->height(), 128);
    EXPECT_EQ(form->Client->height(), 674);
}

struct FormatCase {
    const char* name;
    QRadioButton* TForm1::*radio;
    const char* extension;
    bool whilePlaying;
};

class ExtractFormats : public Extractor, public testing::WithParamInterface<FormatCase> {};

TEST_P(ExtractFormats, WritesTheRequestedFrames)
{
    const FormatCase& c = GetParam();
    OpenMovie({movie});
    (form.get()->*c.radio)->click();
    if (c.whilePlaying)
        form->Button10->click();
    Extract("3", "5", "f");

    const QString ext = QString::fromLatin1(c.extension);
    EXPECT_EQ(Written(), (QStringList{"f3" + ext, "f4" + ext, "f5" + ext}));
    // The player is left stopped on the last frame saved; the panel keeps
    // its counter and range.
    EXPECT_FALSE(form->aaa->Active());
    EXPECT_EQ(form->aaa->Position(), 5);
    EXPECT_EQ(form->Edit5->text(), "3");
    EXPECT_EQ(form->Label2->text(), "3 frames written, 0 skipped as outside the movie");
    EXPECT_EQ(form->ProgressBar1->value(), 0);

    for (int n = 3; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const QString file = Path(QStringLiteral("f%1").arg(n) + ext);
        TPicture picture;
        picture.LoadFromFile(file);
        const QImage got = picture.Graphic()->ToImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(got.size(), QSize(160, 120));
        if (ext == ".bmp") {
            EXPECT_EQ(testsupport::readFile(file).at(28), 24);  // biBitCount
            EXPECT_EQ(got, frames[std::size_t(n)]);
        } else if (ext == ".jpg") {
            // Within JPEG's loss, and nearer frame n than its neighbours.
            const double own = testsupport::MeanDifference(got, frames[std::size_t(n)]);
            EXPECT_LT(own, 6.0);
            EXPECT_LT(own, testsupport::MeanDifference(got, frames[std::size_t(n - 1)]));
            EXPECT_LT(own, testsupport::MeanDifference(got, frames[std::size_t(n + 1)]));
        } else {
            // Every pixel is the palette colour nearest to the frame's.
            const QImage& want = frames[std::size_t(n)];
            auto level = [](int v) { return (v + 25) / 51 * 51; };
            int wrong = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    const QRgb w = want.pixel(x, y);
                    if (got.pixel(x, y) != qRgb(level(qRed(w)), level(qGreen(w)), level(qBlue(w))))
                        ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExtractFormats,
    testing::Values(FormatCase{"Bitmap", &TForm1::RadioButton1, ".bmp", false},
                    FormatCase{"BitmapWhilePlaying", &TForm1::RadioButton1, ".bmp", true},
                    FormatCase{"Jpeg", &TForm1::RadioButton2, ".jpg", false},
                    FormatCase{"Gif", &TForm1::RadioButton3, ".gif", false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(Extractor, RangesNamesAndMessages)
{
    OpenMovie({movie});
    struct Case {
        const char* first;
        const char* last;
        QStringList files;
        QStringList errors;
        QString status;  // empty: unchanged
    };
    const Case cases[] = {
        {"9", "10", {"f10.bmp", "f9.bmp"}, {}, "2 frames written, 0 skipped as outside the movie"},
        {"10", "13", {"f10.bmp", "f11.bmp"}, {}, "2 frames written, 2 skipped as outside the movie"},
        {" +8", "9", {"f8.bmp", "f9.bmp"}, {}, "2 frames written, 0 skipped as outside the movie"},
        {"-2", "0", {"f0.bmp"}, {}, "1 frame written, 2 skipped as outside the movie"},
        {"5", "3", {}, {}, ""},
        {"x", "y", {}, {"'x' n'est pas une valeur entière correcte."}, ""},
        {"", "3", {}, {"'' n'est pas une valeur entière correcte."}, ""},
        {"1", "2.5", {}, {"'2.5' n'est pas une valeur entière correcte."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + ".." + c.last);
        for (const QString& f : Written())
            QFile::remove(Path(f));
        form->SetStatus(QString());
        ErrorBoxes errors;
        Extract(c.first, c.last, "f");
        EXPECT_EQ(Written(), c.files);
        EXPECT_EQ(errors.shown, c.errors);
        EXPECT_EQ(form->Label2->text(), c.status);
    }
}

TEST_F(Extractor, AFileThatCannotBeCreatedEndsTheExport)
{
    OpenMovie({movie});
    ASSERT_TRUE(QDir(dir.path()).mkdir("f4.bmp"));
    ErrorBoxes errors;
    Extract("3", "6", "f");
    EXPECT_EQ(errors.shown, QStringList{"Impossible de créer le fichier " + Path("f4.bmp") + "."});
    // The frame before stays; later frames are not written.
    EXPECT_EQ(Written(), (QStringList{"f3.bmp", "f4.bmp"}));
    EXPECT_TRUE(QFileInfo(Path("f4.bmp")).isDir());
}

TEST_F(Extractor, WithoutAMovieNothingIsWritten)
{
    OpenMovie({});
    ASSERT_TRUE(form->Button12->isEnabled());
    Extract("1", "1", "f");
    EXPECT_TRUE(Written().isEmpty());
    EXPECT_EQ(form->Label2->text(), "0 frames written, 1 skipped as outside the movie");
}

}  // namespace
