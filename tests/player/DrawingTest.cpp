// Drawing: the opaque draw at 1:1 and its erase bands, the fill of a
// closed control, the transparent composite over the snapshot of what lies
// behind, and the screen change.
#include "PlayerTestSupport.h"
#include "TestSupport.h"

#include <QPushButton>

namespace {

using namespace playertest;

class Drawing : public PlayerFixture {};

// Frame n as our frame getter gives it at 24 bits, top-down in RGB32.
QImage ReferenceFrame(const QString& path, int n)
{
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    QImage out;
    const QByteArray name = QFile::encodeName(path);
    if (AVIFileOpen(&file, name.constData(), OF_READ, nullptr) != AVIERR_OK)
        return out;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK) {
        BITMAPINFOHEADER want{};
        want.biSize = sizeof want;
        want.biBitCount = 24;
        if (PGETFRAME g = AVIStreamGetFrameOpen(stream, &want)) {
            if (const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g, n))) {
                const int w = dib->biWidth, h = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
                const int stride = (w * 3 + 3) & ~3;
                const auto* bits = reinterpret_cast<const std::uint8_t*>(dib) + dib->biSize;
                out = QImage(w, h, QImage::Format_RGB32);
                for (int y = 0; y < h; ++y) {
                    const std::uint8_t* row = bits + stride * (dib->biHeight < 0 ? y : h - 1 - y);
                    for (int x = 0; x < w; ++x)
                        out.setPixel(x, y, qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
                }
            }
            AVIStreamGetFrameClose(g);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return out;
}

// With AutoSize, as on the main window, the screen shows every pixel of
// the frame exactly, whatever the movie's format.
TEST_F(Drawing, OpaqueDrawAtItsOwnSizeShowsTheFrameExactly)
{
    player->SetTransparent(false);
    std::vector<QString> movies;
    struct Ours {
        const char* name;
        int width, height, bits;
        bool rle;
    };
    const Ours ours[] = {
        {"ours-8.avi", 40, 30, 8, false},  {"ours-24.avi", 40, 30, 24, false},
        {"ours-rle8.avi", 37, 21, 8, true}, {"ours-odd-8.avi", 33, 17, 8, false},
        {"ours-odd-24.avi", 33, 17, 24, false},
    };
    for (const Ours& o : ours) {
        MovieSpec spec;
        spec.width = o.width;
        spec.height = o.height;
        spec.bits = o.bits;
        spec.rle = o.rle;
        spec.frames = 3;
        spec.index = [](int frame, int x, int y) { return (x / 3 + y * 7 + frame * 11) % 256; };
        movies.push_back(Movie(o.name, spec));
    }
    for (const char* format : {"pal8", "bgr24", "rgb555le", "bgra"}) {
        const QString path = dir.filePath(QStringLiteral("ffmpeg-%1.avi").arg(format));
        const auto r = testsupport::run(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=33x17:rate=25",
                       "-frames:v", "3", "-c:v", "rawvideo", "-pix_fmt", format, path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        movies.push_back(path);
    }
    for (const QString& movie : movies) {
        SCOPED_TRACE(movie.toStdString());
        player->SetFileName(movie);
        ASSERT_EQ(player->FrameCount(), 3);
        player->Play(1, 1, 1);
        Tick();
        const QImage expected = ReferenceFrame(movie, 1);
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(player->size(), expected.size());
        EXPECT_EQ(Shot(), expected);
    }
}

// Stretched with its shape kept, a frame fills the control one way and is
// centred the other, bars of the control's colour beside it; whatever the
// control shows, FrameImage gives the frame at its own size.
TEST_F(Drawing, StretchKeepingTheShapeCentresTheFrameBetweenBars)
{
    player->SetTransparent(false);
    player->SetAutoSize(false);
    MovieSpec spec;
    spec.width = 40;
    spec.height = 20;
    spec.frames = 2;
    const QString movie = Movie("wide.avi", spec);
    player->SetFileName(movie);
    player->SetKeepAspect(true);
    player->SetStretch(true);
    struct Case {
        QSize control;
        QRect frame;  // where the frame shows
    };
    const Case cases[] = {
        {{100, 100}, {0, 25, 100, 50}},
        {{60, 90}, {0, 30, 60, 30}},
        {{200, 50}, {50, 0, 100, 50}},
        {{80, 40}, {0, 0, 80, 40}},
    };
    const QRgb frameColour = IndexColour(0);
    const QRgb bar = QColor(kFormColour).rgb();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control.width() << "x" << c.control.height());
        player->resize(c.control);
        player->DrawNow();
        const QImage shot = Shot();
        ASSERT_EQ(shot.size(), c.control);
        int wrong = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != (c.frame.contains(x, y) ? frameColour : bar))
                    ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    QImage own;
    ASSERT_TRUE(player->FrameImage(1, own));
    EXPECT_EQ(own, ReferenceFrame(movie, 1));
    EXPECT_FALSE(player->FrameImage(2, own));  // past the end
}

TEST_F(Drawing, OpaqueClosedControlShowsItsColour)
{
    player->SetTransparent(false);
    player->DrawNow();
    EXPECT_EQ(Shot(), [&] {
        QImage i(player->size(), QImage::Format_RGB32);
        i.fill(kFormColour);
        return i;
    }());
    player->SetColor(QColor(10, 200, 30));
    player->DrawNow();
    EXPECT_EQ(Shot().pixel(70, 20), qRgb(10, 200, 30));
}

// A 160 x 120 frame in a 264 x 128 control: drawn at (52, 4), the bands
// around it erased with the colour, whatever the control showed before.
TEST_F(Drawing, EraseFillsTheBandsAroundTheFrame)
{
    player->SetTransparent(false);
    player->SetAutoSize(false);
    player->resize(264, 128);
    MovieSpec big;
    big.width = 264;
    big.height = 128;
    big.frames = 1;
    big.index = [](int, int, int) { return 3; };
    player->SetFileName(Movie("big.avi", big));
    ASSERT_EQ(Settled().pixel(0, 0), IndexColour(3));
    MovieSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 1;
    spec.index = [](int, int, int) { return 7; };
    player->SetFileName(Movie("m.avi", spec));
    const QImage shot = Settled();
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 264; ++x) {
            const bool inFrame = QRect(52, 4, 160, 120).contains(x, y);
            ASSERT_EQ(shot.pixel(x, y), inFrame ? IndexColour(7) : kFormColour) << x << "," << y;
        }
}

class Transparency : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        // A sibling beneath the player, partly covered by it.
        below = new QPushButton(QStringLiteral("beneath"), form.get());
        below->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 255); border: none;"));
        below->setGeometry(30, 60, 60, 40);
        below->show();
        below->lower();
        player->resize(100, 50);
        QApplication::processEvents();
    }

    // The form's picture at the player's place, with the player hidden.
    QImage Behind()
    {
        player->hide();
        const QImage image = Settled(form.get()).copy(player->geometry());
        player->show();
        QApplication::processEvents();
        return image;
    }

    QPushButton* below = nullptr;
};

// Without a movie the control shows exactly what lies behind it.
TEST_F(Transparency, ClosedControlShowsWhatLiesBehind)
{
    const QImage behind = Behind();
    player->DrawNow();
    EXPECT_EQ(Shot(), behind);
    EXPECT_EQ(player->grab().toImage().convertToFormat(QImage::Format_RGB32), behind);
    player->move(20, 50);
    EXPECT_EQ(Shot(), Behind());
}

// Pixels of the key colour (the scaled frame's bottom-left pixel) show the
// background; all others show the frame. Stretched, the key comes from the
// stretched frame.
TEST_F(Transparency, KeyColouredPixelsShowTheBackground)
{
    MovieSpec spec;
    spec.width = 60;
    spec.height = 30;
    spec.frames = 2;
    // A border of index 200 (the key) around a block of the frame's index.
    spec.index = [](int frame, int x, int y) {
        return x < 10 || x >= 50 || y < 5 || y >= 25 ? 200 : frame + 1;
    };
    player->SetAutoSize(false);
    player->SetFileName(Movie("m.avi", spec));
    ASSERT_EQ(player->size(), QSize(100, 50));
    const QImage behind = Behind();
    player->DrawNow();
    QImage shot = Shot();
    // Centred: the frame's (0, 0) lands at (20, 10).
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const int fx = x - 20, fy = y - 10;
            const bool block = fx >= 10 && fx < 50 && fy >= 5 && fy < 25;
            ASSERT_EQ(shot.pixel(x, y), block ? IndexColour(1) : behind.pixel(x, y)) << x << "," << y;
        }

    player->SetStretch(true);
    shot = Shot();
    // Stretched by 5/3 both ways: the block covers about (17..83, 8..42).
    EXPECT_EQ(shot.pixel(50, 25), IndexColour(1));
    EXPECT_EQ(shot.pixel(5, 5), behind.pixel(5, 5));
    EXPECT_EQ(shot.pixel(95, 45), behind.pixel(95, 45));
    EXPECT_EQ(shot.pixel(12, 40), behind.pixel(12, 40));
}

// A screen change reopens DrawDib; playback goes on drawing.
TEST_F(Drawing, ScreenChangeKeepsPlaybackDrawing)
{
    player->SetTransparent(false);
    MovieSpec spec;
    spec.frames = 10;
    player->SetFileName(Movie("m.avi", spec));
    player->Play(0, 9, 1);
    Tick();
    SendMessage(player, WM_DISPLAYCHANGE, 0, 0);
    Tick();
    EXPECT_EQ(FrameShown(Shot(), 1, 1), 2);
    player->Stop();
}

}  // namespace
