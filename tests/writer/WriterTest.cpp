// The writer's properties, its frame conversion and its frame rendering.
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <sys/stat.h>

#include "SavePaths.h"
#include "TestSupport.h"
#include "WriterTestSupport.h"

namespace {

using writertest::MakeBitmap;

// Runs f and hands back the text of the std::exception it threw, read as UTF-8, so that a test can
// compare messages as values. An exception of another type is not caught here and ends the test as
// a failure.
QString MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // No throw gives a null QString, which compares equal to an empty one. An exception with an
    // empty text would therefore look the same as success.
    return QString();
}

TEST(WriterProperties, StartWithTheirDefaults)
{
    TAviWriterComp w(nullptr);
    // The default size is a tenth of the primary screen in whole pixels, so a width of 1366 gives
    // 136. primaryScreen() needs a running QGuiApplication; without one there is no screen to ask.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(w.Width(), screen.width() / 10);
    EXPECT_EQ(w.Height(), screen.height() / 10);
    EXPECT_EQ(w.FrameTime(), 1000);
    EXPECT_EQ(w.Placement(), TPlacement::Stretch);
    EXPECT_EQ(w.Background(), clBlack);
    EXPECT_TRUE(w.FileName().isEmpty());
    EXPECT_TRUE(w.WavFileName().isEmpty());
    EXPECT_EQ(w.PixelFormat(), pfDevice);
    EXPECT_EQ(w.Rate(), 0);
    EXPECT_EQ(w.CompFlag(), TCompFlags::AVICOMPRESSF_DATARATE);
    EXPECT_EQ(w.BytesPerSecond(), 0u);
    EXPECT_TRUE(w.Bitmaps.empty());
    // Only the end of the path is checked, because the folder depends on the environment. The
    // TemporaryFolder test pins down the folder itself.
    EXPECT_TRUE(w.TempFileName().endsWith(QStringLiteral("/~AWTemp.avi")));
}

TEST(WriterProperties, WavFileNameAcceptsOnlySoundFileExtensions)
{
    const QString refused = QString::fromLatin1(writermsg::WavExtension);
    struct Step {
        const char* name;
        // Any text here just marks a refusal: "x" is never compared, as each refusal must give the
        // one message held in refused.
        const char* message;  // empty: accepted
        const char* stored;   // the name held afterwards
    };
    // The order matters, since one writer goes through all the steps and each starts from the name
    // the step before left behind.
    const Step steps[] = {
        {"", "", ""},                           // empty while empty: nothing happens
        {"music.txt", "x", ""},                 // wrong extension
        {"noextension", "x", ""},               // no extension at all
        {"/a.wav/sound", "x", ""},              // the dot belongs to a folder
        {"C:\\a.wav\\b", "x", ""},
        {"/m/Music.WAV", "", "/m/Music.WAV"},  // capitals accepted
        {"/m/Music.WAV", "", "/m/Music.WAV"},  // the same name again: unchanged
        {"/m/MUSIC.wav", "", "/m/MUSIC.wav"},  // other capitals name another file
        {"/m/other.Wav", "", "/m/other.Wav"},
        {"", "", ""},                           // emptied: no soundtrack
        {"/m/other.Wav", "", "/m/other.Wav"},
        {"/m/tune.wav.txt", "x", "/m/other.Wav"},
        {"/m/Tune.MP3", "", "/m/Tune.MP3"},     // music files too
        {"/m/tune.flac", "", "/m/tune.flac"},
        {"/m/tune.mp3/x", "x", "/m/tune.flac"},
    };
    TAviWriterComp w(nullptr);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const QString message = MessageOf([&] { w.SetWavFileName(QString::fromUtf8(s.name)); });
        EXPECT_EQ(message, *s.message ? refused : QString());
        // A refused name must leave the old one in place: after "/m/tune.wav.txt" the writer still
        // holds "/m/other.Wav".
        EXPECT_EQ(w.WavFileName(), QString::fromUtf8(s.stored));
    }
}

TEST(WriterProperties, SelectPixelFormatTakesOnlyKnownOrdinals)
{
    TAviWriterComp w(nullptr);
    // The steps build on each other. 9 and -1 are ignored, so the pf24bit chosen by 6 stays, and
    // 1000 leaves the pf8bit chosen by 3. The 0 comes after 8 to show that it is a real choice and
    // not one of the ignored values.
    const std::pair<int, TPixelFormat> steps[] = {
        {6, pf24bit}, {9, pf24bit}, {-1, pf24bit}, {1, pf1bit}, {8, pfCustom},
        {0, pfDevice}, {3, pf8bit}, {1000, pf8bit},
    };
    for (const auto& [value, expected] : steps) {
        w.SelectPixelFormat(value);
        EXPECT_EQ(w.PixelFormat(), expected) << value;
    }
}

TEST(TemporaryFolder, IsAPrivateFolderOfTheUserUnderTmpdir)
{
    // TMPDIR is often a shared folder (/tmp): the movie goes into a folder
    // of our own inside it, never straight into it.
    QTemporaryDir dir, home;
    // HOME points into a temporary folder because the last part of this test makes the writer fall
    // back to a cache folder below it, which must not be the real one.
    testsupport::ScopedEnv homeEnv("HOME", home.path().toLocal8Bit());
    // The effective user id is part of the name, so users who share one TMPDIR get different
    // folders: id 1000 gives reelwright-1000.
    const QString own = dir.path() + QStringLiteral("/reelwright-%1").arg(geteuid());
    // lstat does not follow links, so a symbolic link fails S_ISDIR even if it leads to a good
    // folder. The mask 077 picks the rights of group and others: 0700 leaves 0 and passes, 0755
    // leaves 055 and fails.
    const auto privateFolder = [](const QString& path) {
        struct stat st {};
        return lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
               st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    };
    // With or without a closing slash the path must come out the same, with no doubled slash. The
    // second round also finds the folder already made and must accept it again.
    for (const QString& tmpdir : {dir.path(), dir.path() + "/"}) {
        testsupport::ScopedEnv env("TMPDIR", tmpdir.toLocal8Bit());
        EXPECT_EQ(UserTempDir(), own);
        TAviWriterComp w(nullptr);
        EXPECT_EQ(w.TempFileName(), own + QStringLiteral("/~AWTemp.avi"));
        EXPECT_TRUE(privateFolder(own));
    }
    {
        testsupport::ScopedEnv env("TMPDIR", QByteArray());
        const QString fallback = UserTempDir();
        // This part works in the real /tmp and does not remove the folder afterwards, so the name
        // there must be free or already a private folder of this user.
        EXPECT_EQ(fallback, QStringLiteral("/tmp/reelwright-%1").arg(geteuid()));
        EXPECT_TRUE(privateFolder(fallback));
    }

    // A folder of that name that is not private (open to others, or
    // another user's) is not used: the user's cache folder is.
    QTemporaryDir shared;
    testsupport::ScopedEnv env("TMPDIR", shared.path().toLocal8Bit());
    const QByteArray planted = QFile::encodeName(shared.path() + QStringLiteral("/reelwright-%1").arg(geteuid()));
    const QString cache = home.path() + QStringLiteral("/.cache/reelwright");
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
    };
    // Each case breaks one condition only: the first has the right owner but open rights, the
    // second has private rights but another owner.
    for (const Case c : {Case{"open to others", 0755, false}, Case{"another user's", 0700, true}}) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && geteuid() != 0)
            continue;  // only root can give a folder away
        ASSERT_EQ(mkdir(planted.constData(), 0700), 0);
        // The mode given to mkdir is cut down by the umask: under 077 a wish for 0755 would yield
        // 0700, a private folder. chmod sets it exactly.
        ASSERT_EQ(chmod(planted.constData(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(planted.constData(), 65534, 65534), 0);
        }
        EXPECT_EQ(UserTempDir(), cache);
        EXPECT_TRUE(privateFolder(cache));
        // The next case needs the name free for its own mkdir. As rmdir removes only empty
        // folders, this also shows that nothing was written into the refused one.
        ASSERT_EQ(rmdir(planted.constData()), 0);
    }
}

TEST(FrameConversion, SizesFollowTheDepth)
{
    struct Case {
        TPixelFormat format;
        int width;
        int height;
        int headerSize;
        int rowBytes;
    };
    // Rows are padded to a multiple of four bytes: 102 pixels of 24 bits take 306 bytes and become
    // 308, 33 pixels of 1 bit take 5 and become 8. The header is 40 bytes plus 4 for each palette
    // colour: 1064 for 256 colours, 104 for 16, 48 for 2.
    const Case cases[] = {
        {pf24bit, 102, 76, 40, 308}, {pf24bit, 3, 2, 40, 12}, {pf8bit, 101, 3, 1064, 104},
        {pf4bit, 10, 5, 104, 8},     {pf1bit, 1, 1, 48, 4},   {pf1bit, 33, 2, 48, 8},
        {pf8bit, 4, 4, 1064, 4},     {pf4bit, 1, 1, 104, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(int(c.format));
        TBitmap canvas;
        canvas.SetHeight(c.height);
        canvas.SetWidth(c.width);
        int headerSize = -1, imageSize = -1;
        QueryFrameSizes(canvas, headerSize, imageSize, c.format);
        EXPECT_EQ(headerSize, c.headerSize);
        EXPECT_EQ(imageSize, c.rowBytes * c.height);

        // The sizes must be asked for first and with the same format, since the two buffers are
        // made exactly as large as the answer.
        std::vector<std::uint8_t> header(static_cast<std::size_t>(headerSize));
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(imageSize));
        ASSERT_TRUE(FetchFrameBits(canvas, header.data(), pixels.data(), c.format));
        BITMAPINFOHEADER h;
        std::memcpy(&h, header.data(), sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);  // bottom-up
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biSizeImage, DWORD(imageSize));
    }
    EXPECT_EQ(23408, 308 * 76);
}

TEST(FrameConversion, RefusesUnconvertibleFormatsAndEmptyCanvases)
{
    const QString invalidFormat = QString::fromLatin1(writermsg::InvalidPixelFormat);
    const QString invalidImage = QString::fromLatin1(writermsg::InvalidImage);
    TBitmap canvas;
    canvas.SetHeight(4);
    canvas.SetWidth(4);
    // The canvas has a valid size, so only the format can cause the refusal. The loop below turns
    // this round, with a good format and bad sizes.
    for (TPixelFormat f : {pfDevice, pf15bit, pf16bit, pf32bit, pfCustom}) {
        int hs = 0, is = 0;
        EXPECT_EQ(MessageOf([&] { QueryFrameSizes(canvas, hs, is, f); }), invalidFormat) << int(f);
    }
    for (QSize size : {QSize(0, 4), QSize(4, 0), QSize(0, 0), QSize(-3, 4)}) {
        TBitmap empty;
        empty.SetHeight(size.height());
        empty.SetWidth(size.width());
        int hs = 0, is = 0;
        EXPECT_EQ(MessageOf([&] { QueryFrameSizes(empty, hs, is, pf24bit); }), invalidImage)
            << size.width() << "x" << size.height();
    }
}

TEST(FrameRendering, AnchorsAtTheTopLeftOrStretchesTheSource)
{
    const QRgb corner = qRgb(10, 200, 30);
    auto source = [&](int w, int h) {
        // Every pixel carries its own coordinates as red and green, so a shifted or scaled picture
        // shows up at once. Pixel (0, 0) has a blue of 30 where the others have 99, so the
        // background colour cannot be mistaken for a copied pixel.
        return MakeBitmap(w, h, [&](int x, int y) {
            return (x == 0 && y == 0) ? corner : qRgb(x & 255, y & 255, 99);
        });
    };
    TBitmap canvas;
    canvas.SetHeight(80);
    canvas.SetWidth(100);
    // qRgb gives an opaque colour, so the alpha byte is forced to 255 here and only red, green and
    // blue decide the comparison.
    auto at = [&](int x, int y) { return canvas.Image().pixel(x, y) | 0xFF000000u; };

    // A large source without stretch shows its top-left part.
    auto large = source(200, 150);
    RenderFrame(canvas, *large, TPlacement::TopLeft);
    EXPECT_EQ(at(99, 79), qRgb(99, 79, 99));
    EXPECT_EQ(at(50, 20), qRgb(50, 20, 99));

    // A small one sits in the corner on the colour of its top-left pixel.
    auto small = source(50, 40);
    RenderFrame(canvas, *small, TPlacement::TopLeft);
    EXPECT_EQ(at(0, 0), corner);
    EXPECT_EQ(at(49, 39), qRgb(49, 39, 99));
    EXPECT_EQ(at(50, 0), corner);
    EXPECT_EQ(at(0, 40), corner);
    // The large picture left (99, 79, 99) at this spot, so the check also proves that the
    // background is painted over the previous frame.
    EXPECT_EQ(at(99, 79), corner);

    // Stretched, the small source covers the whole frame.
    auto flat = MakeBitmap(50, 40, [](int, int) { return qRgb(1, 2, 3); });
    RenderFrame(canvas, *flat, TPlacement::Stretch);
    for (QPoint p : {QPoint(0, 0), QPoint(99, 79), QPoint(60, 50), QPoint(99, 0)})
        EXPECT_EQ(at(p.x(), p.y()), qRgb(1, 2, 3));
}

// The placed rectangles: sides rounded to the nearest pixel (halves up),
// at least 1, the odd pixel left over going to the right or the bottom.
TEST(FrameRendering, PlacesThePictureByOneRoundingRule)
{
    using P = TPlacement;
    struct Case {
        QSize picture, frame;
        P placement;
        QRect dest, source;
    };
    // dest lies in the frame, source in the picture. Fitting 300x400 into 160x120 scales by 0.3:
    // the width is 90 and half of the spare 70 gives x = 35. Filling keeps the full width and cuts
    // the height to 300 * 120 / 160 = 225; of the 175 spare rows 87 go above and 88 below. With
    // TopLeft, dest may reach beyond the frame.
    const Case cases[] = {
        // The same shape: Fit and Fill are Stretch.
        {{400, 300}, {160, 120}, P::Fit, {0, 0, 160, 120}, {0, 0, 400, 300}},
        {{400, 300}, {160, 120}, P::Fill, {0, 0, 160, 120}, {0, 0, 400, 300}},
        // Portrait in landscape and the other way round.
        {{300, 400}, {160, 120}, P::Fit, {35, 0, 90, 120}, {0, 0, 300, 400}},
        {{300, 400}, {160, 120}, P::Fill, {0, 0, 160, 120}, {0, 87, 300, 225}},
        {{400, 300}, {120, 160}, P::Fit, {0, 35, 120, 90}, {0, 0, 400, 300}},
        {{400, 300}, {120, 160}, P::Fill, {0, 0, 120, 160}, {87, 0, 225, 300}},
        // 2.667 rounds to 3 and 1.5 to 2; the spare pixel goes below.
        {{3, 2}, {4, 4}, P::Fit, {0, 0, 4, 3}, {0, 0, 3, 2}},
        {{4, 3}, {2, 4}, P::Fit, {0, 1, 2, 2}, {0, 0, 4, 3}},
        // A smaller picture is enlarged to fit.
        {{10, 5}, {100, 100}, P::Fit, {0, 25, 100, 50}, {0, 0, 10, 5}},
        // Extreme shapes keep at least a pixel.
        {{1, 1000}, {1000, 1}, P::Fit, {499, 0, 1, 1}, {0, 0, 1, 1000}},
        {{1, 1000}, {1000, 1}, P::Fill, {0, 0, 1000, 1}, {0, 499, 1, 1}},
        {{1000, 1}, {1, 1000}, P::Fit, {0, 499, 1, 1}, {0, 0, 1000, 1}},
        {{1000, 1}, {1, 1000}, P::Fill, {0, 0, 1, 1000}, {499, 0, 1, 1}},
        // Stretch ignores the shape; TopLeft keeps the picture's size.
        {{300, 400}, {160, 120}, P::Stretch, {0, 0, 160, 120}, {0, 0, 300, 400}},
        {{300, 400}, {160, 120}, P::TopLeft, {0, 0, 300, 400}, {0, 0, 300, 400}},
        // Nothing to place.
        {{0, 5}, {160, 120}, P::Fit, {}, {}},
        {{5, 5}, {160, 0}, P::Fill, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " in "
                                        << c.frame.width() << "x" << c.frame.height() << " "
                                        << PlacementName(c.placement));
        const TPlacedRect placed = PlacePicture(c.picture, c.frame, c.placement);
        EXPECT_EQ(placed.dest, c.dest);
        EXPECT_EQ(placed.source, c.source);
    }
}

TEST(FrameRendering, PlacementNamesRoundTrip)
{
    for (const TPlacement p : {TPlacement::Stretch, TPlacement::Fit, TPlacement::Fill, TPlacement::TopLeft})
        EXPECT_EQ(PlacementOfName(QString::fromLatin1(PlacementName(p))), p);
    // Names must match exactly: a capital, a hyphen or a trailing space gives no placement, and so
    // does an empty name.
    for (const char* bad : {"", "Fit", "top-left", "stretch "})
        EXPECT_EQ(PlacementOfName(QString::fromLatin1(bad)), std::nullopt) << bad;
}

}  // namespace
