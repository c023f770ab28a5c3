// Whole movies written by the writer and judged by ffprobe and ffmpeg, and
// every failure path with what must survive it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "TestSupport.h"
#include "WriterTestSupport.h"

namespace {

using namespace writertest;
using testsupport::ffmpegAudio;
using testsupport::ffmpegVideoBgr24;
using testsupport::ffprobe;
using testsupport::readFile;
using testsupport::writeFile;

class WriteAvi : public WriterFixture {
protected:
    void SetUp() override
    {
        WriterFixture::SetUp();
        NewWriter();
    }
    // A writer for 16 x 12 frames at 25 per second, 24 bits, into movie.avi.
    void NewWriter()
    {
        MakeWriter(16, 12);
        writer->SetFileName(Out("movie.avi"));
    }
    bool TempExists() const { return QFileInfo::exists(writer->TempFileName()); }
    static QJsonObject Stream(const QJsonObject& probe, int i)
    {
        return probe.value("streams").toArray().at(i).toObject();
    }
};

// The top-down BGR24 bytes of a bitmap, as ffmpeg gives a decoded frame.
QByteArray Bgr24(const QImage& image, const std::function<QRgb(QRgb)>& map = {})
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb c = image.pixel(x, y);
            if (map)
                c = map(c);
            bytes.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        }
    return bytes;
}

TEST_F(WriteAvi, WritesEveryFrameAt24BitsAsRendered)
{
    auto a = Pattern(16, 12, 1);
    auto b = Pattern(16, 12, 2);
    writer->Bitmaps = {a.get(), a.get(), b.get(), a.get(), a.get(), a.get()};
    ASSERT_EQ(Write(), QString());
    EXPECT_FALSE(TempExists());

    const QJsonObject probe = ffprobe(writer->FileName());
    ASSERT_EQ(probe.value("streams").toArray().size(), 1);
    const QJsonObject v = Stream(probe, 0);
    EXPECT_EQ(v.value("codec_type").toString(), "video");
    EXPECT_EQ(v.value("width").toInt(), 16);
    EXPECT_EQ(v.value("height").toInt(), 12);
    EXPECT_EQ(v.value("r_frame_rate").toString(), "25/1");  // scale 40 over rate 1000
    EXPECT_EQ(v.value("nb_read_packets").toString(), "6");

    const QByteArray frames = ffmpegVideoBgr24(writer->FileName());
    const QByteArray fa = Bgr24(a->Image()), fb = Bgr24(b->Image());
    ASSERT_EQ(frames.size(), 6 * fa.size());
    const QByteArray expected = fa + fa + fb + fa + fa + fa;
    EXPECT_TRUE(frames == expected);
}

TEST_F(WriteAvi, StoredPicturesGiveTheMovieTheirDecodedBitmapsGive)
{
    // Pictures kept as their files' bytes, or read from their files, are
    // decoded a few ahead of the frame being written: the movie is byte for
    // byte the one made from the decoded bitmaps, repeats, returns to an
    // earlier picture and pictures larger than the frame included.
    struct Kind {
        const char* file;
        TStoredPicture::Kind kind;
    };
    std::vector<std::shared_ptr<const TStoredPicture>> kept;
    std::vector<TStoredPicture> named;
    std::vector<std::unique_ptr<TBitmap>> bitmaps;
    int seed = 0;
    for (const Kind k : {Kind{"a.jpg", TStoredPicture::Kind::Jpeg}, Kind{"b.gif", TStoredPicture::Kind::Gif},
                         Kind{"c.bmp", TStoredPicture::Kind::Bitmap}, Kind{"d.jpg", TStoredPicture::Kind::Jpeg},
                         Kind{"e.jpg", TStoredPicture::Kind::Jpeg}}) {
        auto picture = Pattern(48, 30, ++seed);
        if (k.kind == TStoredPicture::Kind::Jpeg) {
            TJPEGImage jpeg;
            jpeg.Assign(*picture);
            jpeg.SaveToFile(Out(k.file));
        } else if (k.kind == TStoredPicture::Kind::Gif) {
            TGIFImage gif;
            gif.Assign(*picture);
            gif.SaveToFile(Out(k.file));
        } else {
            picture->SaveToFile(Out(k.file));
        }
        TPicture loaded;
        loaded.LoadFromFile(Out(k.file));
        bitmaps.push_back(std::make_unique<TBitmap>());
        bitmaps.back()->Assign(*loaded.Graphic());
        kept.push_back(TStoredPicture::Load(k.kind, Out(k.file)));
        named.emplace_back(k.kind, Out(k.file));
    }
    const int order[] = {0, 0, 1, 0, 0, 0, 2, 3, 3, 4, 1, 2};
    const auto movie = [&](const QString& name, auto ref) {
        writer->Bitmaps.clear();
        for (const int i : order)
            writer->Bitmaps.push_back(ref(std::size_t(i)));
        writer->SetFileName(Out(name));
        EXPECT_EQ(Write(), QString());
        return readFile(Out(name));
    };
    for (const TPlacement placement : {TPlacement::Stretch, TPlacement::Fit, TPlacement::Fill, TPlacement::TopLeft}) {
        SCOPED_TRACE(PlacementName(placement));
        writer->SetPlacement(placement);
        const QByteArray fromBitmaps = movie("bitmaps.avi", [&](std::size_t i) { return TFrameRef(bitmaps[i].get()); });
        ASSERT_FALSE(fromBitmaps.isEmpty());
        EXPECT_TRUE(movie("kept.avi", [&](std::size_t i) { return TFrameRef(kept[i].get()); }) == fromBitmaps);
        EXPECT_TRUE(movie("named.avi", [&](std::size_t i) { return TFrameRef(&named[i]); }) == fromBitmaps);
        EXPECT_TRUE(movie("mixed.avi", [&](std::size_t i) {
                        return i % 2 ? TFrameRef(bitmaps[i].get()) : TFrameRef(kept[i].get());
                    }) == fromBitmaps);
    }

    // A picture that no longer decodes when the writer comes to it stops
    // the movie with its reader's message after its file's name; nothing
    // is left behind.
    writeFile(Out("d.jpg"), "not a picture");
    QFile::remove(Out("e.jpg"));
    writer->Bitmaps.clear();
    for (const int i : order)
        writer->Bitmaps.push_back(&named[std::size_t(i)]);
    writer->SetFileName(Out("broken.avi"));
    EXPECT_TRUE(Write().startsWith("d.jpg: Erreur JPEG"));
    EXPECT_FALSE(TempExists());
    EXPECT_FALSE(QFileInfo::exists(Out("broken.avi")));
}

TEST_F(WriteAvi, IndexesTheFixedTableAtEveryLowDepth)
{
    // Two different pictures: the second frame must index the same table as
    // the first, whose colour table is the only one the stream records.
    auto a = Pattern(13, 7, 3);
    auto b = MakeBitmap(13, 7, [](int x, int y) { return qRgb(255 - x * 19, y * 36, (x * y) & 255); });
    writer->SetWidth(13);
    writer->SetHeight(7);
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit}) {
        const int bits = format == pf1bit ? 1 : format == pf4bit ? 4 : 8;
        SCOPED_TRACE(bits);
        writer->SetPixelFormat(format);
        writer->SetFileName(Out(QStringLiteral("depth%1.avi").arg(bits)));
        writer->Bitmaps = {a.get(), b.get()};
        ASSERT_EQ(Write(), QString());

        auto nearest = [bits](QRgb c) {
            const RGBQUAD q = FixedPalette(bits)[std::size_t(NearestPaletteIndex(bits, qRed(c), qGreen(c), qBlue(c)))];
            return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
        };
        const QByteArray frames = ffmpegVideoBgr24(writer->FileName());
        EXPECT_TRUE(frames == Bgr24(a->Image(), nearest) + Bgr24(b->Image(), nearest));
    }
}

// Every placement for a landscape and a portrait picture, each in a
// landscape and a portrait frame, judged on the frames ffmpeg decodes: the
// bars are exactly the background, and the picture's part is the area
// average (Qt's smooth shrink) of the part of the picture it shows.
TEST_F(WriteAvi, PlacesEachPictureKeepingItsShapeOnTheBackground)
{
    // Gradients both ways, so that a part taken from the wrong place shows,
    // with some detail on top.
    const auto picture = [](int w, int h) {
        return MakeBitmap(w, h, [](int x, int y) {
            return qRgb(2 * x, 2 * y, 100 + int(60 * std::sin(x * 0.3) * std::cos(y * 0.2)));
        });
    };
    const auto landscape = picture(120, 72);
    const auto portrait = picture(72, 120);
    const TColor background = RGBToColor(30, 144, 255);
    using P = TPlacement;
    struct Case {
        P placement;
        QSize frame;
        TBitmap* picture;
        QRect dest;    // where the picture shows in the frame
        QRect source;  // which part of it
    };
    const QSize wide(48, 32), tall(32, 48);
    TBitmap* l = landscape.get();
    TBitmap* t = portrait.get();
    const Case cases[] = {
        {P::Stretch, wide, l, {0, 0, 48, 32}, {0, 0, 120, 72}},
        {P::Stretch, wide, t, {0, 0, 48, 32}, {0, 0, 72, 120}},
        {P::Stretch, tall, l, {0, 0, 32, 48}, {0, 0, 120, 72}},
        {P::Stretch, tall, t, {0, 0, 32, 48}, {0, 0, 72, 120}},
        {P::Fit, wide, l, {0, 1, 48, 29}, {0, 0, 120, 72}},
        {P::Fit, wide, t, {14, 0, 19, 32}, {0, 0, 72, 120}},
        {P::Fit, tall, l, {0, 14, 32, 19}, {0, 0, 120, 72}},
        {P::Fit, tall, t, {1, 0, 29, 48}, {0, 0, 72, 120}},
        {P::Fill, wide, l, {0, 0, 48, 32}, {6, 0, 108, 72}},
        {P::Fill, wide, t, {0, 0, 48, 32}, {0, 36, 72, 48}},
        {P::Fill, tall, l, {0, 0, 32, 48}, {36, 0, 48, 72}},
        {P::Fill, tall, t, {0, 0, 32, 48}, {0, 6, 72, 108}},
        {P::TopLeft, wide, l, {0, 0, 48, 32}, {0, 0, 48, 32}},
        {P::TopLeft, wide, t, {0, 0, 48, 32}, {0, 0, 48, 32}},
        {P::TopLeft, tall, l, {0, 0, 32, 48}, {0, 0, 32, 48}},
        {P::TopLeft, tall, t, {0, 0, 32, 48}, {0, 0, 32, 48}},
    };
    writer->SetBackground(background);
    for (std::size_t i = 0; i < std::size(cases); i += 2) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << PlacementName(c.placement) << " in " << c.frame.width() << "x"
                                        << c.frame.height());
        writer->SetPlacement(c.placement);
        writer->SetWidth(c.frame.width());
        writer->SetHeight(c.frame.height());
        writer->SetFileName(Out(QStringLiteral("placed%1.avi").arg(i)));
        writer->Bitmaps = {c.picture, cases[i + 1].picture};
        ASSERT_EQ(Write(), QString());
        const QByteArray frames = ffmpegVideoBgr24(writer->FileName());
        const qsizetype frameBytes = qsizetype(c.frame.width()) * c.frame.height() * 3;
        ASSERT_EQ(frames.size(), 2 * frameBytes);
        for (std::size_t k = 0; k < 2; ++k) {
            const Case& p = cases[i + k];
            SCOPED_TRACE(p.picture == l ? "landscape picture" : "portrait picture");
            const QImage expected = p.picture->Image().copy(p.source).scaled(p.dest.size(), Qt::IgnoreAspectRatio,
                                                                             Qt::SmoothTransformation);
            // Drawn at its own size, the picture is copied as it is.
            const int tolerance = p.placement == P::TopLeft ? 0 : 3;
            int bars = 0, worst = 0;
            for (int y = 0; y < c.frame.height(); ++y)
                for (int x = 0; x < c.frame.width(); ++x) {
                    const char* px = frames.constData() + k * std::size_t(frameBytes) +
                                     (std::size_t(y) * std::size_t(c.frame.width()) + std::size_t(x)) * 3;
                    const int got[3] = {uchar(px[2]), uchar(px[1]), uchar(px[0])};
                    if (!p.dest.contains(x, y)) {
                        ++bars;
                        ASSERT_EQ(RGBToColor(got[0], got[1], got[2]), background) << x << "," << y;
                        continue;
                    }
                    const QRgb e = expected.pixel(x - p.dest.x(), y - p.dest.y());
                    const int want[3] = {qRed(e), qGreen(e), qBlue(e)};
                    for (int ch = 0; ch < 3; ++ch)
                        worst = std::max(worst, std::abs(got[ch] - want[ch]));
                }
            EXPECT_LE(worst, tolerance);
            EXPECT_EQ(bars, c.frame.width() * c.frame.height() - p.dest.width() * p.dest.height());
        }
    }

    // At 8 bits the bars are the background's nearest colour of the fixed
    // table, as any pixel of that colour.
    writer->SetPixelFormat(pf8bit);
    writer->SetPlacement(P::Fit);
    writer->SetWidth(48);
    writer->SetHeight(32);
    writer->SetFileName(Out("placed8.avi"));
    writer->Bitmaps = {t};
    ASSERT_EQ(Write(), QString());
    const QByteArray frame = ffmpegVideoBgr24(writer->FileName());
    ASSERT_EQ(frame.size(), 48 * 32 * 3);
    const RGBQUAD q = FixedPalette(8)[std::size_t(NearestPaletteIndex(8, 30, 144, 255))];
    for (const int x : {0, 13, 33, 47})
        EXPECT_EQ(frame.mid(x * 3, 3), (QByteArray() + char(q.rgbBlue) + char(q.rgbGreen) + char(q.rgbRed))) << x;
}

TEST_F(WriteAvi, AShrunkPictureAveragesTheAreaEachPixelCovers)
{
    // Fine detail shrunk to a third: judged against ffmpeg's area-averaging
    // scaler. Sampling a few source pixels (bilinear) turns it into moire:
    // about 30 dB on the fractal and 14 dB on the rings.
    ASSERT_EQ(testsupport::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=1200x900:rate=1",
                                          "-frames:v", "1", "-q:v", "2", Out("fractal.jpg")})
                  .exitCode,
              0);
    QImage rings(1200, 900, QImage::Format_RGB32);
    for (int y = 0; y < rings.height(); ++y)
        for (int x = 0; x < rings.width(); ++x) {
            const double d = (x - 600.0) * (x - 600.0) + (y - 450.0) * (y - 450.0);
            const int v = int(127.5 + 127.5 * std::cos(d / 300.0));
            rings.setPixel(x, y, qRgb(v, v, v));
        }
    TBitmap ringsBitmap;
    ringsBitmap.SetImage(rings);
    ringsBitmap.SaveToFile(Out("rings.bmp"));
    struct Case {
        const char* file;
        double atLeast;
    };
    for (const Case c : {Case{"fractal.jpg", 40}, Case{"rings.bmp", 25}}) {
        SCOPED_TRACE(c.file);
        TPicture picture;
        picture.LoadFromFile(Out(c.file));
        TBitmap source;
        source.Assign(*picture.Graphic());
        writer->SetWidth(400);
        writer->SetHeight(300);
        writer->Bitmaps = {&source};
        writer->SetFileName(Out("shrunk.avi"));
        ASSERT_EQ(Write(), QString());
        const auto reference = testsupport::run(
            "ffmpeg", {"-v", "error", "-i", Out(c.file), "-vf", "scale=400:300:flags=area", "-f", "rawvideo",
                       "-pix_fmt", "bgr24", "-"});
        ASSERT_EQ(reference.exitCode, 0);
        const QByteArray ours = ffmpegVideoBgr24(Out("shrunk.avi"));
        ASSERT_EQ(ours.size(), reference.out.size());
        EXPECT_GE(Psnr(ours, reference.out), c.atLeast);
    }
}

TEST_F(WriteAvi, AddsTheSoundtrackAsTheSecondStream)
{
    const std::vector<std::int16_t> samples = Tone(22050 / 2);
    writeFile(Out("Tune.WAV"), MakeWav(1, 22050, 16, samples));
    auto a = Pattern(16, 12, 5);
    writer->Bitmaps = std::vector<TFrameRef>(25, a.get());
    writer->SetWavFileName(Out("Tune.WAV"));
    ASSERT_EQ(Write(), QString());
    EXPECT_FALSE(TempExists());

    const QJsonObject probe = ffprobe(writer->FileName());
    ASSERT_EQ(probe.value("streams").toArray().size(), 2);
    EXPECT_EQ(Stream(probe, 0).value("codec_type").toString(), "video");
    EXPECT_EQ(Stream(probe, 1).value("codec_type").toString(), "audio");
    EXPECT_EQ(Stream(probe, 1).value("sample_rate").toString(), "22050");
    const QByteArray pcm = ffmpegAudio(writer->FileName(), "s16le");
    ASSERT_EQ(pcm.size(), qsizetype(samples.size() * 2));
    EXPECT_EQ(std::memcmp(pcm.constData(), samples.data(), std::size_t(pcm.size())), 0);
    EXPECT_EQ(ffmpegVideoBgr24(writer->FileName()).size(), 25 * 16 * 12 * 3);
    // The WAV file is only read.
    EXPECT_TRUE(readFile(Out("Tune.WAV")) == MakeWav(1, 22050, 16, samples));
}

TEST_F(WriteAvi, PassesTheCompressionFlagAndRateToTheSave)
{
    auto a = Pattern(16, 12, 6);
    writer->Bitmaps = {a.get()};
    struct Step {
        TCompFlags flag;
        DWORD bytesPerSecond;
        DWORD dwFlags;
    };
    const Step steps[] = {
        {TCompFlags::AVICOMPRESSF_DATARATE, 0, 0x2},
        {TCompFlags::AVICOMPRESSF_KEYFRAMES, 0, 0x4},
        {TCompFlags::AVICOMPRESSF_INTERLEAVE, 1234, 0x1},
    };
    for (const Step& s : steps) {
        writer->SetCompFlag(s.flag);
        writer->SetBytesPerSecond(s.bytesPerSecond);
        ASSERT_EQ(Write(), QString());
        EXPECT_EQ(writer->SaveOptions().dwFlags, s.dwFlags);
        EXPECT_EQ(writer->SaveOptions().dwBytesPerSecond, s.bytesPerSecond);
        EXPECT_EQ(writer->SaveOptions().fccHandler, 0u);
        EXPECT_EQ(writer->OptionPointers()[0], &writer->SaveOptions());
        EXPECT_EQ(writer->OptionPointers()[1], nullptr);
    }
}

// Every failure: its message, no temporary movie left, and an existing
// destination untouched.
TEST_F(WriteAvi, FailuresLeaveNothingBehind)
{
    auto good = Pattern(16, 12, 7);
    const QByteArray oldMovie("an older movie that must survive");
    struct Case {
        const char* what;
        std::function<void()> setup;
        QString message;
    };
    const Case cases[] = {
        {"empty list", [&] { writer->Bitmaps.clear(); },
         "You must have at least 1 image in the Images List"},
        {"null entries", [&] { writer->Bitmaps = {good.get(), good.get(), nullptr, good.get(), nullptr}; },
         "Bitmaps[2] is not a Valid Image"},
        {"device pixel format", [&] { writer->SetPixelFormat(pfDevice); }, "Invalid pixel format"},
        {"32-bit pixel format", [&] { writer->SetPixelFormat(pf32bit); }, "Invalid pixel format"},
        {"zero width", [&] { writer->SetWidth(0); },
         "The frame size 0 x 12 is not valid: Width and Height must be at least 1"},
        {"negative height", [&] { writer->SetHeight(-5); },
         "The frame size 16 x -5 is not valid: Width and Height must be at least 1"},
        {"frame too large to hold",
         [&] {
             writer->SetWidth(200000);
             writer->SetHeight(200000);
         },
         "Ressources système insuffisantes"},
        {"missing soundtrack", [&] { writer->SetWavFileName(Out("missing.wav")); },
         "missing.wav: A disk error occurred while opening the audio file."},
        {"soundtrack that is no RIFF file",
         [&] {
             writeFile(Out("text.wav"), "just some text, not a sound");
             writer->SetWavFileName(Out("text.wav"));
         },
         "text.wav: The file could not be read, indicating a corrupt file or an unrecognized format."},
        {"soundtrack with a broken header",
         [&] {
             QByteArray wav = MakeWav(1, 8000, 16, Tone(100));
             writeFile(Out("broken.wav"), wav.left(30));
             writer->SetWavFileName(Out("broken.wav"));
         },
         "broken.wav: The file could not be read, indicating a corrupt file or an unrecognized format."},
        // Found before any frame is written, with the cause behind.
        {"destination folder missing", [&] { writer->SetFileName(Out("nowhere/movie.avi")); },
         "Error in the AVI construction process... verify your parameters (No such file or directory: " +
             Out("nowhere") + ")"},
        {"destination folder is a file", [&] { writer->SetFileName(Out("movie.avi/movie.avi")); },
         "Error in the AVI construction process... verify your parameters (Not a directory: " +
             Out("movie.avi") + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewWriter();
        writeFile(Out("movie.avi"), oldMovie);
        writer->Bitmaps = {good.get(), good.get()};
        c.setup();
        const std::vector<TFrameRef> before = writer->Bitmaps;
        EXPECT_EQ(Write(), c.message);
        EXPECT_FALSE(TempExists());
        EXPECT_TRUE(readFile(Out("movie.avi")) == oldMovie);
        EXPECT_EQ(writer->Bitmaps, before);  // the list is never changed
    }
    // Nothing else was left: the temporary folder holds only the writer's
    // own private folder, empty.
    const QString own = QFileInfo(writer->TempFileName()).path();
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QFileInfo(own).fileName()});
    EXPECT_EQ(QDir(own).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST_F(WriteAvi, AFullDiskKeepsTheOldDestinationByteForByte)
{
    // A file-size limit stands in for a full disk. With small frames and a
    // long soundtrack only the save runs out of room (the temporary movie
    // holds only the video); with large frames the temporary movie does,
    // part-way through the frames that are written on the second thread.
    // The message names the cause and the file that ran out of room: the
    // movie asked for, or the temporary movie.
    struct Case {
        const char* what;
        int width, height;
        bool sound;
        QString file;
    };
    for (const Case& c : {Case{"the save", 16, 12, true, Out("movie.avi")},
                          Case{"the temporary movie", 64, 48, false, writer->TempFileName()}}) {
        SCOPED_TRACE(c.what);
        NewWriter();
        writer->SetWidth(c.width);
        writer->SetHeight(c.height);
        // Ten different frames: the temporary movie stores a repeated one once.
        std::vector<std::unique_ptr<TBitmap>> pictures;
        writer->Bitmaps.clear();
        for (int i = 0; i < 10; ++i) {
            pictures.push_back(Pattern(c.width, c.height, 8 + i));
            writer->Bitmaps.push_back(pictures.back().get());
        }
        writeFile(Out("long.wav"), MakeWav(1, 22050, 16, Tone(22050 * 2)));
        if (c.sound) {
            writer->SetWavFileName(Out("long.wav"));
            writer->SetAudioEnd(TAudioEnd::Keep);  // all of it, longer than the frames
        }
        const QByteArray oldMovie(3000, 'x');
        writeFile(Out("movie.avi"), oldMovie);

        QString message;
        {
            FileSizeLimit limit(40 * 1024);  // small video ~6 KiB; large 90 KiB; audio 88 KiB
            message = Write();
        }

        EXPECT_EQ(message, "Error in the AVI construction process... verify your parameters (" +
                               QString::fromLocal8Bit(std::strerror(EFBIG)) + ": " + c.file + ")")
            << message.toStdString();
        EXPECT_TRUE(readFile(Out("movie.avi")) == oldMovie);
        EXPECT_FALSE(TempExists());
        QStringList left = QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        EXPECT_EQ(left, (QStringList{"long.wav", "movie.avi"}));
    }
}

TEST_F(WriteAvi, RefusesASymbolicLinkAtTheTemporaryName)
{
    auto a = Pattern(16, 12, 9);
    writer->Bitmaps = {a.get()};
    const QByteArray victim("precious data that a link must not let us overwrite");
    writeFile(Out("victim"), victim);
    ASSERT_TRUE(QFile::link(Out("victim"), writer->TempFileName()));
    EXPECT_EQ(Write(), "Error in the AVI construction process... verify your parameters (Too many levels of "
                       "symbolic links: " + writer->TempFileName() + ")");
    EXPECT_TRUE(readFile(Out("victim")) == victim);
    EXPECT_FALSE(QFileInfo::exists(writer->FileName()));
}

TEST_F(WriteAvi, RefusesTheTemporaryFileAsDestinationBeforeWritingAFrame)
{
    // Saved onto the temporary name, the finished movie would be deleted
    // with the temporary file while the window reports success.
    const QString temp = writer->TempFileName();
    const QString folder = QFileInfo(temp).path();
    ASSERT_TRUE(QFile::link(folder, Out("through-a-link")));
    struct Case {
        const char* what;
        QString destination;
    };
    const Case cases[] = {
        {"the same path", temp},
        {"through ..", folder + QStringLiteral("/../") + QFileInfo(folder).fileName() + QStringLiteral("/~AWTemp.avi")},
        {"through a linked folder", Out("through-a-link/~AWTemp.avi")},
    };
    auto a = Pattern(16, 12, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writer->Bitmaps = {a.get()};
        writer->SetFileName(c.destination);
        EXPECT_EQ(Write(), QStringLiteral("The movie cannot be saved as %1: that is the writer's "
                                          "temporary file. Choose another name.")
                               .arg(c.destination));
        EXPECT_FALSE(TempExists());
    }
    // A hard link to a temporary file that exists names the same file too.
    writeFile(temp, "a movie being written");
    ASSERT_TRUE(::link(QFile::encodeName(temp).constData(), QFile::encodeName(Out("hard.avi")).constData()) == 0);
    writer->SetFileName(Out("hard.avi"));
    EXPECT_TRUE(Write().startsWith(QStringLiteral("The movie cannot be saved as")));
    EXPECT_TRUE(readFile(temp) == QByteArray("a movie being written"));
}

TEST_F(WriteAvi, ASecondWriterIsRefusedWhileTheFirstHoldsTheFile)
{
    // The first writer is in the middle of its movie: it holds the
    // temporary file as the writer opens it.
    PAVIFILE held = nullptr;
    ASSERT_EQ(AVIFileOpenA(&held, QFile::encodeName(writer->TempFileName()).constData(),
                           OF_WRITE | OF_SHARE_EXCLUSIVE | OF_CREATE, nullptr),
              S_OK);
    auto a = Pattern(16, 12, 10);
    writer->Bitmaps = {a.get()};
    EXPECT_EQ(Write(), "Error in the AVI construction process... verify your parameters "
                       "(another movie is being written by this user)");
    EXPECT_FALSE(QFileInfo::exists(writer->FileName()));
    // The refused writer leaves the first writer's file alone.
    EXPECT_TRUE(TempExists());
    AVIFileRelease(held);
    QFile::remove(writer->TempFileName());

    // Once the first is done, the second succeeds.
    EXPECT_EQ(Write(), QString());
    EXPECT_FALSE(TempExists());
}

}  // namespace
