#include "AviWriterComp.h"

#include <QFileInfo>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DecodeAhead.h"
#include "SavePaths.h"
#include "SoundFile.h"
#include "VideoEncoder.h"
#include "WriteThread.h"
#include "WriterTestHooks.h"

namespace {

// Lower case for the letters A to Z only, as the extension check wants.
QString LowerAscii(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

// The text from the last "." on; empty when a path separator stands after
// it or when there is none.
QString Extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    for (qsizetype i = dot + 1; i < name.size(); ++i)
        if (name[i] == u'\\' || name[i] == u':' || name[i] == u'/')
            return {};
    return name.mid(dot);
}

[[noreturn]] void Raise(const char* message)
{
    throw Exception(QString::fromUtf8(message));
}

QByteArray NativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// The construction message with its cause behind it, when one is known:
// "... verify your parameters (No space left on device: /media/usb/show.avi)".
Exception ConstructionError(const QString& cause)
{
    const QString message = QString::fromUtf8(writermsg::Construction);
    return Exception(cause.isEmpty() ? message : message + QStringLiteral(" (") + cause + u')');
}

// The library's name for a result code.
QString ResultName(HRESULT hr)
{
    static const std::pair<HRESULT, const char*> names[] = {
        {AVIERR_UNSUPPORTED, "AVIERR_UNSUPPORTED"}, {AVIERR_BADFORMAT, "AVIERR_BADFORMAT"},
        {AVIERR_MEMORY, "AVIERR_MEMORY"},           {AVIERR_INTERNAL, "AVIERR_INTERNAL"},
        {AVIERR_BADFLAGS, "AVIERR_BADFLAGS"},       {AVIERR_BADPARAM, "AVIERR_BADPARAM"},
        {AVIERR_BADSIZE, "AVIERR_BADSIZE"},         {AVIERR_BADHANDLE, "AVIERR_BADHANDLE"},
        {AVIERR_FILEREAD, "AVIERR_FILEREAD"},       {AVIERR_FILEWRITE, "AVIERR_FILEWRITE"},
        {AVIERR_FILEOPEN, "AVIERR_FILEOPEN"},       {AVIERR_COMPRESSOR, "AVIERR_COMPRESSOR"},
        {AVIERR_NOCOMPRESSOR, "AVIERR_NOCOMPRESSOR"}, {AVIERR_READONLY, "AVIERR_READONLY"},
        {AVIERR_NODATA, "AVIERR_NODATA"},           {AVIERR_BUFFERTOOSMALL, "AVIERR_BUFFERTOOSMALL"},
        {AVIERR_CANTCOMPRESS, "AVIERR_CANTCOMPRESS"}, {AVIERR_USERABORT, "AVIERR_USERABORT"},
        {AVIERR_ERROR, "AVIERR_ERROR"},
    };
    for (const auto& [code, name] : names)
        if (code == hr)
            return QString::fromLatin1(name);
    return QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

// Why a library call that returned hr failed: the file operation the
// library noted since AviFileClearLastError ("No space left on device:
// /media/usb/show.avi"), else the library's code.
QString LibraryCause(HRESULT hr)
{
    const char* reason = nullptr;
    const char* path = nullptr;
    if (AviFileLastError(&reason, &path))
        return QString::fromLocal8Bit(reason) + QStringLiteral(": ") + QFile::decodeName(path);
    return ResultName(hr);
}

DWORD CompFlagBits(TCompFlags flag)
{
    switch (flag) {
    case TCompFlags::AVICOMPRESSF_INTERLEAVE:
        return AVICOMPRESSF_INTERLEAVE;
    case TCompFlags::AVICOMPRESSF_KEYFRAMES:
        return AVICOMPRESSF_KEYFRAMES;
    case TCompFlags::AVICOMPRESSF_DATARATE:
        break;
    }
    return AVICOMPRESSF_DATARATE;
}

// Releases a library stream handle when the scope ends.
struct StreamHolder {
    PAVISTREAM stream = nullptr;
    ~StreamHolder()
    {
        if (stream)
            AVIStreamRelease(stream);
    }
};

struct FileHolder {
    PAVIFILE file = nullptr;
    ~FileHolder()
    {
        if (file)
            AVIFileRelease(file);
    }
};

}  // namespace

namespace {
// The encoder call that fails (WriterTestHooks.h); 0 for none.
std::atomic<int> g_failingEncodeCall{0};
}  // namespace

void SetFailingEncodeCallForTest(int call)
{
    g_failingEncodeCall = call;
}

namespace {
// The writer whose save is running on this thread: the library's progress
// callback carries no context of its own.
thread_local TAviWriterComp* g_saving = nullptr;

// Whether the movie's codec loses detail at this quality: every codec
// with a quality figure does, except at figure 0 (H.264's CRF 0 is
// lossless); uncompressed frames and FFV1 do not.
bool LossyCompression(DWORD fourcc, DWORD quality)
{
    int lowest = 0, highest = 0, fallback = 0;
    if (fourcc == 0 || !avifile::NativeQualityRange(fourcc, lowest, highest, fallback))
        return false;
    return avifile::NativeQuality(fourcc, quality) != 0;
}
}  // namespace

BOOL SaveProgress(int percent)
{
    return g_saving && !g_saving->ReportProgress(50 + percent / 2);
}

bool TAviWriterComp::ReportProgress(int percent)
{
    if (!cancelled_ && OnProgress && !OnProgress(percent))
        cancelled_ = true;
    return !cancelled_;
}

TPixelFormat PixelFormatOfDepth(int depth)
{
    switch (depth) {
    case 1:
        return pf1bit;
    case 4:
        return pf4bit;
    case 8:
        return pf8bit;
    default:
        return pf24bit;
    }
}

int CrossfadeFramesFor(double seconds, int fps)
{
    return int(std::floor(seconds * double(fps) + 0.5));
}

int FrameTimeFor(int rate, int fps)
{
    const int quotient = rate / fps;
    const int twiceRest = 2 * (rate % fps);
    if (twiceRest > fps || (twiceRest == fps && quotient % 2 != 0))
        return quotient + 1;
    return quotient;
}

void CheckMovieFrameCount(std::int64_t frames)
{
    if (frames > kMaxMovieFrames)
        throw Exception(QStringLiteral("The movie would have %1 frames; at most %2 are possible.")
                            .arg(frames)
                            .arg(kMaxMovieFrames));
}

QString SoundtrackOpenMessage(HRESULT result)
{
    switch (result) {
    case REGDB_E_CLASSNOTREG:
        return QStringLiteral("According to the registry, the type of audio file specified in "
                              "AVIFileOpen does not have a handler to process it.");
    case AVIERR_BADFORMAT:
        return QStringLiteral("The file could not be read, indicating a corrupt file or an "
                              "unrecognized format.");
    case AVIERR_MEMORY:
        return QStringLiteral("The file could not be opened because of insufficient memory.");
    case AVIERR_FILEREAD:
        return QStringLiteral("A disk error occurred while reading the audio file.");
    case AVIERR_FILEOPEN:
        return QStringLiteral("A disk error occurred while opening the audio file.");
    default:
        return QStringLiteral("Unknown error opening audio file");
    }
}

TAviWriterComp::TAviWriterComp(QObject* owner) : TComponent(owner)
{
    QSize screen(1024, 768);
    if (QGuiApplication::instance())
        if (QScreen* s = QGuiApplication::primaryScreen())
            screen = s->size();
    height_ = screen.height() / 10;
    width_ = screen.width() / 10;
    AVIFileInit();
    QString dir = UserTempDir();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    tempFileName_ = dir + QStringLiteral("~AWTemp.avi");
}

TAviWriterComp::~TAviWriterComp()
{
    AVIFileExit();
}

void TAviWriterComp::SetWavFileName(const QString& name)
{
    // Exact: on Linux "Music.WAV" and "MUSIC.wav" are two files. An empty
    // name takes the soundtrack away.
    if (name == wavFileName_ || name.isEmpty()) {
        wavFileName_ = name;
        return;
    }
    // A WAVE file, or another sound file the library reads (SoundFile.h).
    if (LowerAscii(Extension(name)) != u".wav" && !IsSoundFileName(name.toStdString()))
        Raise(writermsg::WavExtension);
    wavFileName_ = name;
}

void TAviWriterComp::SelectPixelFormat(int value)
{
    if (value >= int(pfDevice) && value <= int(pfCustom))
        pixelFormat_ = TPixelFormat(value);
}

std::int64_t TAviWriterComp::FrameCount() const
{
    std::int64_t n = std::int64_t(Bitmaps.size());
    for (const TFrameRun& run : Runs)
        n += std::max<std::int64_t>(run.frames, 0);
    return n;
}

avifile::EncoderSettings TAviWriterComp::VideoSettings() const
{
    avifile::EncoderSettings video;
    video.fourcc = compression_;
    video.width = width_;
    video.height = height_;
    // The exact rate when one is set, else the design's 1000 / FrameTime.
    video.scale = frameRate_ > 0 ? frameScale_ : DWORD(frameTime_);
    video.rate = frameRate_ > 0 ? frameRate_ : 1000;
    video.quality = quality_;
    video.keyFrameEvery = keyFrameEvery_;
    return video;
}

std::vector<TSlide> TAviWriterComp::Timeline() const
{
    return Runs.empty() ? BuildSlides(Bitmaps, crossfadeFrames_, Paths) : BuildSlides(Runs, crossfadeFrames_);
}

void TAviWriterComp::WriteAVI()
{
    videoStream_ = nullptr;
    audioStream_ = nullptr;
    if (!Bitmaps.empty() && !Runs.empty())
        throw Exception(QStringLiteral("The frames are given both as Bitmaps and as Runs"));
    if (FrameCount() == 0)
        Raise(writermsg::NoImages);
    for (std::size_t i = 0; i < Bitmaps.size(); ++i)
        if (!Bitmaps[i])
            throw Exception(QStringLiteral("Bitmaps[%1] is not a Valid Image").arg(i));
    for (std::size_t i = 0; i < Runs.size(); ++i)
        if (!Runs[i].picture && Runs[i].frames > 0)
            throw Exception(QStringLiteral("Runs[%1] is not a Valid Image").arg(i));
    CheckMovieFrameCount(FrameCount());
    // Every stored picture's file is still the one its entry was made
    // from, before anything is written: a movie is never half made of
    // pictures that changed.
    const std::vector<TSlide> slides = Timeline();
    for (const TSlide& slide : slides)
        if (const TStoredPicture* picture = slide.picture.Picture())
            picture->CheckUnchanged();
    if (width_ <= 0 || height_ <= 0)
        throw Exception(QString::fromUtf8(writermsg::InvalidFrameSize).arg(width_).arg(height_));
    // Saved onto the temporary file's name, the movie would be deleted with
    // the temporary file once it is complete.
    if (SameFile(fileName_, tempFileName_))
        throw Exception(QString::fromUtf8(writermsg::DestinationIsTemp).arg(fileName_));
    // A folder that cannot take the movie is found before any frame is
    // written, not after the whole temporary movie.
    if (const QString problem = DestinationFolderProblem(fileName_); !problem.isEmpty())
        throw ConstructionError(problem);
    const TContainer container = ContainerOf(fileName_);
    if (const QString refusal = ContainerRefusal(container, compression_, pixelFormat_); !refusal.isEmpty())
        throw Exception(refusal);
    if (compression_ != 0 && pixelFormat_ != pf24bit) {
        const char* codec = avifile::EncoderCodecName(compression_);
        throw Exception(QString::fromUtf8(writermsg::CompressionDepth)
                            .arg(codec ? QString::fromUtf8(codec) : QStringLiteral("Video")));
    }

    cancelled_ = false;
    if (container != TContainer::Avi) {
        WriteMuxed(container, slides);
        return;
    }
    try {
        WriteVideoStream(slides);
        if (!wavFileName_.isEmpty())
            ImportSoundtrack();
        Save();
    } catch (...) {
        CleanUp();
        throw;
    }
    CleanUp();
}

void TAviWriterComp::WriteVideoStream(const std::vector<TSlide>& slides)
{
    // The save options say what the stream is stored as; the encoder for a
    // compression is opened before anything is written, so that a codec the
    // system lacks is reported at once.
    saveOptions_.fccHandler = compression_;
    saveOptions_.dwQuality = quality_;
    saveOptions_.dwKeyFrameEvery = keyFrameEvery_;
    const avifile::EncoderSettings video = VideoSettings();
    std::unique_ptr<avifile::VideoEncoder> encoder;
    if (saveOptions_.fccHandler != 0 && !muxer_) {
        std::string why;
        encoder = avifile::VideoEncoder::Open(video, why);
        if (!encoder)
            throw Exception(QString::fromStdString(why));
    }

    StreamHolder written;
    // Into the muxer's file, or the temporary AVI movie the save copies.
    if (!muxer_) {
        AviFileClearLastError();
        if (AVIFileOpenA(&tempFile_, NativePath(tempFileName_).constData(),
                         OF_WRITE | OF_SHARE_EXCLUSIVE | OF_CREATE, nullptr) != S_OK) {
            const int why = errno;
            tempFile_ = nullptr;
            if (why == EWOULDBLOCK)
                throw ConstructionError(QStringLiteral("another movie is being written by this user"));
            throw ConstructionError(SystemReason(why, tempFileName_));
        }
        // The temporary movie is only written to be saved and deleted: as
        // scratch it stores a frame that repeats the one before once, and gives
        // its memory back as the save copies it where that is cheap. Nothing is
        // lost if this is refused.
        AviFileMarkScratch(tempFile_);
    }

    TBitmap canvas;
    canvas.SetHeight(height_);
    canvas.SetWidth(width_);

    AVISTREAMINFOA info;
    std::memset(&info, 0, sizeof info);
    info.fccType = streamtypeVIDEO;
    info.fccHandler = saveOptions_.fccHandler;
    info.dwScale = video.scale;
    info.dwRate = video.rate;
    info.dwQuality = 5000;
    info.rcFrame = RECT{0, 0, width_, height_};

    AviFileClearLastError();
    if (!muxer_) {
        if (const HRESULT hr = AVIFileCreateStreamA(tempFile_, &written.stream, &info); hr != S_OK) {
            written.stream = nullptr;
            throw ConstructionError(LibraryCause(hr));
        }
    }

    const bool zooms = zoom_ != 1.0;

    // The stored pictures, one per slide showing one, are decoded on worker
    // threads while the frame loop draws the one before. For a codec that
    // loses detail anyway, a JPEG that will be shrunk into the frame is
    // decoded at a half, a quarter or an eighth of its size, never below
    // the frame's (times the zoom, whose last frame shows the middle of the
    // picture at that scale): libjpeg's reduction differs from averaging
    // the full picture by about 40 dB PSNR, far less than the codec loses,
    // while a camera photo for a 720p movie then costs a quarter of the
    // memory and much less time. Fit and Fill need no more than that
    // either: the picture they draw is at most the frame's size on one side
    // and exactly it on the other. Uncompressed and lossless movies,
    // pictures drawn at their own size and pictures with a path (given in
    // the picture's own pixels) get the full decode.
    std::vector<const TStoredPicture*> stored;
    std::vector<QSize> storedFit;
    std::vector<std::size_t> storedOf(slides.size(), 0);  // 1 + the slide's stored picture, 0 for none
    const QSize fit = placement_ != TPlacement::TopLeft && LossyCompression(saveOptions_.fccHandler, saveOptions_.dwQuality)
                          ? QSize(int(std::ceil(width_ * std::max(1.0, zoom_))), int(std::ceil(height_ * std::max(1.0, zoom_))))
                          : QSize();
    for (std::size_t s = 0; s < slides.size(); ++s)
        if (const TStoredPicture* p = slides[s].picture.Picture()) {
            stored.push_back(p);
            storedFit.push_back(slides[s].path ? QSize() : fit);
            storedOf[s] = stored.size();
        }
    TDecodeBudget budget;
    // A cross-fade draws from the outgoing and the incoming picture at once.
    if (crossfadeFrames_ > 0)
        budget.together = 2;
    TDecodeAhead decoded(
        stored.size(),
        // Transparent pixels show the movie's background, as the bars do.
        [&stored, &storedFit, this](std::size_t i, TPictureDecoder& decoder) {
            // The reader's message alone does not say which of hundreds of
            // pictures is damaged: a picture read by name names its file.
            try {
                return decoder.Decode(*stored[i], storedFit[i], background_);
            } catch (const EGraphicsError& e) {
                if (stored[i]->FileName().isEmpty())
                    throw;
                throw EInvalidGraphic(QFileInfo(stored[i]->FileName()).fileName() + QStringLiteral(": ") + e.Message());
            }
        },
        [&stored](std::size_t i) -> std::size_t {
            // 32-bit pixels at the stored size, at most (0 when not known yet).
            const TStoredPicture& p = *stored[i];
            return p.Width() > 0 && p.Height() > 0 ? std::size_t(p.Width()) * std::size_t(p.Height()) * 4 : 0;
        },
        0, budget);
    // The picture of slide s, decoded; a path must lie inside it.
    const auto pictureOf = [&](std::size_t s) -> const TBitmap& {
        const TBitmap& picture = storedOf[s] ? decoded.Take(storedOf[s] - 1) : *slides[s].picture.Bitmap();
        if (const std::optional<TViewPath>& path = slides[s].path) {
            const QRectF whole(0, 0, picture.Width(), picture.Height());
            for (const QRectF& r : {path->from, path->to})
                if (!(r.width() > 0 && r.height() > 0 && whole.contains(r)))
                    throw Exception(QStringLiteral("The path rectangle %1,%2,%3,%4 of picture %5 is not inside its %6 x %7 pixels")
                                        .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                        .arg(s + 1).arg(picture.Width()).arg(picture.Height()));
        }
        return picture;
    };

    // Two frame buffers: one is converted into while the other is written.
    // The writes run in frame order on the write thread, which is declared
    // after the buffers and the stream so that it stops before they go.
    // Encoded samples are owned by their write jobs.
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> pixels[2];
    std::size_t current = 1;  // the buffer holding the last converted frame
    std::vector<avifile::VideoEncoder::Packet> packets;
    std::size_t samples = 0;  // samples posted to the write thread
    // Why a write on the write thread failed: set by the failing job, read
    // here once Post or Wait has reported the failure.
    QString writeFailure;
    WriteThread writes;
    PAVISTREAM stream = written.stream;
    const auto writeSample = [stream, &writeFailure](LONG sample, const void* data, LONG size, DWORD flags) {
        AviFileClearLastError();
        const HRESULT hr = AVIStreamWrite(stream, sample, 1, data, size, flags, nullptr, nullptr);
        if (hr != S_OK)
            writeFailure = LibraryCause(hr);
        return hr == S_OK;
    };
    // The encoded samples so far, written by one job: a still's repeats
    // cost one hand-off to the write thread, not one each.
    const auto postSamples = [&] {
        if (packets.empty())
            return;
        const LONG first = LONG(samples);
        samples += packets.size();
        auto job = std::make_shared<std::vector<avifile::VideoEncoder::Packet>>(std::move(packets));
        packets.clear();
        if (!writes.Post([writeSample, first, job] {
                LONG sample = first;
                for (const avifile::VideoEncoder::Packet& p : *job)
                    if (!writeSample(sample++, p.bytes->data(), LONG(p.bytes->size()), p.key ? AVIIF_KEYFRAME : 0))
                        return false;
                return true;
            }))
            throw ConstructionError(writeFailure);
    };
    const auto encodeFailed = [](const std::string& why) { throw Exception(QString::fromStdString(why)); };
    const std::size_t total = std::size_t(FrameCount());
    std::size_t frame = 0;  // frames done
    // The tests' failing encoder call, on the frame it names.
    const auto failIfTold = [&] {
        if (int(frame) + 1 == g_failingEncodeCall)
            encodeFailed(std::string("The ") + avifile::EncoderCodecName(compression_) + " encoder failed on frame " +
                         std::to_string(frame) + ": test failure");
    };
    int reported = -1;
    const auto progress = [&] {
        const int percent = int(frame * 50 / total);
        if (percent != reported) {
            reported = percent;
            if (!ReportProgress(percent))
                throw EWriteCancelled(QString::fromUtf8(writermsg::Cancelled));
        }
    };
    // Writes the frame converted last `count` times: once as drawn (fresh),
    // then as repeats, which the encoder and the library store cheaply.
    const auto writeFrames = [&](std::size_t count, bool fresh) {
        if (muxer_) {
            // The muxer's encoder takes the picture and its repeats.
            for (std::size_t r = 0; r < count; ++r) {
                failIfTold();
                muxer_->WriteFrames(pixels[current].data(), 1, fresh && r == 0);
                ++frame;
                progress();
            }
        } else if (encoder) {
            for (std::size_t r = 0; r < count; ++r) {
                // The encoder copies the picture before it returns; an
                // intra-only codec gives a repeat the same sample without
                // encoding it.
                failIfTold();
                std::string why;
                if (!encoder->Encode(fresh && r == 0 ? pixels[current].data() : nullptr, packets, why))
                    encodeFailed(why);
                ++frame;
                if (packets.size() >= 4096)
                    postSamples();
                progress();
            }
            postSamples();
        } else {
            const std::vector<std::uint8_t>& data = pixels[current];
            const LONG first = LONG(samples);
            samples += count;
            // The buffer is safe to reuse afterwards: Post waits for the
            // write before.
            if (!writes.Post([writeSample, first, count, &data] {
                    for (std::size_t r = 0; r < count; ++r)
                        if (!writeSample(first + LONG(r), data.data(), LONG(data.size()), AVIIF_KEYFRAME))
                            return false;
                    return true;
                }))
                throw ConstructionError(writeFailure);
            // The drawn frame is reported before its repeats, so that the
            // first report comes after the first frame, as it always did.
            if (fresh && count > 1) {
                ++frame;
                progress();
                --count;
            }
            frame += count;
            progress();
        }
    };
    const auto convert = [&] {
        int headerSize = 0;
        int imageSize = 0;
        QueryFrameSizes(canvas, headerSize, imageSize, pixelFormat_);
        current = 1 - current;
        header.resize(std::size_t(headerSize));
        pixels[current].resize(std::size_t(imageSize));
        if (!FetchFrameBits(canvas, header.data(), pixels[current].data(), pixelFormat_))
            throw ConstructionError(QStringLiteral("the frame's pixels could not be fetched"));
        if (frame == 0 && !muxer_) {
            const std::vector<std::uint8_t>& format = encoder ? encoder->StreamFormat() : header;
            AviFileClearLastError();
            if (const HRESULT hr = AVIStreamSetFormat(stream, 0, format.data(), LONG(format.size())); hr != S_OK)
                throw ConstructionError(LibraryCause(hr));
        }
    };
    TBitmap incoming;  // the next slide's first frame, while a fade runs
    for (std::size_t s = 0; s < slides.size(); ++s) {
        const TSlide& slide = slides[s];
        const TBitmap& picture = pictureOf(s);
        const std::int64_t n = slide.frames;
        const std::int64_t fadeFrom = n - slide.fadeFrames;
        const bool moving = n > 1 && (slide.path || zooms);
        for (std::int64_t k = 0; k < n;) {
            RenderMovingFrame(canvas, picture, placement_, background_, slide.path, zoom_, k, n);
            if (k >= fadeFrom) {
                if (k == fadeFrom) {
                    incoming.SetSize(width_, height_);
                    const TSlide& next = slides[s + 1];
                    RenderMovingFrame(incoming, pictureOf(s + 1), placement_, background_, next.path, zoom_, 0,
                                      next.frames);
                }
                BlendBitmaps(canvas, canvas, incoming, int(k - fadeFrom + 1), slide.fadeFrames + 1);
            }
            convert();
            // A still frame repeats until the slide moves or fades.
            const std::int64_t run = moving || k >= fadeFrom ? 1 : fadeFrom - k;
            writeFrames(std::size_t(run), true);
            k += run;
        }
        // The canvas holds its own pixels: the picture can go.
        if (storedOf[s])
            decoded.Release(storedOf[s] - 1);
    }
    if (encoder) {
        std::string why;
        if (!encoder->Finish(packets, why))
            encodeFailed(why);
        postSamples();
    }
    if (muxer_)
        return;
    if (!writes.Wait() || samples != total)
        throw ConstructionError(writeFailure);

    AviFileClearLastError();
    if (const HRESULT hr = CreateEditableStream(&videoStream_, written.stream); hr != S_OK) {
        videoStream_ = nullptr;
        throw ConstructionError(LibraryCause(hr));
    }
}

namespace {

// Opens a soundtrack file through the library and takes its first stream.
// Raises the library's message behind the file's name.
void OpenSoundtrack(const QString& name, FileHolder& wav, StreamHolder& stream)
{
    const QString shown = QFileInfo(name).fileName() + QStringLiteral(": ");
    AviFileClearLastError();
    HRESULT opened = AVIFileOpenA(&wav.file, NativePath(name).constData(), OF_READ, nullptr);
    if (opened != S_OK) {
        wav.file = nullptr;
        // Music is decoded into a temporary file: a failure to write that
        // (a full temporary folder) is no fault of the sound file.
        if (opened == AVIERR_FILEWRITE)
            throw ConstructionError(LibraryCause(opened));
        // The name ends in ".wav", whose handler exists: content that is no
        // RIFF file is a corrupt or unrecognised file, not a missing handler.
        if (opened == REGDB_E_CLASSNOTREG)
            opened = AVIERR_BADFORMAT;
        throw Exception(shown + SoundtrackOpenMessage(opened));
    }
    if (AVIFileGetStream(wav.file, &stream.stream, 0, 0) != S_OK || !stream.stream) {
        stream.stream = nullptr;
        throw Exception(shown + QString::fromUtf8(writermsg::WaveNoStream));
    }
}

// A stream's length in seconds.
double StreamSeconds(PAVISTREAM stream)
{
    AVISTREAMINFOA info{};
    if (AVIStreamInfoA(stream, &info, sizeof info) != S_OK || info.dwRate == 0)
        return 0;
    return double(info.dwLength) * double(info.dwScale) / double(info.dwRate);
}

// The bytes of a WAVE file header for 16-bit PCM.
QByteArray PcmWaveHeader(const DecodedSound& sound)
{
    const auto le32 = [](QByteArray& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto le16 = [](QByteArray& out, std::uint16_t v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    const std::uint32_t data = std::uint32_t(sound.samples.size() * 2);
    const std::uint16_t block = std::uint16_t(2 * sound.channels);
    QByteArray h("RIFF");
    le32(h, 36 + data);
    h.append("WAVEfmt ");
    le32(h, 16);
    le16(h, WAVE_FORMAT_PCM);
    le16(h, std::uint16_t(sound.channels));
    le32(h, std::uint32_t(sound.rate));
    le32(h, std::uint32_t(sound.rate) * block);
    le16(h, block);
    le16(h, 16);
    h.append("data");
    le32(h, data);
    return h;
}

}  // namespace

double SoundtrackSeconds(const QStringList& files)
{
    AVIFileInit();
    struct Exit {
        ~Exit() { AVIFileExit(); }
    } exit;
    double seconds = 0;
    for (const QString& name : files) {
        FileHolder wav;
        StreamHolder stream;
        OpenSoundtrack(name, wav, stream);
        seconds += StreamSeconds(stream.stream);
    }
    return seconds;
}

std::vector<int> FitCountsToSoundtrack(std::vector<int> counts, const QStringList& files, double framesPerSecond)
{
    const double frames = std::round(SoundtrackSeconds(files) * framesPerSecond);
    CheckMovieFrameCount(std::int64_t(std::min(frames, 1e15)));
    return FitCounts(std::move(counts), std::int64_t(frames));
}

QStringList TAviWriterComp::WavFileNames() const
{
    if (wavFileName_.isEmpty())
        return {};
    return QStringList{wavFileName_} + moreWav_;
}

void TAviWriterComp::SetWavFileNames(const QStringList& names)
{
    for (const QString& name : names)
        if (name != wavFileName_ && !moreWav_.contains(name) &&
            LowerAscii(Extension(name)) != u".wav" && !IsSoundFileName(name.toStdString()))
            Raise(writermsg::WavExtension);
    wavFileName_ = names.isEmpty() ? QString() : names.front();
    moreWav_ = names.mid(1);
}

DecodedSound TAviWriterComp::DecodeSoundtrack(double maxSeconds, double fadeSeconds)
{
    const QStringList files = WavFileNames();
    std::vector<std::string> paths;
    for (const QString& f : files)
        paths.push_back(NativePath(f).toStdString());
    DecodedSound sound;
    if (const int failed = DecodeSoundFiles(paths, maxSeconds, sound); failed >= 0)
        throw Exception(QFileInfo(files[failed]).fileName() + QStringLiteral(": ") +
                        SoundtrackOpenMessage(AVIERR_BADFORMAT));
    if (sound.Frames() == 0)
        throw Exception(QFileInfo(files.front()).fileName() + QStringLiteral(": ") +
                        QString::fromUtf8(writermsg::WaveNoStream));
    FadeOut(sound.samples, sound.channels, std::llround(fadeSeconds * sound.rate));
    return sound;
}

QString TAviWriterComp::DecodedSoundtrack(double maxSeconds, double fadeSeconds)
{
    const DecodedSound sound = DecodeSoundtrack(maxSeconds, fadeSeconds);
    // Next to the temporary movie, in the user's own folder.
    soundFile_ = std::make_unique<QTemporaryFile>(QFileInfo(tempFileName_).path() +
                                                  QStringLiteral("/~AWSound-XXXXXX.wav"));
    if (!soundFile_->open())
        throw ConstructionError(soundFile_->errorString() + QStringLiteral(": ") + soundFile_->fileTemplate());
    const QByteArray header = PcmWaveHeader(sound);
    const qint64 bytes = qint64(sound.samples.size() * 2);
    if (soundFile_->write(header) != header.size() ||
        soundFile_->write(reinterpret_cast<const char*>(sound.samples.data()), bytes) != bytes ||
        !soundFile_->flush())
        throw ConstructionError(soundFile_->errorString() + QStringLiteral(": ") + soundFile_->fileName());
    return soundFile_->fileName();
}

double TAviWriterComp::MovieSeconds() const
{
    // At the rate the video stream has.
    const double frames = double(FrameCount());
    return frameRate_ > 0 ? frames * double(frameScale_) / double(frameRate_) : frames * double(frameTime_) / 1000.0;
}

void TAviWriterComp::WriteMuxed(TContainer container, const std::vector<TSlide>& slides)
{
    // The soundtrack decoded whole, cut at the movie's end as for AVI;
    // a soundtrack that is not cut is stored whole.
    // A single MP3 that is not cut keeps its frames where the container
    // holds them.
    DecodedSound sound;
    QString copySound;
    if (!wavFileName_.isEmpty()) {
        const double movieSeconds = MovieSeconds();
        const bool cut = audioEnd_ == TAudioEnd::Trim && SoundtrackSeconds(WavFileNames()) > movieSeconds;
        if (!cut && moreWav_.isEmpty() && KeepsMp3Frames(container, wavFileName_))
            copySound = wavFileName_;
        else
            sound = DecodeSoundtrack(cut ? movieSeconds : -1, cut ? audioFade_ : 0);
    }
    TMuxSettings settings;
    settings.container = container;
    settings.video = VideoSettings();
    settings.audioRate = sound.rate;
    settings.audioChannels = sound.channels;
    settings.audioBitrate = audioBitrate_;
    settings.copySound = copySound;
    TMovieMuxer muxer(fileName_, settings);
    muxer.WriteSound(sound.samples);
    muxer_ = &muxer;
    try {
        WriteVideoStream(slides);
    } catch (...) {
        muxer_ = nullptr;
        throw;
    }
    muxer_ = nullptr;
    if (!ReportProgress(99))
        throw EWriteCancelled(QString::fromUtf8(writermsg::Cancelled));
    muxer.Finish();
    ReportProgress(100);
}

void TAviWriterComp::ImportSoundtrack()
{
    const double movieSeconds = MovieSeconds();
    const QStringList files = WavFileNames();
    FileHolder wav;
    StreamHolder stream;
    OpenSoundtrack(files.front(), wav, stream);
    const double seconds = StreamSeconds(stream.stream) + SoundtrackSeconds(files.mid(1));
    // A soundtrack longer than the pictures is cut at the movie's end (to
    // the nearest sample; within a frame of it), and several files are
    // joined: both are decoded to 16-bit PCM. A single file that is not cut
    // is stored as it is, MP3 as its frames.
    const bool cut = audioEnd_ == TAudioEnd::Trim && seconds > movieSeconds;
    if (cut || files.size() > 1) {
        AVIStreamRelease(std::exchange(stream.stream, nullptr));
        AVIFileRelease(std::exchange(wav.file, nullptr));
        OpenSoundtrack(DecodedSoundtrack(cut ? movieSeconds : -1, cut ? audioFade_ : 0), wav, stream);
    }
    if (CreateEditableStream(&audioStream_, stream.stream) != S_OK) {
        audioStream_ = nullptr;
        Raise(writermsg::WaveNoCopy);
    }
}

void TAviWriterComp::Save()
{
    saveOptions_.dwFlags = CompFlagBits(compFlag_);
    saveOptions_.dwBytesPerSecond = bytesPerSecond_;
    optionPointers_[0] = &saveOptions_;
    optionPointers_[1] = nullptr;
    PAVISTREAM streams[2] = {videoStream_, audioStream_};
    const int count = wavFileName_.isEmpty() ? 1 : 2;
    g_saving = this;
    AviFileClearLastError();
    const HRESULT saved = AVISaveV(NativePath(fileName_).constData(), nullptr, SaveProgress, count,
                                   streams, optionPointers_);
    g_saving = nullptr;
    if (saved == AVIERR_USERABORT && cancelled_)
        throw EWriteCancelled(QString::fromUtf8(writermsg::Cancelled));
    if (saved != S_OK)
        throw ConstructionError(LibraryCause(saved));
}

void TAviWriterComp::CleanUp()
{
    if (videoStream_) {
        AVIStreamRelease(videoStream_);
        videoStream_ = nullptr;
    }
    if (audioStream_) {
        AVIStreamRelease(audioStream_);
        audioStream_ = nullptr;
    }
    // Only a writer that created the temporary movie deletes it: the name
    // is shared by every writer of the user, and one that could not open it
    // must not remove the file another writer is still using.
    if (tempFile_) {
        while (AVIFileRelease(tempFile_) > 0) {
        }
        tempFile_ = nullptr;
        QFile::remove(tempFileName_);
    }
    soundFile_.reset();
}
