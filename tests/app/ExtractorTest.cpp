// The frame extractor driven through the real window offscreen: the panel's
// commands with the buttons they enable, and the export of frame ranges
// through the real save dialog. ffmpeg makes the movies and decodes the
// frames the written files must hold.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>

#include "AppTestSupport.h"
#include "AviFile.h"
#include "DamagedMovie.h"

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

// Writes a movie of 24-bit frames through our video-file library, frame n
// one colour that says n: red n & 255, green (n >> 8) & 255, blue
// 64 + (n >> 16). (ffmpeg's filters take half a minute for 70,000 frames
// on this machine; the library writes them at once.)
bool WriteNumberedMovie(const QString& path, int width, int height, int count, int rate)
{
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, QFile::encodeName(path).constData(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK)
        return false;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = DWORD(rate);
    info.rcFrame = {0, 0, width, height};
    PAVISTREAM video = nullptr;
    bool ok = AVIFileCreateStream(file, &video, &info) == AVIERR_OK;
    const int stride = (width * 3 + 3) & ~3;
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = BI_RGB;
    format.biSizeImage = DWORD(stride * height);
    ok = ok && AVIStreamSetFormat(video, 0, &format, sizeof format) == AVIERR_OK;
    QByteArray bits(stride * height, 0);
    for (int n = 0; ok && n < count; ++n) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                char* p = bits.data() + y * stride + 3 * x;
                p[0] = char(64 + (n >> 16));
                p[1] = char((n >> 8) & 255);
                p[2] = char(n & 255);
            }
        LONG samples = 0, bytes = 0;
        ok = AVIStreamWrite(video, n, 1, bits.constData(), LONG(bits.size()), AVIIF_KEYFRAME, &samples,
                            &bytes) == AVIERR_OK;
    }
    if (video)
        AVIStreamRelease(video);
    while (AVIFileRelease(file) > 0) {
    }
    return ok;
}

class Extractor : public apptest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        movie = MakeMovie("movie.avi", 160, 120, 12);
        frames = DecodeFrames(movie, 160, 120);
        ASSERT_EQ(frames.size(), 12u);
    }
    QString MakeMovie(const QString& name, int width, int height, int count)
    {
        return Ffmpeg(name, {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1x%2:rate=25").arg(width).arg(height)},
                      count, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    }
    // A movie of numbered frames (WriteNumberedMovie).
    QString MakeNumberedMovie(const QString& name, int width, int height, int count, int rate = 25)
    {
        const QString path = Path(name);
        EXPECT_TRUE(WriteNumberedMovie(path, width, height, count, rate)) << name.toStdString();
        return path;
    }
    QString Ffmpeg(const QString& name, const QStringList& input, int count, const QStringList& output)
    {
        const QString path = Path(name);
        const auto r = testsupport::run("ffmpeg", QStringList{"-v", "error", "-y"} + input +
                                                      QStringList{"-frames:v", QString::number(count)} + output +
                                                      QStringList{path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }
    // The number of the frame the player's picture shows (numbered movies).
    int PictureFrame() const
    {
        QImage shot(form->aaa->size(), QImage::Format_RGB32);
        form->aaa->render(&shot);
        const QRgb c = shot.pixel(shot.width() / 2, shot.height() / 2);
        return qRed(c) + (qGreen(c) << 8) + ((qBlue(c) - 64) << 16);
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

// The panel as the user sees it after each action: the picture, the
// counter and the track bar show the same frame, the range boxes what the
// action leaves there, and Play and Stop say whether the movie plays.
TEST_F(Extractor, ThePanelAgreesWithThePictureAfterEveryAction)
{
    TVkAVIPlayer* aaa = form->aaa;
    const QString a = MakeNumberedMovie("a.avi", 48, 32, 40, 50);
    const QString b = MakeNumberedMovie("b.avi", 32, 24, 20, 50);
    testsupport::writeFile(Path("text.avi"), "These are not the frames you are looking for.\n");
    auto playFor = [&](int ms) {
        form->Button10->click();
        EXPECT_TRUE(aaa->Active());
        QTest::qWait(ms);
    };
    // Where a step's frame depends on where playback was.
    constexpr int kMoving = -2;   // playing on: any frame after the first
    constexpr int kStepped = -3;  // the frame `stepped`
    int stepped = 0;
    auto stepDuringPlay = [&](QPushButton* button, int by) {
        playFor(100);
        stepped = PictureFrame() + by;
        button->click();
    };
    struct Step {
        const char* action;
        std::function<void()> run;
        int frame;            // the picture, counter and track bar; -1: no movie
        bool playing;
        QStringList range;    // the two range boxes
        QString status;       // empty: not looked at
    };
    const Step steps[] = {
        {"open", [&] { OpenMovie({a}); }, 0, false, {"0", "0"}, {}},
        {">> twice", [&] { form->Button7->click(); form->Button7->click(); }, 2, false, {"2", "2"}, {}},
        {"<<", [&] { form->Button11->click(); }, 1, false, {"1", "1"}, {}},
        {"track bar to 30", [&] { form->Track->setValue(30); }, 30, false, {"30", "30"}, {}},
        {"play to the end", [&] {
             form->Button10->click();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !aaa->Active(); }, 10000));
         }, 39, false, {"39", "39"}, {}},
        {"then Stop", [&] { form->Button6->click(); }, 39, false, {"39", "39"}, {}},
        {"play again from 0, a while", [&] { playFor(150); }, kMoving, true, {}, {}},
        {">> during play", [&] { stepDuringPlay(form->Button7, 1); }, kStepped, false, {}, {}},
        {"<< during play", [&] { stepDuringPlay(form->Button11, -1); }, kStepped, false, {}, {}},
        {"extract during play", [&] {
             playFor(100);
             Extract("3", "5", "f");
         }, 5, false, {"3", "5"}, "3 frames written, 0 skipped as outside the movie"},
        {"open a second movie during play", [&] {
             playFor(100);
             OpenMovie({b});
             QTest::qWait(200);  // it must not play by itself
         }, 0, false, {"0", "0"}, {}},
        {"open a file that is no movie", [&] { OpenMovie({Path("text.avi")}); }, -1, false, {"", ""},
         "Cannot open text.avi: not an AVI movie"},
        {"cancel the dialog with no movie", [&] { OpenMovie({}); }, -1, false, {"", ""}, {}},
        {"open again, close", [&] { OpenMovie({a}); form->Close1->trigger(); }, -1, false, {"", ""}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        s.run();
        const bool open = s.frame != -1;
        if (open) {
            const int shown = PictureFrame();
            if (s.frame >= 0) {
                EXPECT_EQ(shown, s.frame);
            } else if (s.frame == kMoving) {
                EXPECT_GT(shown, 0);
            } else {
                EXPECT_EQ(shown, stepped);
            }
            EXPECT_EQ(form->StaticText6->text(), QString::number(shown));
            EXPECT_EQ(form->Track->value(), shown);
            if (!s.range.isEmpty()) {
                EXPECT_EQ((QStringList{form->Edit5->text(), form->Edit6->text()}), s.range);
            } else if (!s.playing) {
                EXPECT_EQ((QStringList{form->Edit5->text(), form->Edit6->text()}),
                          (QStringList{QString::number(shown), QString::number(shown)}));
            }
            EXPECT_EQ(Enabled(), (std::vector<bool>{s.playing, !s.playing, true, true, true, true}));
            EXPECT_EQ(aaa->Active(), s.playing);
        } else {
            EXPECT_FALSE(aaa->Opened());
            EXPECT_EQ(Texts(), (QStringList{"0", "", ""}));
            EXPECT_EQ(form->Track->value(), 0);
            EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false, false, false, false}));
        }
        if (!s.status.isEmpty()) {
            EXPECT_EQ(form->Label2->text(), s.status);
        }
        if (s.playing)
            form->Button6->click();
    }
}

// Play reaches every frame of a long movie: frame numbers are not cut to
// 16 bits on the way (65,536 frames and more).
TEST_F(Extractor, PlaysMoviesOfMoreThan65536Frames)
{
    TVkAVIPlayer* aaa = form->aaa;
    const QString longMovie = MakeNumberedMovie("long.avi", 4, 4, 70000, 100);
    OpenMovie({longMovie});
    ASSERT_EQ(aaa->FrameCount(), 70000);
    EXPECT_EQ(form->Track->maximum(), 69999);

    // From frame 0 it plays on towards the last frame.
    form->Button10->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PictureFrame() >= 5; }, 5000));
    EXPECT_TRUE(aaa->Active());
    EXPECT_EQ(aaa->StopFrame(), 69999);
    form->Button6->click();

    // From 69,990 it plays the last ten frames and stops on the last.
    form->Track->setValue(69990);
    EXPECT_EQ(PictureFrame(), 69990);
    form->Button10->click();
    EXPECT_EQ(aaa->StartFrame(), 69990);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !aaa->Active(); }, 5000));
    EXPECT_EQ(PictureFrame(), 69999);
    EXPECT_EQ(Texts(), (QStringList{"69999", "69999", "69999"}));
    EXPECT_EQ(form->Track->value(), 69999);
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, true, true, true, true, true}));
    // The five-digit counter keeps clear of the track bar.
    EXPECT_LT(form->StaticText6->geometry().right(), form->Track->x());

    // And the frames after 65,535 export under their own numbers.
    Extract("65535", "65537", "f");
    EXPECT_EQ(Written(), (QStringList{"f65535.bmp", "f65536.bmp", "f65537.bmp"}));
    TBitmap bitmap;
    bitmap.LoadFromFile(Path("f65536.bmp"));
    EXPECT_EQ(bitmap.Image().pixel(2, 2), qRgb(0, 0, 65));
}

TEST_F(Extractor, TheWindowFitsThePlayerAndTheScreen)
{
    const QString tall = MakeMovie("tall.avi", 64, 240, 2);
    const QString shortMovie = MakeMovie("short.avi", 64, 200, 2);
    ASSERT_EQ(form->Client->height(), 674);
    const int menu = form->height() - form->Client->height();
    // The client area the screen leaves room for, never under the design's.
    const int room = std::max(674, form->screen()->availableGeometry().height() -
                                       (form->frameGeometry().height() - form->height()) - menu);

    // 200 pixels fit the window as it is.
    OpenMovie({shortMovie});
    EXPECT_EQ(form->aaa->height(), 200);
    EXPECT_EQ(form->Client->height(), 674);

    // A taller player shows whole, above the status bar, as far as the
    // screen allows.
    OpenMovie({tall});
    EXPECT_EQ(form->aaa->height(), 240);
    EXPECT_EQ(form->Client->height(), std::min(472 + 240 + 22, room));
    EXPECT_LE(form->StatusBar1->geometry().bottom(), form->Client->height());

    // A shorter movie gives the height back.
    OpenMovie({shortMovie});
    EXPECT_EQ(form->Client->height(), 674);
    EXPECT_EQ(form->aaa->parentWidget(), form->Client);

    // A movie larger than the player's place shows scaled to fit it,
    // keeping its shape; its frames export whole, at their own size.
    const QString huge = MakeNumberedMovie("huge.avi", 1920, 1080, 2);
    OpenMovie({huge});
    EXPECT_LE(form->Client->height(), room);
    const auto place = [&] {
        return QSize(form->Client->width() - 250, std::max(202, form->StatusBar1->geometry().top() - 472));
    };
    const auto expectScaled = [&] {
        EXPECT_EQ(form->aaa->parentWidget(), form->Client);
        EXPECT_EQ(form->aaa->pos(), QPoint(250, 472));
        const QSize fitted = QSize(1920, 1080).scaled(place(), Qt::KeepAspectRatio);
        EXPECT_EQ(form->aaa->size(), fitted);
        EXPECT_TRUE(form->aaa->Stretch());
        EXPECT_TRUE(form->aaa->KeepAspect());
        EXPECT_TRUE(form->PlayerBox == nullptr || !form->PlayerBox->isVisible());
    };
    expectScaled();
    EXPECT_TRUE(form->OneToOne->isEnabled());
    EXPECT_EQ(PictureFrame(), 0);
    const auto expectWholeExport = [&] {
        Extract("1", "1", "f");
        TBitmap bitmap;
        bitmap.LoadFromFile(Path("f1.bmp"));
        EXPECT_EQ(bitmap.Width(), 1920);
        EXPECT_EQ(bitmap.Height(), 1080);
        EXPECT_EQ(bitmap.Image().pixel(1900, 1000), qRgb(1, 0, 64));
        QFile::remove(Path("f1.bmp"));
    };
    expectWholeExport();

    // A larger window shows a larger picture.
    const QSize before = form->aaa->size();
    form->resize(form->width() + 300, form->height() + 200);
    QApplication::processEvents();
    expectScaled();
    EXPECT_GT(form->aaa->width(), before.width());
    EXPECT_GT(form->aaa->height(), before.height());

    // 1:1: its own size in a scrolling box in the player's place, above
    // the status bar.
    form->OneToOne->click();
    EXPECT_EQ(form->aaa->size(), QSize(1920, 1080));
    ASSERT_NE(form->PlayerBox, nullptr);
    EXPECT_TRUE(form->PlayerBox->isVisible());
    EXPECT_EQ(form->aaa->parentWidget(), form->PlayerBox->viewport());
    const QRect box = form->PlayerBox->geometry();
    EXPECT_EQ(box.topLeft(), QPoint(250, 472));
    EXPECT_LE(box.bottom(), form->StatusBar1->geometry().top());
    EXPECT_LE(box.right(), form->Client->width());
    EXPECT_EQ(PictureFrame(), 1);  // where the export left it
    expectWholeExport();
    form->OneToOne->click();
    expectScaled();

    // Back to a small movie: the player is in its place again.
    form->OneToOne->click();
    OpenMovie({shortMovie});
    EXPECT_EQ(form->aaa->parentWidget(), form->Client);
    EXPECT_EQ(form->aaa->pos(), QPoint(250, 472));
    EXPECT_EQ(form->aaa->size(), QSize(64, 200));
    EXPECT_FALSE(form->aaa->Stretch());
    EXPECT_FALSE(form->PlayerBox->isVisible());
    EXPECT_FALSE(form->OneToOne->isEnabled());

    // The track bar takes the panel's width whatever the movie's; closing
    // gives it its own size back.
    EXPECT_GE(form->Track->geometry().right(), form->Client->width() - 20);
    form->Close1->trigger();
    EXPECT_EQ(form->aaa->height(), 128);
    EXPECT_EQ(form->Client->height(), 674);
    EXPECT_EQ(form->Track->width(), 264);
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
        } else if (ext == ".png") {
            EXPECT_TRUE(testsupport::readFile(file).startsWith("\x89PNG"));
            EXPECT_EQ(got, frames[std::size_t(n)]);  // lossless
        } else if (ext == ".jpg") {
            // Within JPEG's loss, and nearer frame n than its neighbours.
            const double own = testsupport::MeanDifference(got, frames[std::size_t(n)]);
            EXPECT_LT(own, 6.0);
            EXPECT_LT(own, testsupport::MeanDifference(got, frames[std::size_t(n - 1)]));
            EXPECT_LT(own, testsupport::MeanDifference(got, frames[std::size_t(n + 1)]));
        } else {
            // Colours made for the frame, dithered: near the frame, nearer
            // it than its neighbours.
            const double own = testsupport::MeanDifference(got, frames[std::size_t(n)]);
            EXPECT_LT(own, 4.0);
            EXPECT_LT(own, testsupport::MeanDifference(got, frames[std::size_t(n - 1)]));
            EXPECT_LT(own, testsupport::MeanDifference(got, frames[std::size_t(n + 1)]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExtractFormats,
    testing::Values(FormatCase{"Bitmap", &TForm1::RadioButton1, ".bmp", false},
                    FormatCase{"BitmapWhilePlaying", &TForm1::RadioButton1, ".bmp", true},
                    FormatCase{"Jpeg", &TForm1::RadioButton2, ".jpg", false},
                    FormatCase{"Gif", &TForm1::RadioButton3, ".gif", false},
                    FormatCase{"Png", &TForm1::RadioButton4, ".png", false}),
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
        // Numbers padded to the digits of the range's last frame.
        {"9", "10", {"f09.bmp", "f10.bmp"}, {}, "2 frames written, 0 skipped as outside the movie"},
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

// A base name typed with the chosen format's extension stands for the name
// before it; another extension stays part of the name.
TEST_F(Extractor, ATypedExtensionOfTheFormatIsDropped)
{
    OpenMovie({movie});
    Extract("2", "2", "f.bmp");
    form->RadioButton2->click();
    Extract("3", "3", "f.BMP");
    Extract("4", "4", "f.jpg");
    EXPECT_EQ(Written(), (QStringList{"f.BMP3.jpg", "f2.bmp", "f4.jpg"}));
}

// Existing files of the range are replaced only after one question, whose
// safe answer (No) is the default and writes nothing.
TEST_F(Extractor, ExistingFilesAreReplacedOnlyWhenTheUserSaysSo)
{
    OpenMovie({movie});
    testsupport::writeFile(Path("f4.bmp"), "keep");
    testsupport::writeFile(Path("f5.bmp"), "keep");
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        QString asked;
        bool noIsDefault = false;
        // The save dialog first, then the question.
        ModalAnswer answer([&](QWidget* w) {
            TypeNames({"f"})(w);
            QTimer::singleShot(0, [&] {
                ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000));
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                asked = box->text();
                noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            });
        });
        form->Edit5->setText("3");
        form->Edit6->setText("6");
        form->Button12->click();
        EXPECT_EQ(asked, "2 of the 4 files already exist. Replace them?");
        EXPECT_TRUE(noIsDefault);
        if (!replace) {
            EXPECT_EQ(Written(), (QStringList{"f4.bmp", "f5.bmp"}));
            EXPECT_EQ(testsupport::readFile(Path("f4.bmp")), "keep");
            EXPECT_EQ(form->Label2->text(), "Nothing written: 2 of the files already exist");
        } else {
            EXPECT_EQ(Written(), (QStringList{"f3.bmp", "f4.bmp", "f5.bmp", "f6.bmp"}));
            TBitmap bitmap;
            bitmap.LoadFromFile(Path("f4.bmp"));
            EXPECT_EQ(bitmap.Image().convertToFormat(QImage::Format_RGB32), frames[4]);
        }
    }
}

// A frame that does not decode writes no file (not a copy of the frame
// before) and is counted as such; the frames after it are written.
TEST_F(Extractor, AFrameThatCannotBeDecodedWritesNothing)
{
    const QString damaged = Path("damaged.avi");
    testmovies::MakeMjpegWithABadFrame(damaged, 10, 5);
    OpenMovie({damaged});
    ASSERT_EQ(form->aaa->FrameCount(), 10);
    Extract("3", "7", "f");
    EXPECT_EQ(Written(), (QStringList{"f3.bmp", "f4.bmp", "f6.bmp", "f7.bmp"}));
    EXPECT_EQ(form->Label2->text(), "4 frames written, 1 could not be decoded");
}

// A movie opened after a longer one shows its frame 0 however the longer
// one was left, and the track bar ends at the new movie's last frame.
TEST_F(Extractor, AShorterMovieOpensOnItsFirstFrame)
{
    TVkAVIPlayer* aaa = form->aaa;
    const QString longer = MakeNumberedMovie("long.avi", 32, 24, 30, 100);
    const QString shorter = MakeNumberedMovie("short.avi", 32, 24, 12, 100);
    struct Case {
        const char* how;
        std::function<void()> leave;  // leaves the longer movie on its last frame
    };
    const Case cases[] = {
        {"moved to its last frame", [&] { form->Track->setValue(29); }},
        {"played to its end", [&] {
             form->Button10->click();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !aaa->Active(); }, 10000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        OpenMovie({longer});
        ASSERT_EQ(aaa->FrameCount(), 30);
        EXPECT_EQ(form->Track->maximum(), 29);
        c.leave();
        EXPECT_EQ(PictureFrame(), 29);
        OpenMovie({shorter});
        ASSERT_EQ(aaa->FrameCount(), 12);
        EXPECT_EQ(form->Track->maximum(), 11);
        EXPECT_EQ(aaa->Position(), 0);
        EXPECT_EQ(form->Track->value(), 0);
        EXPECT_EQ(PictureFrame(), 0);
        EXPECT_EQ(Texts(), (QStringList{"0", "0", "0"}));
    }
}

// A video stream whose header starts it at sample 5 (dwStart): the window
// counts its frames from the first one stored, as for any other movie.
TEST_F(Extractor, AStreamThatStartsLaterIsCountedFromItsFirstFrame)
{
    TVkAVIPlayer* aaa = form->aaa;
    const QString late = MakeNumberedMovie("late.avi", 32, 24, 12, 100);
    QByteArray bytes = testsupport::readFile(late);
    const qsizetype strh = bytes.indexOf("strh");
    ASSERT_GT(strh, 0);
    bytes[strh + 8 + 28] = 5;  // the low byte of dwStart
    testsupport::writeFile(late, bytes);

    OpenMovie({late});
    ASSERT_EQ(aaa->FrameCount(), 12);
    EXPECT_EQ(aaa->StartFrame(), 0);
    EXPECT_EQ(aaa->StopFrame(), 11);
    EXPECT_EQ(form->Track->maximum(), 11);
    EXPECT_EQ(PictureFrame(), 0);
    EXPECT_TRUE(aaa->FrameDrawn());
    form->Button7->click();
    EXPECT_EQ(PictureFrame(), 1);
    form->Track->setValue(11);
    EXPECT_EQ(PictureFrame(), 11);
    EXPECT_TRUE(aaa->FrameDrawn());
    form->Track->setValue(0);
    form->Button10->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !aaa->Active(); }, 10000));
    EXPECT_EQ(PictureFrame(), 11);

    Extract("0", "1", "f");
    EXPECT_EQ(Written(), (QStringList{"f0.bmp", "f1.bmp"}));
    TBitmap bitmap;
    bitmap.LoadFromFile(Path("f1.bmp"));
    EXPECT_EQ(bitmap.Image().pixel(2, 2), qRgb(1, 0, 64));
}

}  // namespace
