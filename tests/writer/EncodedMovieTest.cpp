// Movies written compressed, for every codec the system can encode: judged
// by ffprobe and ffmpeg (codec, frame count, key frames, pictures), by our
// own frame getter, against the uncompressed movie of the same pictures,
// and by GStreamer where it is installed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <cmath>

#include "TestSupport.h"
#include "VideoEncoder.h"
#include "WriterTestHooks.h"
#include "WriterTestSupport.h"

namespace {

using namespace writertest;
using testsupport::readFile;
using testsupport::writeFile;

struct CodecCase {
    const char* name;
    DWORD fourcc;
    const char* codecName;  // ffprobe's
    const char* tag;
    bool intraOnly;
};

const CodecCase kCodecs[] = {
    {"mjpeg", avifile::kFourccMJPG, "mjpeg", "MJPG", true},
    {"h264", avifile::kFourccH264, "h264", "H264", false},
    {"ffv1", avifile::kFourccFFV1, "ffv1", "FFV1", true},
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// A picture of gentle gradients, as photographs mostly are: compressed, it
// stays above 40 dB (ffmpeg's own encoders with the same settings score
// the same); colour that changes every pixel would not, through 4:2:0.
std::unique_ptr<TBitmap> Smooth(int w, int h, int seed)
{
    return MakeBitmap(w, h, [seed](int x, int y) {
        const auto wave = [](double v) { return int(127.5 + 100 * std::sin(v)); };
        return qRgb(wave(x * 0.02 + seed), wave(y * 0.026 + 2 * seed), wave((x + y) * 0.014 + 3 * seed));
    });
}

constexpr int kWidth = 128, kHeight = 96, kFrameBytes = kWidth * kHeight * 3;

// One line of ffprobe's csv output per video packet or frame (a frame's
// line may end in a comma and be followed by an empty one).
QStringList ProbeVideo(const QString& movie, const char* entries)
{
    const auto r = testsupport::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries,
                                                "-of", "csv=p=0", movie});
    return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
}

// Every frame through our own frame getter, top-down BGR24.
QByteArray GetterFrames(const QString& movie, LONG& suggestedBuffer)
{
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    QByteArray out;
    if (AVIFileOpen(&file, QFile::encodeName(movie).constData(), OF_READ, nullptr) != S_OK)
        return out;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == S_OK) {
        AVISTREAMINFOA info{};
        AVIStreamInfo(stream, &info, sizeof info);
        suggestedBuffer = LONG(info.dwSuggestedBufferSize);
        if (PGETFRAME g = AVIStreamGetFrameOpen(stream, nullptr)) {
            for (LONG n = 0; n < AVIStreamLength(stream); ++n) {
                const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g, n));
                if (!dib || dib->biBitCount != 24) {
                    out.clear();
                    break;
                }
                const int w = dib->biWidth, h = dib->biHeight, stride = (w * 3 + 3) & ~3;
                const char* bits = reinterpret_cast<const char*>(dib) + dib->biSize;
                for (int y = h - 1; y >= 0; --y)
                    out.append(bits + y * stride, w * 3);
            }
            AVIStreamGetFrameClose(g);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return out;
}

class EncodedMovie : public WriterFixture, public testing::WithParamInterface<CodecCase> {
protected:
    void SetUp() override
    {
        if (!avifile::EncoderAvailable(GetParam().fourcc))
            GTEST_SKIP() << "the system has no " << GetParam().name << " encoder";
        WriterFixture::SetUp();
        MakeWriter(kWidth, kHeight);
        for (int i = 0; i < 3; ++i)
            pictures.push_back(Smooth(kWidth, kHeight, i));
        // Repeats, and a return to the first picture.
        for (const auto& [picture, count] : {std::pair{0, 3}, {1, 1}, {2, 4}, {0, 2}})
            for (int k = 0; k < count; ++k)
                writer->Bitmaps.push_back(pictures[std::size_t(picture)].get());
    }
    QString Write(const QString& name)
    {
        writer->SetFileName(Out(name));
        return WriterFixture::Write();
    }

    std::vector<std::unique_ptr<TBitmap>> pictures;
};

TEST_P(EncodedMovie, HoldsEveryFrameWithItsKeyFlagAndTheSoundtrack)
{
    const CodecCase& c = GetParam();
    const std::vector<std::int16_t> samples = Tone(22050 * 4 / 10);
    writeFile(Out("tune.wav"), MakeWav(1, 22050, 16, samples));
    writer->SetWavFileName(Out("tune.wav"));
    ASSERT_EQ(Write("raw.avi"), QString());
    writer->SetCompression(c.fourcc);
    writer->SetdwKeyFrameEvery(4);
    ASSERT_EQ(Write("movie.avi"), QString());
    EXPECT_FALSE(QFileInfo::exists(writer->TempFileName()));
    EXPECT_EQ(writer->SaveOptions().fccHandler, c.fourcc);
    const QString movie = Out("movie.avi");

    const QJsonArray streams = testsupport::ffprobe(movie).value("streams").toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject v = streams.at(0).toObject();
    EXPECT_EQ(v.value("codec_name").toString(), c.codecName);
    EXPECT_EQ(v.value("codec_tag_string").toString(), c.tag);
    EXPECT_EQ(v.value("nb_read_packets").toString(), "10");
    EXPECT_EQ(v.value("r_frame_rate").toString(), "25/1");
    EXPECT_EQ(streams.at(1).toObject().value("codec_type").toString(), "audio");
    const QByteArray pcm = testsupport::ffmpegAudio(movie, "s16le");
    EXPECT_TRUE(pcm == QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2)));

    // The index's key flags are the decoder's key frames: all of them for
    // the codecs whose pictures stand alone, one at least every 4 frames
    // (dwKeyFrameEvery) for H.264, starting with the first.
    const QStringList packets = ProbeVideo(movie, "packet=flags,size");
    const QStringList frames = ProbeVideo(movie, "frame=key_frame");
    ASSERT_EQ(packets.size(), 10);
    ASSERT_EQ(frames.size(), 10);
    int sinceKey = 0;
    qsizetype largest = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const QStringList fields = packets[i].split(u',');
        ASSERT_EQ(fields.size(), 2);
        const bool key = fields[1].startsWith(u'K');
        largest = std::max<qsizetype>(largest, fields[0].toLongLong());
        EXPECT_EQ(key, frames[i].startsWith(u'1'));
        EXPECT_TRUE(key || (i > 0 && !c.intraOnly));
        sinceKey = key ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, 4);
        // A picture shown again is encoded once by the codecs whose samples
        // stand alone: the same sample again.
        if (c.intraOnly && i > 0 && writer->Bitmaps[std::size_t(i)] == writer->Bitmaps[std::size_t(i - 1)]) {
            EXPECT_EQ(fields[0], packets[i - 1].split(u',')[0]);
        }
    }

    // ffmpeg and our own getter decode the same pictures; FFV1 keeps every
    // pixel, the others stay close to the uncompressed movie.
    const QByteArray decoded = testsupport::ffmpegVideoBgr24(movie);
    const QByteArray raw = testsupport::ffmpegVideoBgr24(Out("raw.avi"));
    ASSERT_EQ(decoded.size(), 10 * kFrameBytes);
    LONG suggested = 0;
    EXPECT_TRUE(GetterFrames(movie, suggested) == decoded);
    EXPECT_EQ(suggested, largest);
    if (c.fourcc == avifile::kFourccFFV1) {
        EXPECT_TRUE(decoded == raw);
    } else {
        for (int i = 0; i < 10; ++i)
            EXPECT_GE(Psnr(decoded.mid(i * kFrameBytes, kFrameBytes), raw.mid(i * kFrameBytes, kFrameBytes)), 40.0)
                << "frame " << i;
    }

    // GStreamer, a second player, decodes its pictures and its sound to the
    // end.
    if (!QStandardPaths::findExecutable("gst-launch-1.0").isEmpty()) {
        EXPECT_EQ(testsupport::gstreamerDecodeFailure(movie, true).toStdString(), "");
    }
}

TEST_P(EncodedMovie, CancelledHalfWayLeavesNothingAndKeepsTheOldMovie)
{
    writeFile(Out("movie.avi"), "an older movie");
    writer->SetCompression(GetParam().fourcc);
    writer->OnProgress = [](int percent) { return percent < 25; };
    EXPECT_EQ(Write("movie.avi"), QString::fromUtf8(writermsg::Cancelled));
    EXPECT_FALSE(QFileInfo::exists(writer->TempFileName()));
    EXPECT_EQ(readFile(Out("movie.avi")), QByteArray("an older movie"));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"movie.avi"});
}

// The same in the container that holds the codec (MP4, QuickTime,
// Matroska): the muxer's partial file beside the movie goes, hidden or
// not, and the old movie stays. With a soundtrack, whose encoder runs on a
// thread of its own beside the frames and must stop with them.
TEST_P(EncodedMovie, AnotherContainerCancelledOrFailingPartWayKeepsTheOldMovie)
{
    const DWORD fourcc = GetParam().fourcc;
    const char* name = fourcc == avifile::kFourccH264 ? "movie.mp4" : fourcc == avifile::kFourccMJPG ? "movie.mov" : "movie.mkv";
    writer->SetCompression(fourcc);
    writeFile(Out("tune.wav"), MakeWav(1, 22050, 16, Tone(22050 * 4 / 10)));
    writer->SetWavFileName(Out("tune.wav"));
    const QString failed = QStringLiteral("The %1 encoder failed on frame 5: test failure")
                               .arg(QString::fromUtf8(avifile::EncoderCodecName(fourcc)));
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "the encoder fails");
        writeFile(Out(name), "an older movie");
        writer->OnProgress = [cancel](int percent) { return !cancel || percent < 25; };
        SetFailingEncodeCallForTest(cancel ? 0 : 6);
        const QString message = Write(name);
        SetFailingEncodeCallForTest(0);
        EXPECT_EQ(message, cancel ? QString::fromUtf8(writermsg::Cancelled) : failed);
        EXPECT_EQ(readFile(Out(name)), QByteArray("an older movie"));
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{QString::fromUtf8(name), "tune.wav"}));
    }
    // And written whole, it is the container asked for.
    writer->OnProgress = nullptr;
    EXPECT_EQ(Write(name), QString());
    const auto r = testsupport::run("ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of",
                                                "default=nw=1:nk=1", Out(name)});
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(),
              fourcc == avifile::kFourccFFV1 ? "matroska,webm" : "mov,mp4,m4a,3gp,3g2,mj2");
}

TEST_P(EncodedMovie, AnEncoderFailingPartWayLeavesNothingAndKeepsTheOldMovie)
{
    writeFile(Out("movie.avi"), "an older movie");
    writer->SetCompression(GetParam().fourcc);
    // Frame 5 of 10: the first frames are encoded and written by then.
    SetFailingEncodeCallForTest(6);
    const QString message = Write("movie.avi");
    SetFailingEncodeCallForTest(0);
    EXPECT_EQ(message, QStringLiteral("The %1 encoder failed on frame 5: test failure")
                           .arg(QString::fromUtf8(avifile::EncoderCodecName(GetParam().fourcc))));
    EXPECT_FALSE(QFileInfo::exists(writer->TempFileName()));
    EXPECT_EQ(readFile(Out("movie.avi")), QByteArray("an older movie"));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"movie.avi"});
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodedMovie, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

// What cannot be encoded is refused with a message naming the codec and
// the reason, before any frame; nothing is left and an old movie stays.
TEST(EncodedMovieRefusals, NameTheCodecAndTheReason)
{
    QTemporaryDir tmp, out;
    testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path().toLocal8Bit());
    auto picture = Pattern(64, 48, 1);
    struct Case {
        const char* what;
        DWORD fourcc;
        TPixelFormat format;
        int width;
        const char* message;
    };
    const Case cases[] = {
        {"a codec nobody knows", mmioFOURCC('Q', 'Z', 'Q', 'Z'), pf24bit, 64,
         "No video encoder is known for the compression 'QZQZ'"},
        {"8-bit frames", avifile::kFourccMJPG, pf8bit, 64,
         "Motion JPEG compression needs 24-bit frames: choose 24bit as the pixel format, or no compression"},
        {"an odd width for 4:2:0", avifile::kFourccH264, pf24bit, 63,
         "The H.264 encoder needs an even frame width and height, not 63 x 48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString movie = out.path() + "/movie.avi";
        writeFile(movie, "an older movie");
        TAviWriterComp writer(nullptr);
        writer.SetWidth(c.width);
        writer.SetHeight(48);
        writer.SetPixelFormat(c.format);
        writer.SetCompression(c.fourcc);
        writer.SetFileName(movie);
        writer.Bitmaps = {picture.get(), picture.get()};
        EXPECT_EQ(WriteError(writer), QString::fromUtf8(c.message));
        EXPECT_FALSE(QFileInfo::exists(writer.TempFileName()));
        EXPECT_EQ(readFile(movie), QByteArray("an older movie"));
    }
}

// A stored JPEG three times the frame's size: a codec that loses detail
// anyway gets it decoded at half size (libjpeg's reduction) and shrunk from
// there, so its movie differs a little from the full decode's; uncompressed,
// lossless (FFV1, H.264 at CRF 0) and top-left placed movies get the full
// decode, byte for byte the movie of the decoded bitmap.
TEST(ReducedJpegDecode, OnlyWhereTheCodecLosesDetailAnyway)
{
    QTemporaryDir tmp, out;
    testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path().toLocal8Bit());
    const QString jpegFile = out.path() + "/big.jpg";
    {
        auto big = Smooth(3 * kWidth, 3 * kHeight, 5);
        TJPEGImage jpeg;
        jpeg.Assign(*big);
        jpeg.SaveToFile(jpegFile);
    }
    const auto stored = TStoredPicture::Load(TStoredPicture::Kind::Jpeg, jpegFile);
    TBitmap decoded;
    {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(jpegFile);
        decoded.Assign(jpeg);
    }
    struct Case {
        const char* what;
        DWORD fourcc;
        DWORD quality;
        TPlacement placement;
        bool reduced;
    };
    const Case cases[] = {
        {"uncompressed", 0, 0, TPlacement::Stretch, false},
        {"FFV1", avifile::kFourccFFV1, 0, TPlacement::Stretch, false},
        {"H.264 at CRF 0", avifile::kFourccH264, avifile::QualityFromNative(avifile::kFourccH264, 0),
         TPlacement::Stretch, false},
        {"Motion JPEG unstretched", avifile::kFourccMJPG, 0, TPlacement::TopLeft, false},
        {"Motion JPEG", avifile::kFourccMJPG, 0, TPlacement::Stretch, true},
        {"Motion JPEG fitted", avifile::kFourccMJPG, 0, TPlacement::Fit, true},
        {"Motion JPEG filled", avifile::kFourccMJPG, 0, TPlacement::Fill, true},
        {"H.264", avifile::kFourccH264, 0, TPlacement::Stretch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fourcc && !avifile::EncoderAvailable(c.fourcc))
            continue;
        TAviWriterComp writer(nullptr);
        writer.SetWidth(kWidth);
        writer.SetHeight(kHeight);
        writer.SetPixelFormat(pf24bit);
        writer.SetCompression(c.fourcc);
        writer.SetdwQuality(c.quality);
        writer.SetPlacement(c.placement);
        const auto write = [&](TFrameRef frame, const QString& name) {
            writer.Bitmaps = {frame, frame};
            writer.SetFileName(out.path() + u'/' + name);
            writer.WriteAVI();
            return readFile(writer.FileName());
        };
        const QByteArray fromStored = write(TFrameRef(stored.get()), "stored.avi");
        const QByteArray fromBitmap = write(TFrameRef(&decoded), "bitmap.avi");
        ASSERT_FALSE(fromStored.isEmpty());
        EXPECT_EQ(fromStored == fromBitmap, !c.reduced);
        if (c.reduced) {
            EXPECT_GE(Psnr(testsupport::ffmpegVideoBgr24(out.path() + "/stored.avi"),
                           testsupport::ffmpegVideoBgr24(out.path() + "/bitmap.avi")),
                      35.0);
        }
    }
}

// Motion JPEG at the default quality is as compact as ffmpeg's encoding of
// the same frames with the same settings: each picture gets Huffman tables
// made for it (with slice threads the encoder would fall back to the
// standard tables, about 15% larger on photographs).
TEST(MotionJpegSize, WithinFivePercentOfFfmpegsForTheSameFrames)
{
    if (!avifile::EncoderAvailable(avifile::kFourccMJPG))
        GTEST_SKIP() << "the system has no Motion JPEG encoder";
    QTemporaryDir tmp, out;
    testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path().toLocal8Bit());
    std::vector<std::unique_ptr<TBitmap>> pictures;
    std::uint32_t noise = 12345;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(MakeBitmap(320, 240, [&](int x, int y) {
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 27) - 16;  // a photograph's grain
            return qRgb(std::clamp(x * 255 / 320 + n, 0, 255), std::clamp(y * 255 / 240 + n, 0, 255),
                        std::clamp(64 * i + n, 0, 255));
        }));
    const auto write = [&](DWORD fourcc, const QString& name) {
        TAviWriterComp writer(nullptr);
        writer.SetWidth(320);
        writer.SetHeight(240);
        writer.SetPixelFormat(pf24bit);
        writer.SetCompression(fourcc);
        for (const auto& p : pictures)
            writer.Bitmaps.push_back(p.get());
        writer.SetFileName(out.path() + u'/' + name);
        writer.WriteAVI();
        return writer.FileName();
    };
    const QString raw = write(0, "raw.avi");
    const QString ours = write(avifile::kFourccMJPG, "ours.avi");
    const QString theirs = out.path() + "/ffmpeg.avi";
    ASSERT_EQ(testsupport::run("ffmpeg", {"-v", "error", "-i", raw, "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt",
                                          "yuvj420p", theirs})
                  .exitCode,
              0);
    EXPECT_LE(QFileInfo(ours).size(), QFileInfo(theirs).size() * 105 / 100);
}

TEST(EncoderQuality, EveryFigureOfTheCodecMapsThereAndBack)
{
    for (const DWORD fourcc : {avifile::kFourccH264, avifile::kFourccMJPG}) {
        int lowest = 0, highest = 0, fallback = 0;
        ASSERT_TRUE(avifile::NativeQualityRange(fourcc, lowest, highest, fallback));
        EXPECT_EQ(avifile::NativeQuality(fourcc, 0), fallback);
        DWORD before = 10001;
        for (int n = lowest; n <= highest; ++n) {
            const DWORD q = avifile::QualityFromNative(fourcc, n);
            EXPECT_GT(q, 0u);
            EXPECT_LT(q, before);  // a lower figure is the better quality
            EXPECT_EQ(avifile::NativeQuality(fourcc, q), n);
            before = q;
        }
        EXPECT_EQ(avifile::QualityFromNative(fourcc, highest + 1), 0u);
        EXPECT_EQ(avifile::NativeQuality(fourcc, 10000), lowest);
    }
    EXPECT_EQ(avifile::QualityFromNative(avifile::kFourccFFV1, 3), 0u);
}

}  // namespace
