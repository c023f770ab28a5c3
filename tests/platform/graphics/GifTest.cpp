// TGIFImage: the first image placed on the logical screen, transparency,
// interlacing and colour maps (files made with giflib in the test and by
// ImageMagick), and single-image files in the fixed 216-colour palette.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gif_lib.h>

#include "Graphics.h"
#include "GraphicsTestUtil.h"
#include "TestSupport.h"

namespace {

// One image record for MakeGif to write. The defaults give a 1 x 1 image at the origin that uses
// the global map. MakeGif reads indices as y * width + x without a bounds check, so the vector
// must hold at least width * height entries.
struct Frame {
    int left = 0, top = 0, width = 1, height = 1;
    bool interlace = false;
    std::vector<QRgb> localMap;  // empty: use the global map
    int transparent = -1;        // index, or -1 for no control block
    std::vector<int> indices;    // width * height, top row first
};

// The write callback giflib calls for each chunk. UserData is the QByteArray pointer that MakeGif
// gave to EGifOpen. The full count must come back, since giflib takes any other value as a failed
// write.
extern "C" int AppendOutput(GifFileType* gif, const GifByteType* data, int count)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), count);
    return count;
}

ColorMapObject* MakeMap(const std::vector<QRgb>& colours)
{
    // GIF colour tables hold a power of two of entries, at least 2, and GifMakeMapObject refuses
    // other counts. Three colours thus give a table of 4 and eleven give 16; the surplus entries
    // stay black.
    int size = 2;
    while (size < int(colours.size()))
        size *= 2;
    std::vector<GifColorType> entries(std::size_t(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colours.size(); ++i)
        entries[i] = GifColorType{GifByteType(qRed(colours[i])), GifByteType(qGreen(colours[i])),
                                  GifByteType(qBlue(colours[i]))};
    // giflib copies the entries, so the vector may die here. The caller owns the map and releases
    // it with GifFreeMapObject.
    return GifMakeMapObject(size, entries.data());
}

// Writes a GIF with giflib, record by record.
QByteArray MakeGif(int screenWidth, int screenHeight, const std::vector<QRgb>& globalMap,
                   int background, const std::vector<Frame>& frames)
{
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendOutput, &error);
    // Selects GIF89a, the version that defines the control block written below. The call has to
    // come before EGifPutScreenDesc, which writes the version stamp at the head of the file.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalMap.empty() ? nullptr : MakeMap(globalMap);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, background, global);
    for (const Frame& f : frames) {
        // A control block applies to the image that follows it, so it goes out ahead of the image
        // descriptor. Frames without a transparent index get none.
        if (f.transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.TransparentColor = f.transparent;
            GifByteType block[4];
            EGifGCBToExtension(&gcb, block);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
        }
        ColorMapObject* local = f.localMap.empty() ? nullptr : MakeMap(f.localMap);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
        // giflib made its own copy of the map while writing the descriptor, so ours can go at
        // once. Freeing a null map does nothing.
        GifFreeMapObject(local);
        // Interlaced rows go out pass by pass: rows 0, 8, ..; 4, 12, ..;
        // 2, 6, ..; 1, 3, ...
        std::vector<int> order;
        // giflib writes rows in the order it is given them and only sets the interlace flag, so
        // the reordering happens here. For 11 rows the order is 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9:
        // each row exactly once.
        if (f.interlace) {
            for (int y = 0; y < f.height; y += 8) order.push_back(y);
            for (int y = 4; y < f.height; y += 8) order.push_back(y);
            for (int y = 2; y < f.height; y += 4) order.push_back(y);
            for (int y = 1; y < f.height; y += 2) order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (int y : order) {
            // A separate line narrows the int indices to bytes and gives EGifPutLine a buffer it
            // may change: it masks the pixels in place.
            std::vector<GifPixelType> line(std::size_t(f.width));
            for (int x = 0; x < f.width; ++x)
                line[std::size_t(x)] = GifPixelType(f.indices[std::size_t(y * f.width + x)]);
            EGifPutLine(gif, line.data(), f.width);
        }
    }
    GifFreeMapObject(global);
    // Closing writes the trailer through AppendOutput, so the file in out is complete only after
    // this call.
    EGifCloseFile(gif, &error);
    return out;
}

// Drops the alpha byte so that tests can compare with plain 0xRRGGBB values.
QRgb At(const TGIFImage& g, int x, int y) { return g.ToImage().pixel(x, y) & 0xFFFFFF; }

}  // namespace

// Background index 2 lies outside the two-entry local map, so the green expected around the image
// and through its transparent pixels can come only from the global map.
TEST(Gif, FirstImageSitsAtItsOffsetAndTransparentPixelsShowTheBackground)
{
    Frame f;
    f.left = 4;
    f.top = 3;
    f.width = 3;
    f.height = 2;
    f.localMap = {0xFF0000, 0x0000FF};
    f.transparent = 1;
    f.indices = {0, 1, 0,
                 1, 0, 1};
    // Global map: background index 2 is green.
    TGIFImage gif;
    gif.LoadFromData(MakeGif(8, 6, {0x000000, 0xFFFFFF, 0x00FF00}, 2, {f}));
    ASSERT_EQ(gif.Width(), 8);
    ASSERT_EQ(gif.Height(), 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            QRgb expected = 0x00FF00;
            // Screen coordinates are turned back into a frame index: pixel (6, 4) gives (4 - 3) *
            // 3 + 6 - 4 = 5, whose index 1 is transparent, so green is expected there.
            if (x >= 4 && x < 7 && y >= 3 && y < 5 && f.indices[std::size_t((y - 3) * 3 + x - 4)] == 0)
                expected = 0xFF0000;
            EXPECT_EQ(At(gif, x, y), expected) << x << "," << y;
        }
    }
}

// The image spans columns and rows 2 to 4 on a 4 x 4 screen, so the canvas must grow to 2 + 3 = 5
// each way. Pixel (4, 4) exists only after that growth, while (1, 1) lies outside the image and
// keeps background colour 0.
TEST(Gif, ImageStickingOutOfTheScreenEnlargesTheCanvas)
{
    Frame f;
    f.left = 2;
    f.top = 2;
    f.width = 3;
    f.height = 3;
    f.indices = std::vector<int>(9, 1);
    TGIFImage gif;
    gif.LoadFromData(MakeGif(4, 4, {0x000000, 0xFFFFFF}, 0, {f}));
    EXPECT_EQ(gif.Width(), 5);
    EXPECT_EQ(gif.Height(), 5);
    EXPECT_EQ(At(gif, 4, 4), 0xFFFFFFu);
    EXPECT_EQ(At(gif, 1, 1), 0u);
}

// Eleven rows put 2, 1, 3 and 5 rows in the four passes, so none is empty. Each row has a colour
// of its own, which makes a misplaced row show up as a wrong colour.
TEST(Gif, InterlacedRowsArePutInPlace)
{
    Frame f;
    f.width = 2;
    f.height = 11;
    f.interlace = true;
    std::vector<QRgb> map;
    for (int y = 0; y < 11; ++y) {
        map.push_back(qRgb(y * 20, 0, 255 - y * 20) & 0xFFFFFF);
        f.indices.push_back(y);
        f.indices.push_back(y);
    }
    TGIFImage gif;
    gif.LoadFromData(MakeGif(2, 11, map, 0, {f}));
    for (int y = 0; y < 11; ++y)
        EXPECT_EQ(At(gif, 1, y), map[std::size_t(y)]) << "row " << y;
}

// Background index 1 has no global map to refer to. In the local map it would be green, so the
// black expected at pixel 0 also shows that the local map isn't used for the background.
TEST(Gif, WithoutGlobalMapUncoveredPixelsAreBlack)
{
    Frame f;
    f.left = 1;
    f.width = 1;
    f.localMap = {0xFFFFFF, 0x00FF00};
    f.indices = {1};
    TGIFImage gif;
    gif.LoadFromData(MakeGif(3, 1, {}, 1, {f}));
    EXPECT_EQ(At(gif, 0, 0), 0u);
    EXPECT_EQ(At(gif, 1, 0), 0x00FF00u);
}

TEST(Gif, AnimationGivesItsFirstFrame)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("anim.gif");
    ASSERT_TRUE(gfxtest::Convert({"-size", "10x8", "xc:red", "xc:blue", "xc:lime", "-loop", "0", file}));
    TPicture picture;
    picture.LoadFromFile(file);
    // Loading through TPicture also checks that the file is handed to TGIFImage; any other graphic
    // class makes the cast null.
    auto* gif = dynamic_cast<TGIFImage*>(picture.Graphic());
    ASSERT_NE(gif, nullptr);
    TBitmap b;
    b.Assign(*gif);
    EXPECT_EQ(b.Width(), 10);
    EXPECT_EQ(b.Height(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(b.Image().pixel(x, y) & 0xFFFFFF, 0xFF0000u);
}

TEST(Gif, DecodesImageMagicksFilesExactly)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src.ppm");
    // The fixed seed keeps the fractal the same from run to run.
    ASSERT_TRUE(gfxtest::Convert({"-size", "45x31", "-seed", "5", "plasma:fractal", "-depth", "8", src}));
    const struct {
        const char* name;
        QStringList options;
    } variants[] = {
        {"plain.gif", {"-colors", "200"}},
        {"interlaced.gif", {"-colors", "100", "-interlace", "GIF"}},
        {"few.gif", {"-colors", "5"}},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const QString file = dir.filePath(v.name);
        ASSERT_TRUE(gfxtest::Convert(QStringList{src} + v.options + QStringList{file}));
        TGIFImage gif;
        gif.LoadFromFile(file);
        // The reference is ImageMagick's reading of the same GIF, not src.ppm, because reducing
        // the colours has already changed the picture.
        EXPECT_EQ(gfxtest::MaxChannelDifference(gif.ToImage(), gfxtest::ImageMagickDecode(file)), 0);
    }
}

TEST(Gif, BadFilesAreRefused)
{
    Frame f;
    f.width = 40;
    f.height = 30;
    std::uint32_t noise = 12345;  // varied indices, so that the data is long
    for (int i = 0; i < 40 * 30; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The
        // index comes from the upper bits, as the low bits of such a generator repeat after short
        // periods, and % 4 keeps it inside the four-colour map.
        noise = noise * 1103515245u + 12345u;
        f.indices.push_back(int((noise >> 16) % 4));
    }
    const QByteArray good = MakeGif(40, 30, {0, 0xFF, 0xFF00, 0xFF0000}, 0, {f});
    // Nine bytes end inside the screen descriptor, which spans bytes 6 to 12. The first comma in
    // the good file is the image separator, as no byte of the header or colour map has that value,
    // so five bytes from there stop halfway through the ten-byte descriptor.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"Empty", QByteArray()},
        {"NotGif", QByteArray("BM this is a bitmap")},
        {"ScreenCut", good.left(9)},
        {"NoImage", MakeGif(4, 4, {0, 0xFFFFFF}, 0, {})},
        {"ImageDescriptorCut", good.left(good.indexOf(',') + 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage gif;
        try {
            gif.LoadFromData(c.data);
            ADD_FAILURE() << "accepted";
        } catch (const EGIFError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("GIF error: ")) << e.what();
        }
    }
    // Image data cut off after a few rows: the rows that came through stay.
    TGIFImage cut;
    // Sixty bytes off the end reach into the pixel data but leave all headers whole, so this load
    // must not throw.
    cut.LoadFromData(good.left(good.size() - 60));
    EXPECT_EQ(cut.Width(), 40);
}

TEST(Gif, ScreenTooLargeToHoldIsRefusedBeforeAllocating)
{
    Frame f;
    f.indices = {0};
    TGIFImage gif;
    // 65535 is the largest side a GIF can state. The square has 4,294,836,225 pixels, too many for
    // a signed 32-bit count, and is refused with EOutOfResources rather than the EGIFError of
    // damaged files.
    EXPECT_THROW(gif.LoadFromData(MakeGif(65535, 65535, {0, 0xFFFFFF}, 0, {f})), EOutOfResources);
}

TEST(Gif, SavesOneImageInTheFixedPaletteByNearestColour)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("out.gif");
    TBitmap b;
    b.SetImage(gfxtest::Pattern(64, 48));  // thousands of colours
    TGIFImage gif;
    // The export sets the size first, then assigns the bitmap.
    gif.SetHeight(48);
    gif.SetWidth(64);
    // Setting both sides must already give an image of that size, before any bitmap is assigned.
    EXPECT_EQ(gif.ToImage().size(), QSize(64, 48));
    gif.Assign(b);
    gif.SaveToFile(file);

    EXPECT_TRUE(testsupport::readFile(file).startsWith("GIF87a"));
    // The frame count is printed once per frame, hence the look at the first line alone.
    const auto frames = testsupport::run(gfxtest::Identify(), {"-format", "%n\n", file});
    EXPECT_EQ(frames.out.trimmed().split('\n').first(), "1");

    // Levels are 0, 51, .. 255. For 130 the candidates are 102 (28 away) and 153 (23 away), so 153
    // wins. No tie can occur, since 51 is odd.
    auto nearestLevel = [](int v) {
        int best = 0;
        for (int l = 0; l < 6; ++l)
            if (std::abs(51 * l - v) < std::abs(51 * best - v))
                best = l;
        return 51 * best;
    };
    // Both ImageMagick's reading and our own go through the same check, so a fault shared by our
    // writer and reader can't cancel out.
    for (const QImage& decoded : {gfxtest::ImageMagickDecode(file), [&] {
             TGIFImage back;
             back.LoadFromFile(file);
             return back.ToImage();
         }()}) {
        ASSERT_EQ(decoded.size(), QSize(64, 48));
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const QRgb s = b.Image().pixel(x, y);
                const QRgb expected = qRgb(nearestLevel(qRed(s)), nearestLevel(qGreen(s)),
                                           nearestLevel(qBlue(s)));
                // The whole value is compared, unlike in At, so the alpha must read as 255 too.
                ASSERT_EQ(decoded.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(Gif, SavingAnEmptyPictureIsRefused)
{
    TGIFImage gif;
    gif.SetWidth(10);  // no height yet: no pixels
    // The width is remembered even while the picture counts as empty, so a nonzero Width doesn't
    // mean there is something to save.
    EXPECT_EQ(gif.Width(), 10);
    EXPECT_TRUE(gif.Empty());
    EXPECT_THROW(gif.SaveToData(), EGIFError);
}

namespace {

// PSNR of a picture against the true one, over the three channels.
double Psnr(const QImage& got, const QImage& truth)
{
    // The loops follow the size of truth, so got must be at least as large.
    double sum = 0;
    for (int y = 0; y < truth.height(); ++y)
        for (int x = 0; x < truth.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = truth.pixel(x, y);
            const int d[3] = {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)};
            sum += double(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
    const double mse = sum / (3.0 * truth.width() * truth.height());
    // An error of 5 in every channel gives a mean square of 25, and 10 * log10(65025 / 25) is
    // about 34.2 dB. Identical pictures would divide by zero, so they get a fixed 99.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// With colours made for the picture, a GIF of a natural-looking frame is
// as faithful as ImageMagick's GIF of it (within 1 dB of PSNR against the
// frame itself), far above the fixed 216 colours; a picture of few colours
// keeps them exactly.
TEST(Gif, AdaptiveColoursAreAsFaithfulAsImageMagicks)
{
    QTemporaryDir dir;
    const char* sources[] = {"testsrc2=size=320x240", "mandelbrot=size=320x240", "smptehdbars=size=320x240",
                             // Every parameter given: with any left to its
                             // default the source draws a new picture each run.
                             "gradients=size=320x240:c0=0x1f4f9f:c1=0xe8c050:c2=0x40a040:nb_colors=3:"
                             "x0=10:y0=20:x1=300:y1=220:speed=0.00001"};
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        const QString png = dir.filePath("frame.png");
        ASSERT_TRUE(
            testsupport::ffmpegMakes({"-f", "lavfi", "-i", source, "-frames:v", "1", "-pix_fmt", "rgb24", png}));
        const QImage truth = QImage(png).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(truth.isNull());
        ASSERT_TRUE(gfxtest::Convert({png, dir.filePath("magick.gif")}));
        const double magick = Psnr(gfxtest::ImageMagickDecode(dir.filePath("magick.gif")), truth);

        double ours[2] = {0, 0};
        for (const bool adaptive : {false, true}) {
            TGIFImage gif;
            TBitmap bitmap;
            bitmap.SetImage(truth);
            gif.Assign(bitmap);
            gif.SetAdaptiveColours(adaptive);
            const QString file = dir.filePath(adaptive ? "ours.gif" : "fixed.gif");
            gif.SaveToFile(file);
            // ImageMagick decodes all three GIFs, so the figures differ by the encoding alone. The
            // bool serves as index: 0 for the fixed palette, 1 for the adaptive one.
            ours[adaptive] = Psnr(gfxtest::ImageMagickDecode(file), truth);
        }
        std::printf("%-34s fixed %.1f dB, adaptive %.1f dB, ImageMagick %.1f dB\n", source, ours[0], ours[1], magick);
        EXPECT_GE(ours[1], magick - 1.0);
        // Three decibels mean about half the mean squared error, so the adaptive palette has to be
        // clearly better, not just equal.
        EXPECT_GT(ours[1], ours[0] + 3.0);
    }

    // Few colours: exactly the picture.
    QImage few(40, 30, QImage::Format_RGB32);
    // Ten reds, ten greens and two blues make 200 colours, which fit in a GIF table of 256. Blues
    // 200 and 7 are not multiples of 51, so the fixed palette couldn't reproduce them.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            few.setPixel(x, y, qRgb(x / 4 * 25, y / 3 * 25, (x + y) % 2 ? 200 : 7));
    TBitmap bitmap;
    bitmap.SetImage(few);
    TGIFImage gif;
    gif.Assign(bitmap);
    gif.SetAdaptiveColours(true);
    TGIFImage back;
    back.LoadFromData(gif.SaveToData());
    // QImage equality also requires equal formats, hence the conversion before comparing.
    EXPECT_EQ(back.ToImage().convertToFormat(QImage::Format_RGB32), few);
}
