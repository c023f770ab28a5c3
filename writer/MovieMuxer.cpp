/*
 * Writes a movie into an MP4, QuickTime, Matroska or WebM file through libavformat, and says which
 * container a file name asks for and which video formats it takes. The constructor opens the video
 * encoder, sets up the streams, creates a partial file beside the target and writes the header.
 * WriteSound comes next, before any frames: it copies an MP3's packets straight away or starts a
 * thread that encodes the samples. WriteFrames then encodes the pictures and, ahead of each video
 * packet, passes on the sound due by that time. Finish drains both encoders, writes the trailer
 * and puts the partial file in the target's place; a muxer destroyed before that discards the
 * partial file.
 */
#include "MovieMuxer.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "FileIO.h"
#include "Forms.h"
#include "Libav.h"
#include "SavePaths.h"
#include "VideoEncoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// The extension in lower case with its dot: "Show.MP4" gives ".mp4". The search covers the file
// name alone, so the dot in "v1.2/movie" does not count and the result there is empty.
QString LowerExtension(const QString& name)
{
    const QString file = QFileInfo(name).fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    return dot < 0 ? QString() : file.mid(dot).toLower();
}

QString Av(int error)
{
    return QString::fromStdString(libav::ErrorText(error));
}

// The step that failed, the file and the reason: "Writing the MP4 movie
// failed (No space left on device: /media/usb/show.mp4)".
[[noreturn]] void Fail(const QString& step, const QString& cause)
{
    // Callers rely on this never returning: they go on to use the pointer or result they have just
    // tested, with no else branch.
    throw Exception(step + QStringLiteral(" (") + cause + u')');
}

// The file failure noted on this thread, "reason: file", when there is
// one; else `otherwise`.
QString NotedCause(const QString& otherwise)
{
    const char* reason = nullptr;
    const char* path = nullptr;
    // The noted failure stays until ClearFailure is called, so a step that wants its own cause
    // clears it first; otherwise an older failure would be named.
    if (avifile::LastFailure(&reason, &path))
        return QString::fromLocal8Bit(reason) + QStringLiteral(": ") + QFile::decodeName(path);
    return otherwise;
}

}  // namespace

// Goes by the extension alone. An unknown extension, or none, means AVI, so this never reports a
// name as unsuitable.
TContainer ContainerOf(const QString& fileName)
{
    const QString ext = LowerExtension(fileName);
    if (ext == u".mp4" || ext == u".m4v")
        return TContainer::Mp4;
    if (ext == u".mov")
        return TContainer::Mov;
    if (ext == u".mkv")
        return TContainer::Mkv;
    if (ext == u".webm")
        return TContainer::Webm;
    return TContainer::Avi;
}

const char* ContainerName(TContainer container)
{
    switch (container) {
    case TContainer::Mp4:
        return "MP4";
    case TContainer::Mov:
        return "QuickTime";
    case TContainer::Mkv:
        return "Matroska";
    case TContainer::Webm:
        return "WebM";
    case TContainer::Avi:
        break;
    }
    return "AVI";
}

// The compression for a movie whose codec was not chosen: 0 (uncompressed) for AVI, VP9 for WebM,
// H.264 for the rest. ContainerRefusal accepts each of these for its container at 24 bits.
DWORD DefaultCompression(TContainer container)
{
    return container == TContainer::Avi    ? 0
           : container == TContainer::Webm ? kFourccVP90
                                           : avifile::kFourccH264;
}

// libvpx is an optional part of libavcodec, so a build may lack it. The name must stay the one
// OpenVp9 looks up, or this answer and the constructor's would differ.
bool Vp9EncoderAvailable()
{
    return avcodec_find_encoder_by_name("libvpx-vp9") != nullptr;
}

// Returns an empty string when the container can hold the video, else a sentence for the user that
// names a way out. The order matters: bit depth first, then VP9 outside WebM, then AVI leaves with
// no further test. An 8-bit uncompressed .avi passes, while the same frames as .mp4 are refused
// for their depth before the codec is looked at.
QString ContainerRefusal(TContainer container, DWORD compression, TPixelFormat format)
{
    const QString name = QString::fromUtf8(ContainerName(container));
    if (container != TContainer::Avi && (format == pf1bit || format == pf4bit || format == pf8bit))
        return QStringLiteral("%1 movies hold 24-bit frames, not %2-bit ones: choose 24bit, or save as .avi")
            .arg(name)
            .arg(format == pf1bit ? 1 : format == pf4bit ? 4 : 8);
    // VP9 is encoded for WebM only, by the muxer; AVI's encoders have none.
    if (compression == kFourccVP90 && container != TContainer::Webm)
        return QStringLiteral("%1 movies do not hold VP9 video: save as .webm").arg(name);
    if (container == TContainer::Avi)
        return {};
    // Compression 0 has a word of its own here, so that the messages below read "not
    // uncompressed"; a fourcc without a known name becomes "this".
    const char* codec = compression == kFourccVP90 ? "VP9"
                        : compression              ? avifile::EncoderCodecName(compression)
                                                   : "uncompressed";
    const QString what = QString::fromUtf8(codec ? codec : "this");
    switch (container) {
    case TContainer::Webm:
        if (compression != kFourccVP90)
            return QStringLiteral("WebM movies hold VP9 video, not %1: choose VP9, or save as .mp4 or .mkv")
                .arg(what);
        break;
    case TContainer::Mp4:
        if (compression != avifile::kFourccH264)
            return QStringLiteral("MP4 movies hold H.264 video, not %1: choose H.264, or save as .avi or .mkv")
                .arg(what);
        break;
    case TContainer::Mov:
        if (compression != avifile::kFourccH264 && compression != avifile::kFourccMJPG)
            return QStringLiteral("QuickTime movies hold H.264 or Motion JPEG video, not %1: choose one of "
                                  "those, or save as .avi or .mkv")
                .arg(what);
        break;
    case TContainer::Mkv:
        // Uncompressed is the one case left to refuse for Matroska, since VP9 was turned away
        // above.
        if (compression == 0)
            return QStringLiteral("Matroska movies hold H.264, Motion JPEG or FFV1 video, not uncompressed "
                                  "frames: choose one of those, or save as .avi");
        break;
    case TContainer::Avi:
        break;
    }
    return {};
}

namespace {

// The MP3 file opened for its packets and the index of its sound stream,
// or null when it is not MP3.
std::unique_ptr<AVFormatContext, libav::FormatClose> OpenMp3(const QString& file, int& index)
{
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself and leaves the pointer null, so the
    // owner is made only after it succeeds.
    if (avformat_open_input(&raw, QFile::encodeName(file).constData(), nullptr, nullptr) < 0)
        return nullptr;
    std::unique_ptr<AVFormatContext, libav::FormatClose> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // The test is on the codec found inside, not on the file's extension: an MP3 stream in some
    // other sound file passes, and a file named .mp3 that holds something else does not.
    if (index < 0 || input->streams[index]->codecpar->codec_id != AV_CODEC_ID_MP3)
        return nullptr;
    return input;
}

}  // namespace

// Whether a soundtrack can go into the movie without being encoded again. The file is opened just
// to find out and closed at once; the constructor opens it anew when it is named in copySound.
bool KeepsMp3Frames(TContainer container, const QString& soundFile)
{
    if (container != TContainer::Mp4 && container != TContainer::Mkv)
        return false;
    int index = -1;
    return OpenMp3(soundFile, index) != nullptr;
}

// Everything a movie in progress owns. libavformat holds this object's address as the opaque
// pointer of its callbacks, and the sound thread holds a reference to it, so it lives on the heap
// and must not move or go away while either is in use.
struct TMovieMuxer::State {
    QString target;
    TMuxSettings settings;
    std::shared_ptr<avifile::File> file;
    std::string tempPath;  // the partial file's name, while it has one
    // Where the next block from libavformat lands in the partial file. It may lie before the
    // file's end, when the muxer goes back to patch, or past it.
    std::uint64_t pos = 0;
    // Set when a write to the partial file fails and never cleared: Finish checks it as well as
    // libavformat's own results, so a failed write cannot end in a movie put in place.
    bool ioFailed = false;
    // These two are plain pointers that Close frees; the two streams below belong to the format
    // context and go with it.
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    std::unique_ptr<avifile::VideoEncoder> encoder;
    // Null for a silent movie and for a copied MP3. Once the sound thread runs, the encoder is
    // that thread's to use; the video side reads only its time base.
    std::unique_ptr<AVCodecContext, libav::CodecContextFree> sound;
    // WebM's VP9: libvpx through libavcodec, fed the frames as yuv420p.
    std::unique_ptr<AVCodecContext, libav::CodecContextFree> vp9;
    std::unique_ptr<SwsContext, libav::SwsFree> toYuv;
    std::unique_ptr<AVFrame, libav::FrameFree> picture;
    // Opus takes 48 kHz stereo; other soundtracks are resampled to it.
    bool resample = false;
    // The MP3 whose packets are copied, and its sound stream.
    std::unique_ptr<AVFormatContext, libav::FormatClose> mp3;
    int mp3Index = -1;
    // One packet, used again and again by the thread that writes the movie, for video and for
    // copied MP3 packets. The sound thread allocates its own, so this one needs no lock.
    std::unique_ptr<AVPacket, libav::PacketFree> packet{av_packet_alloc()};
    // The sound is encoded on a thread of its own while the frames are:
    // its packets wait here until the video has reached their time, so
    // that the muxer sees them as if the whole soundtrack had come first.
    std::thread soundThread;
    // Guards the packet queue and the done, stop and failure fields below. The time shift needs no
    // lock, as it is set before the thread starts and not changed afterwards.
    std::mutex soundLock;
    std::condition_variable soundMoved;
    std::deque<std::unique_ptr<AVPacket, libav::PacketFree>> soundPackets;
    // Added to the sound encoder's times: Opus's pre-skip, for WebM (below).
    std::int64_t soundShift = 0;
    bool soundDone = false;  // the encoder's last packet is queued
    bool soundStop = false;  // the muxer is going: stop encoding
    std::exception_ptr soundFailure;
    AVRational frameTime{1, 25};   // the video's time base: one frame
    std::int64_t frames = 0;       // video packets written
    std::int64_t framesIn = 0;     // frames given to the encoder
    bool headerWritten = false;

    QString Kind() const { return QString::fromUtf8(ContainerName(settings.container)); }

    // The file's own failure when one was noted, else libavformat's.
    QString Cause(int error) const { return NotedCause(Av(error) + QStringLiteral(": ") + target); }

    // Writes the queued sound packets up to a time (in `tb`), waiting
    // for the encoder to get past it; all of them with `all`.
    void PassSound(std::int64_t upTo, AVRational tb, bool all)
    {
        // No thread means no encoded sound: the movie is silent, or an MP3's packets have already
        // been written by WriteSound.
        if (!soundThread.joinable())
            return;
        std::unique_lock<std::mutex> lock(soundLock);
        for (;;) {
            while (!soundPackets.empty()) {
                AVPacket* p = soundPackets.front().get();
                // A packet due exactly at the given time still goes. At 24 frames a second and
                // 44100 Hz, video time 24 is one second: a sound packet at sample 44032 is written
                // now, one at 45056 stays queued for a later call.
                if (!all && av_compare_ts(p->dts, sound->time_base, upTo, tb) > 0)
                    return;
                const std::unique_ptr<AVPacket, libav::PacketFree> next = std::move(soundPackets.front());
                soundPackets.pop_front();
                // The lock is let go while the packet is written, so that slow file work does not
                // hold up the encoder, and taken again before the queue is looked at.
                lock.unlock();
                Write(next.get(), audio, sound->time_base);
                lock.lock();
            }
            // Looked at once the queue is empty, so packets made before the failure are still
            // handled first. The sound thread's exception thus surfaces on the caller's thread,
            // out of WriteFrames or Finish.
            if (soundFailure)
                std::rethrow_exception(soundFailure);
            if (soundDone)
                return;
            // The wait is in a loop that looks at the queue and both flags again, so a spurious
            // wake-up does no harm. It ends because the sound thread notifies after each packet
            // and once more when it finishes or fails.
            soundMoved.wait(lock);
        }
    }

    // Ends the sound's thread: at once with `stop`, else once it is done.
    void JoinSound(bool stop)
    {
        if (!soundThread.joinable())
            return;
        if (stop) {
            const std::lock_guard<std::mutex> lock(soundLock);
            soundStop = true;
        }
        // The lock must be released before this point: the thread takes it to queue a packet and
        // to mark its end, and joining while holding it would never return. After the join the
        // thread is no longer joinable, which makes a second call do nothing.
        soundThread.join();
    }

    // The soundtrack through the sound's encoder, on its own thread.
    void EncodeSound(const std::vector<std::int16_t>& samples);
    // Destroying a thread that is still joinable ends the program, and this one works on the
    // fields here, so it is stopped and joined before they go.
    ~State() { JoinSound(true); }

    void Write(AVPacket* p, AVStream* st, AVRational from)
    {
        // The stream's time base is read at each write because avformat_write_header may have
        // replaced the one the constructor asked for. av_interleaved_write_frame then takes over
        // the packet's data and leaves the packet blank, ready to be used again.
        av_packet_rescale_ts(p, from, st->time_base);
        p->stream_index = st->index;
        if (const int r = av_interleaved_write_frame(format, p); r < 0)
            Fail(QStringLiteral("Writing the %1 movie failed").arg(Kind()), Cause(r));
    }

    // The encoder's packets at their frames' times, in decoding order
    // (H.264's B-frames come after the frames they are shown before).
    void WriteVideo(std::vector<avifile::VideoEncoder::Packet>& packets)
    {
        for (const avifile::VideoEncoder::Packet& p : packets) {
            av_packet_unref(packet.get());
            if (av_new_packet(packet.get(), int(p.bytes->size())) < 0)
                Fail(QStringLiteral("Writing the %1 movie failed").arg(Kind()), Av(AVERROR(ENOMEM)));
            std::memcpy(packet->data, p.bytes->data(), p.bytes->size());
            // Both times count frames, the unit of frameTime. They differ where frames are
            // reordered, and the sound is held against the decoding time, which is the order in
            // which packets are written.
            packet->pts = p.pts;
            packet->dts = p.dts;
            ++frames;
            packet->duration = 1;
            if (p.key)
                packet->flags |= AV_PKT_FLAG_KEY;
            PassSound(p.dts, frameTime, false);
            Write(packet.get(), video, frameTime);
        }
        packets.clear();
    }

    // The VP9 encoder's packets, which carry their frames' times.
    void DrainVp9()
    {
        for (;;) {
            const int r = avcodec_receive_packet(vp9.get(), packet.get());
            // EAGAIN says that the encoder wants another frame first, the end-of-file code that it
            // has been flushed and is empty. Neither is an error.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            if (r < 0)
                Fail(QStringLiteral("Encoding the VP9 video failed"), Av(r));
            ++frames;
            PassSound(packet->dts, vp9->time_base, false);
            Write(packet.get(), video, vp9->time_base);
        }
    }

    // I/O on the partial file: writes at the end append, others patch.
    static int WritePacket(void* opaque, std::uint8_t* buf, int size)
    {
        State& s = *static_cast<State*>(opaque);
        std::uint64_t end = s.file->Size();
        const std::size_t n = std::size_t(size);
        // A write past the end (the MP4 muxer moving a short movie's frames
        // behind a longer index) fills the gap first, as a file would.
        if (s.pos > end) {
            const std::vector<std::uint8_t> gap(std::size_t(s.pos - end), 0);
            if (!s.file->Append(gap.data(), gap.size())) {
                s.ioFailed = true;
                return AVERROR(EIO);
            }
            end = s.pos;
        }
        // Splits the block at the file's end. With 100 bytes in the file and a position of 90, a
        // block of 30 overwrites 10 bytes and appends 20; at the end itself the patch is 0 and the
        // whole block is appended.
        const std::size_t patch = std::size_t(std::min<std::uint64_t>(n, end - s.pos));
        if ((patch > 0 && !s.file->WriteAt(s.pos, buf, patch)) ||
            (n > patch && !s.file->Append(buf + patch, n - patch))) {
            s.ioFailed = true;
            return AVERROR(EIO);
        }
        s.pos += n;
        return size;
    }
    // A seek in the partial file from a position: the writer's or a reader's.
    static std::int64_t SeekIn(const avifile::File& file, std::uint64_t& pos, std::int64_t offset, int whence)
    {
        // With AVSEEK_SIZE libavformat asks for the file's size and expects the position to stay
        // where it is.
        if (whence & AVSEEK_SIZE)
            return std::int64_t(file.Size());
        whence &= ~AVSEEK_FORCE;
        if (whence == SEEK_CUR)
            offset += std::int64_t(pos);
        else if (whence == SEEK_END)
            offset += std::int64_t(file.Size());
        // A target before the start is refused and the position left alone. One past the end is
        // allowed, since WritePacket fills the gap and ReadPacket reports the end of the file
        // there.
        if (offset < 0)
            return AVERROR(EINVAL);
        pos = std::uint64_t(offset);
        return offset;
    }
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
    {
        State& s = *static_cast<State*>(opaque);
        return SeekIn(*s.file, s.pos, offset, whence);
    }
    // A reader of the partial file, for the MP4 muxer's move of its index
    // before the frames (faststart).
    struct Reader {
        std::shared_ptr<avifile::File> file;
        std::uint64_t pos = 0;
    };
    // Gives at most what the file holds from the reader's position: a request for 65536 bytes with
    // 1000 left returns 1000, and the next one the end-of-file code.
    static int ReadPacket(void* opaque, std::uint8_t* buf, int size)
    {
        Reader& r = *static_cast<Reader*>(opaque);
        const std::uint64_t end = r.file->Size();
        if (r.pos >= end)
            return AVERROR_EOF;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(std::uint64_t(size), end - r.pos));
        if (!r.file->ReadAt(r.pos, buf, n))
            return AVERROR(EIO);
        r.pos += n;
        return int(n);
    }
    static std::int64_t ReadSeek(void* opaque, std::int64_t offset, int whence)
    {
        Reader& r = *static_cast<Reader*>(opaque);
        return SeekIn(*r.file, r.pos, offset, whence);
    }
    // libavformat calls this when the muxer opens its output a second time. The name it passes is
    // ignored, as the movie is still in the partial file; the reader shares that file but has a
    // position of its own, so reading does not disturb the writer's.
    static int OpenReader(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**)
    {
        if (flags & AVIO_FLAG_WRITE)
            return AVERROR(EPERM);
        State& st = *static_cast<State*>(s->opaque);
        auto* reader = new Reader{st.file, 0};
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
        *pb = buffer ? avio_alloc_context(buffer, kBuffer, 0, reader, ReadPacket, nullptr, ReadSeek) : nullptr;
        if (!*pb) {
            av_free(buffer);
            delete reader;
            return AVERROR(ENOMEM);
        }
        return 0;
    }
    static int CloseReader(AVFormatContext*, AVIOContext* pb)
    {
        if (!pb)
            return 0;
        delete static_cast<Reader*>(pb->opaque);
        // The buffer is taken from the context, not remembered from OpenReader, because
        // libavformat may have replaced it with another. avio_context_free does not free it.
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return 0;
    }
    // The size in bytes of the I/O buffers, 65536, for the writer and the reader alike.
    static constexpr int kBuffer = 1 << 16;

    // libvpx's VP9 at a constant quality, one frame in, one packet out
    // (no look-ahead, so no hidden frames), tagged as the H.264 movies are.
    void OpenVp9(bool hd)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libvpx-vp9");
        if (!codec)
            Fail(QStringLiteral("The VP9 encoder is missing"), QStringLiteral("libavcodec's libvpx-vp9"));
        vp9.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = vp9.get();
        const int width = settings.video.width;
        const int height = settings.video.height;
        c->width = width;
        c->height = height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = frameTime;
        c->framerate = AVRational{frameTime.den, frameTime.num};
        c->sample_aspect_ratio = AVRational{1, 1};
        // A bit rate of 0 together with the crf option below is what puts libvpx into its constant
        // quality mode; any other rate would act as a cap on the quality.
        c->bit_rate = 0;
        const double fps = double(frameTime.den) / double(frameTime.num);
        const DWORD keyEvery = settings.video.keyFrameEvery;
        // Without a setting, a key frame comes at least about every ten seconds: 240 frames at 24
        // a second, 299 at 30000/1001. The lower bound of 1 covers rates so slow that ten seconds
        // hold less than one frame.
        c->gop_size = keyEvery > 0 ? int(std::min<DWORD>(keyEvery, 100000)) : std::max(1, int(fps * 10));
        c->thread_count = libav::CodecThreads();
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        c->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
        c->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
        // Puts the codec's setup data, where there is any, in the context's extradata, which the
        // constructor copies into the stream before the header is written.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "crf", "32", 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "5", 0);
        av_dict_set(&options, "row-mt", "1", 0);
        av_dict_set(&options, "lag-in-frames", "0", 0);
        av_dict_set(&options, "auto-alt-ref", "0", 0);
        const int r = avcodec_open2(c, codec, &options);
        av_dict_free(&options);
        if (r < 0)
            Fail(QStringLiteral("The VP9 encoder could not be opened"), Av(r));
        picture.reset(av_frame_alloc());
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = width;
        picture->height = height;
        if (const int e = av_frame_get_buffer(picture.get(), 0); e < 0)
            Fail(QStringLiteral("The VP9 encoder could not be opened"), Av(e));
        toYuv.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr));
        if (!toYuv)
            Fail(QStringLiteral("The VP9 encoder could not be opened"), Av(AVERROR(EINVAL)));
        const int* coefficients = sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601);
        // The 1 and 0 are the ranges: full-range RGB in, limited-range YUV out, matching the
        // colour range declared above. The last three leave brightness at 0 and contrast and
        // saturation at 1.0, which is 1 << 16 in this fixed-point form.
        sws_setColorspaceDetails(toYuv.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    // A bottom-up 24-bit DIB (rows padded to four bytes) into the picture.
    void ConvertForVp9(const std::uint8_t* dib)
    {
        // The encoder may still hold a reference to the last picture's buffers. This gives the
        // frame new ones in that case, so that drawing the next picture does not change one
        // already sent.
        if (const int e = av_frame_make_writable(picture.get()); e < 0)
            Fail(QStringLiteral("Encoding the VP9 video failed"), Av(e));
        const int height = settings.video.height;
        // Rounds a row up to a multiple of four bytes: a width of 5 takes 15 bytes of pixels and a
        // stride of 16.
        const int stride = (settings.video.width * 3 + 3) & ~3;
        // In a bottom-up DIB the top row is the last in memory. Starting there with a negative
        // stride makes swscale read the rows from top to bottom, which turns the picture upright
        // without a copy.
        const std::uint8_t* top = dib + std::ptrdiff_t(height - 1) * stride;
        const std::uint8_t* const src[1] = {top};
        const int srcStride[1] = {-stride};
        sws_scale(toYuv.get(), src, srcStride, 0, height, picture->data, picture->linesize);
    }

    // Frees the muxer and its I/O context but flushes nothing: Finish must have written the
    // trailer and flushed before, while for an abandoned movie the buffered bytes are simply
    // dropped. The pointers become null, so a second call does nothing.
    void Close()
    {
        if (format) {
            avformat_free_context(format);
            format = nullptr;
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// The encoders are opened before the partial file is created, so settings they refuse leave
// nothing on the disk. The header comes last, because it needs the finished description of both
// streams.
TMovieMuxer::TMovieMuxer(const QString& target, const TMuxSettings& settings) : s_(std::make_unique<State>())
{
    State& s = *s_;
    s.target = target;
    s.settings = settings;
    libav::RouteLog();
    const QString kind = s.Kind();

    avifile::EncoderSettings video = settings.video;
    video.globalHeader = true;
    video.reorder = true;
    // From 720 lines up the colours are BT.709, below that BT.601: 1280x720 gets the first,
    // 640x480 the second. The same flag goes to the encoder and the stream's tags, which must
    // agree or players would show shifted colours.
    video.bt709 = video.height >= 720;
    // One frame lasts scale/rate seconds, so a scale of 1001 and a rate of 30000 give 1001/30000.
    // Both are capped at the largest int, as AVRational holds signed numbers.
    const AVRational frameTime{int(std::min<DWORD>(video.scale, 0x7FFFFFFF)),
                               int(std::min<DWORD>(video.rate, 0x7FFFFFFF))};
    // Must be set before OpenVp9, which takes its time base and frame rate from it.
    s.frameTime = frameTime;
    const bool webm = settings.container == TContainer::Webm;
    if (webm) {
        s.OpenVp9(video.bt709);
    } else {
        std::string why;
        s.encoder = avifile::VideoEncoder::Open(video, why);
        if (!s.encoder)
            throw Exception(QString::fromStdString(why));
    }

    const char* formatName = settings.container == TContainer::Mkv    ? "matroska"
                             : settings.container == TContainer::Mov  ? "mov"
                             : settings.container == TContainer::Webm ? "webm"
                                                                      : "mp4";
    const QByteArray url = QFile::encodeName(target);
    if (const int r = avformat_alloc_output_context2(&s.format, nullptr, formatName, url.constData()); r < 0)
        Fail(QStringLiteral("The %1 muxer could not be opened").arg(kind), Av(r));

    // Video: the encoder's packets at a time base of one frame.
    const AVCodecID videoId = webm                                   ? AV_CODEC_ID_VP9
                              : video.fourcc == avifile::kFourccMJPG ? AV_CODEC_ID_MJPEG
                              : video.fourcc == avifile::kFourccFFV1 ? AV_CODEC_ID_FFV1
                                                                     : AV_CODEC_ID_H264;
    s.video = avformat_new_stream(s.format, nullptr);
    if (!s.video)
        Fail(QStringLiteral("The %1 muxer could not be opened").arg(kind), Av(AVERROR(ENOMEM)));
    AVCodecParameters* vp = s.video->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = videoId;
    vp->width = video.width;
    vp->height = video.height;
    vp->sample_aspect_ratio = AVRational{1, 1};
    if (videoId == AV_CODEC_ID_H264 || videoId == AV_CODEC_ID_VP9) {
        vp->format = AV_PIX_FMT_YUV420P;
        vp->color_range = AVCOL_RANGE_MPEG;
        const bool hd = video.bt709;
        vp->color_space = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        vp->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
        vp->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    } else if (videoId == AV_CODEC_ID_MJPEG) {
        vp->format = AV_PIX_FMT_YUVJ420P;
        vp->color_range = AVCOL_RANGE_JPEG;
    } else {
        vp->format = AV_PIX_FMT_0RGB32;
    }
    const std::vector<std::uint8_t> extradata =
        s.encoder ? s.encoder->Extradata()
                  : std::vector<std::uint8_t>(s.vp9->extradata, s.vp9->extradata + std::max(0, s.vp9->extradata_size));
    if (!extradata.empty()) {
        // libavcodec requires zeroed padding behind extradata, as its readers may run past the
        // end. The block comes from av_mallocz because the stream's parameters own it and
        // libavformat frees it.
        vp->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!vp->extradata)
            Fail(QStringLiteral("The %1 muxer could not be opened").arg(kind), Av(AVERROR(ENOMEM)));
        std::memcpy(vp->extradata, extradata.data(), extradata.size());
        vp->extradata_size = int(extradata.size());
    }
    // A wish, not a promise: the muxer may choose a finer time base when it writes the header, and
    // Write converts to whatever the stream has then.
    s.video->time_base = frameTime;
    s.video->avg_frame_rate = s.video->r_frame_rate = AVRational{frameTime.den, frameTime.num};

    // Sound: an MP3's own frames, copied;
    if (!settings.copySound.isEmpty()) {
        s.mp3 = OpenMp3(settings.copySound, s.mp3Index);
        if (!s.mp3)
            Fail(QStringLiteral("The MP3 soundtrack could not be read"), settings.copySound);
        s.audio = avformat_new_stream(s.format, nullptr);
        if (!s.audio)
            Fail(QStringLiteral("The %1 muxer could not be opened").arg(kind), Av(AVERROR(ENOMEM)));
        const AVStream* in = s.mp3->streams[s.mp3Index];
        if (const int r = avcodec_parameters_copy(s.audio->codecpar, in->codecpar); r < 0)
            Fail(QStringLiteral("The %1 muxer could not be opened").arg(kind), Av(r));
        // The tag belongs to the container the sound came from. With 0 the muxer picks the one its
        // own format uses.
        s.audio->codecpar->codec_tag = 0;
        s.audio->time_base = in->time_base;
    }
    // else FLAC in a Matroska movie of lossless FFV1 (the samples kept
    // exactly, in their own channels), else AAC.
    else if (settings.audioRate > 0 && settings.audioChannels > 0) {
        const bool lossless = settings.container == TContainer::Mkv && video.fourcc == avifile::kFourccFFV1;
        const AVCodec* codec = webm       ? avcodec_find_encoder_by_name("libopus")
                               : lossless ? avcodec_find_encoder(AV_CODEC_ID_FLAC)
                                          : avcodec_find_encoder(AV_CODEC_ID_AAC);
        const char* codecName = webm ? "Opus" : lossless ? "FLAC" : "AAC";
        if (!codec)
            Fail(QStringLiteral("The %1 encoder is missing").arg(QString::fromUtf8(codecName)),
                 QStringLiteral("libavcodec"));
        s.sound.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = s.sound.get();
        c->sample_rate = webm ? 48000 : settings.audioRate;
        // Stereo at 48000 Hz goes to Opus as it is; 44100 Hz stereo and 48000 Hz mono are both
        // converted.
        s.resample = webm && (settings.audioRate != 48000 || settings.audioChannels != 2);
        const int channels = lossless ? settings.audioChannels : 2;
        av_channel_layout_default(&c->ch_layout, channels);
        c->sample_fmt = lossless || webm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        c->time_base = AVRational{1, c->sample_rate};
        // FLAC's size follows from the samples, so the bit rate setting applies to the lossy
        // encoders alone.
        if (!lossless)
            c->bit_rate = settings.audioBitrate;
        if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int r = avcodec_open2(c, codec, nullptr); r < 0)
            Fail(QStringLiteral("The %1 encoder could not be opened").arg(QString::fromUtf8(codecName)), Av(r));
        s.audio = avformat_new_stream(s.format, nullptr);
        if (!s.audio)
            Fail(QStringLiteral("The %1 muxer could not be opened").arg(kind), Av(AVERROR(ENOMEM)));
        // The codec's priming samples go with the parameters
        // (initial_padding), which the muxers record as the edit list or
        // the codec delay.
        avcodec_parameters_from_context(s.audio->codecpar, c);
        s.audio->time_base = c->time_base;
        // WebM records Opus's pre-skip as the track's CodecDelay, which a
        // player subtracts from every block's time: the first block must
        // then be at 0 with the pictures, not moved before them as the
        // encoder stamps it (the muxer would move the whole movie back by
        // the pre-skip, and the sound would be heard that much early).
        if (webm)
            s.soundShift = c->initial_padding;
    }

    // The partial file beside the target: the safe save's.
    avifile::ClearFailure();
    const std::string native = url.toStdString();
    if (avifile::File::CreateBeside(native, s.file, s.tempPath) != S_OK || !s.file)
        Fail(QStringLiteral("The %1 movie could not be created").arg(kind), NotedCause(SystemReason(errno, target)));
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(State::kBuffer));
    s.io = buffer ? avio_alloc_context(buffer, State::kBuffer, 1, &s, nullptr, State::WritePacket, State::Seek)
                  : nullptr;
    if (!s.io) {
        av_free(buffer);
        Fail(QStringLiteral("The %1 muxer could not be opened").arg(kind), Av(AVERROR(ENOMEM)));
    }
    s.format->pb = s.io;
    // Tells libavformat that the I/O context is the caller's, so it does not close it. The opaque
    // pointer set next is how OpenReader finds the partial file.
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->opaque = &s;
    s.format->io_open = State::OpenReader;
    s.format->io_close2 = State::CloseReader;
    AVDictionary* options = nullptr;
    // Asks for the index before the frames, so that a player can start before it has the whole
    // file. An option that a muxer does not know stays in the dictionary and is freed with it.
    if (settings.container != TContainer::Mkv)
        av_dict_set(&options, "movflags", "+faststart", 0);
    const int r = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    if (r < 0)
        Fail(QStringLiteral("Writing the %1 movie failed").arg(kind), s.Cause(r));
    s.headerWritten = true;
}

TMovieMuxer::~TMovieMuxer()
{
    State& s = *s_;
    // The thread must end first, as it uses the State taken apart below.
    s.JoinSound(true);
    s.Close();
    // After Finish has reached its last step the file is already reset, and the target is left
    // alone. Otherwise the partial file is discarded and its remaining name removed.
    if (s.file) {
        s.file->Discard();
        s.file->Close(false);
        s.file.reset();
    }
    if (!s.tempPath.empty())
        QFile::remove(QFile::decodeName(s.tempPath.c_str()));
}

// Call it once, and before WriteFrames: PassSound does not wait for sound that has no thread yet,
// so earlier video would be written without its sound. For samples it returns as soon as the
// thread is started, and `samples` must stay alive and unchanged until Finish returns or the muxer
// is destroyed.
void TMovieMuxer::WriteSound(const std::vector<std::int16_t>& samples)
{
    State& s = *s_;
    if (s.mp3) {
        // The MP3's packets at their own times, moved so that its sound
        // proper starts with the pictures: the first packet starts earlier
        // by the samples a decoder skips (the encoder's delay from the
        // LAME header and the decoder's 529, which libavformat's demuxer
        // gives as the first packet's skip), so that the MP4 muxer records
        // them in the edit list and Matroska's shifts the whole movie by
        // them, as for AAC's priming.
        const AVStream* in = s.mp3->streams[s.mp3Index];
        std::int64_t first = AV_NOPTS_VALUE;
        for (;;) {
            av_packet_unref(s.packet.get());
            const int r = av_read_frame(s.mp3.get(), s.packet.get());
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
                Fail(QStringLiteral("Reading the MP3 soundtrack failed"), Av(r) + QStringLiteral(": ") +
                                                                            s.settings.copySound);
            if (s.packet->stream_index != s.mp3Index)
                continue;
            if (s.packet->dts == AV_NOPTS_VALUE)
                s.packet->dts = s.packet->pts;
            // The first packet fixes the shift for the whole track. With a skip of 1105 samples at
            // 44100 Hz, it lands about 25 ms before 0 and the sound proper begins at 0.
            // Subtracting the same amount from the rest keeps their spacing.
            if (first == AV_NOPTS_VALUE) {
                first = s.packet->dts == AV_NOPTS_VALUE ? 0 : s.packet->dts;
                std::size_t size = 0;
                const std::uint8_t* skip = av_packet_get_side_data(s.packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                // The side data begins with the number of samples to skip at the start, as a
                // 32-bit little-endian number; shorter data counts as no skip.
                const std::int64_t skipped = skip && size >= 4 ? std::int64_t(AV_RL32(skip)) : 0;
                const int rate = in->codecpar->sample_rate;
                if (skipped > 0 && rate > 0)
                    first += av_rescale_q(skipped, AVRational{1, rate}, in->time_base);
                // The skip is the time shift's now, not the packet's.
                av_packet_free_side_data(s.packet.get());
            }
            if (s.packet->pts != AV_NOPTS_VALUE)
                s.packet->pts -= first;
            if (s.packet->dts != AV_NOPTS_VALUE)
                s.packet->dts -= first;
            // The byte position was the one in the MP3 file and means nothing in the movie.
            s.packet->pos = -1;
            s.Write(s.packet.get(), s.audio, in->time_base);
        }
        av_packet_unref(s.packet.get());
        s.mp3.reset();
        return;
    }
    if (!s.sound)
        return;
    // Encoded beside the frames; the caller keeps the samples until the
    // movie is finished or given up.
    s.soundThread = std::thread([&s, &samples] {
        // An exception that leaves a thread's function ends the program, so it is kept here and
        // PassSound raises it again on the writing thread.
        try {
            s.EncodeSound(samples);
            const std::lock_guard<std::mutex> lock(s.soundLock);
            s.soundDone = true;
        } catch (...) {
            const std::lock_guard<std::mutex> lock(s.soundLock);
            s.soundFailure = std::current_exception();
        }
        // Comes after success and failure alike; without it PassSound could wait forever for a
        // packet that will not come.
        s.soundMoved.notify_one();
    });
}

void TMovieMuxer::State::EncodeSound(const std::vector<std::int16_t>& samples)
{
    State& s = *this;
    AVCodecContext* c = s.sound.get();
    const QString step = QStringLiteral("Encoding the sound failed");
    int inChannels = s.settings.audioChannels;
    const int outChannels = c->ch_layout.nb_channels;
    // Opus's 48 kHz stereo, converted whole.
    std::vector<std::int16_t> converted;
    const std::vector<std::int16_t>* in16 = &samples;
    if (s.resample) {
        SwrContext* swr = nullptr;
        AVChannelLayout inLayout{};
        av_channel_layout_default(&inLayout, inChannels);
        int r = swr_alloc_set_opts2(&swr, &c->ch_layout, AV_SAMPLE_FMT_S16, c->sample_rate, &inLayout,
                                    AV_SAMPLE_FMT_S16, s.settings.audioRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        const std::unique_ptr<SwrContext, libav::SwrFree> owner(swr);
        if (r >= 0)
            r = swr_init(swr);
        if (r < 0)
            Fail(step, Av(r));
        const std::int64_t inFrames = std::int64_t(samples.size()) / inChannels;
        // Space for the whole converted track, rounded up, with 4096 frames to spare: 44100 frames
        // at 44100 Hz become 48000 at 48000 Hz, so 52096 are reserved. It is cut to the number
        // really made afterwards.
        const std::int64_t room =
            av_rescale_rnd(inFrames, c->sample_rate, s.settings.audioRate, AV_ROUND_UP) + 4096;
        converted.resize(std::size_t(room) * std::size_t(outChannels));
        std::int64_t made = 0;
        const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(samples.data());
        for (std::int64_t at = 0; at <= inFrames; at += 1 << 20) {
            const int n = int(std::min<std::int64_t>(1 << 20, inFrames - at));
            const std::uint8_t* from = n > 0 ? src + at * inChannels * 2 : nullptr;
            auto* to = reinterpret_cast<std::uint8_t*>(converted.data() + made * outChannels);
            const int got = swr_convert(swr, &to, int(room - made), n > 0 ? &from : nullptr, n);
            if (got < 0)
                Fail(step, Av(got));
            made += got;
            if (n == 0)
                break;
        }
        converted.resize(std::size_t(made) * std::size_t(outChannels));
        in16 = &converted;
        inChannels = outChannels;
    }
    // Counts whole sample frames, one sample for each channel; a stray sample at the end that does
    // not fill a frame is dropped.
    const std::int64_t total = std::int64_t(in16->size()) / inChannels;
    // An encoder with a fixed frame size must be given exactly that many samples at a time, except
    // for the last frame, which may be shorter. One that takes any size reports 0 and gets 4096.
    const int chunk = c->frame_size > 0 ? c->frame_size : 4096;
    std::unique_ptr<AVFrame, libav::FrameFree> frame(av_frame_alloc());
    // The packets go to the queue, which the video's writes take from.
    const auto drain = [&] {
        for (;;) {
            std::unique_ptr<AVPacket, libav::PacketFree> got(av_packet_alloc());
            if (!got)
                Fail(step, Av(AVERROR(ENOMEM)));
            const int r = avcodec_receive_packet(c, got.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            if (r < 0)
                Fail(step, Av(r));
            if (got->pts != AV_NOPTS_VALUE)
                got->pts += soundShift;
            if (got->dts != AV_NOPTS_VALUE)
                got->dts += soundShift;
            {
                const std::lock_guard<std::mutex> lock(soundLock);
                soundPackets.push_back(std::move(got));
            }
            soundMoved.notify_one();
        }
    };
    for (std::int64_t at = 0; at < total; at += chunk) {
        {
            // Checked once a chunk, so an abandoned movie waits for one chunk's encoding at most
            // and not for the rest of the soundtrack.
            const std::lock_guard<std::mutex> lock(soundLock);
            if (soundStop)
                return;
        }
        const int n = int(std::min<std::int64_t>(chunk, total - at));
        // The encoder may keep the buffers of frames it was sent, so each chunk lets go of its own
        // and gets fresh ones below.
        av_frame_unref(frame.get());
        frame->format = c->sample_fmt;
        frame->sample_rate = c->sample_rate;
        frame->nb_samples = n;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        if (const int r = av_frame_get_buffer(frame.get(), 0); r < 0)
            Fail(step, Av(r));
        const std::int16_t* in = in16->data() + at * inChannels;
        if (c->sample_fmt == AV_SAMPLE_FMT_S16) {
            // The samples stay interleaved and can be copied in one piece: here the input has as
            // many channels as the encoder, FLAC being opened with the soundtrack's own count and
            // Opus being fed stereo.
            std::memcpy(frame->data[0], in, std::size_t(n) * std::size_t(inChannels) * 2);
        } else {
            // Planar float; mono goes to both channels, beyond two the first two.
            for (int ch = 0; ch < outChannels; ++ch) {
                auto* out = reinterpret_cast<float*>(frame->data[ch]);
                const int from = std::min(ch, inChannels - 1);
                for (int i = 0; i < n; ++i)
                    out[i] = float(in[std::size_t(i) * std::size_t(inChannels) + std::size_t(from)]) / 32768.0f;
            }
        }
        // The time is the index of the chunk's first sample, as the encoder's time base is one
        // sample.
        frame->pts = at;
        if (const int r = avcodec_send_frame(c, frame.get()); r < 0)
            Fail(step, Av(r));
        drain();
    }
    // A null frame tells the encoder that the sound has ended. It then gives up the packets it
    // still holds, which the last drain queues.
    if (const int r = avcodec_send_frame(c, nullptr); r < 0)
        Fail(step, Av(r));
    drain();
}

// Adds one picture for `count` frames. `dib` is read for the first of them and only when `fresh`
// is set; otherwise the picture before goes on. A title of 48 frames is thus converted once and
// sent 48 times, and a count of 0 writes nothing.
void TMovieMuxer::WriteFrames(const std::uint8_t* dib, std::size_t count, bool fresh)
{
    State& s = *s_;
    if (s.vp9) {
        for (std::size_t r = 0; r < count; ++r) {
            if (fresh && r == 0)
                s.ConvertForVp9(dib);
            // A repeat is the same picture again, which VP9 codes as
            // unchanged blocks.
            s.picture->pts = s.framesIn++;
            if (const int e = avcodec_send_frame(s.vp9.get(), s.picture.get()); e < 0)
                Fail(QStringLiteral("Encoding the VP9 video failed"), Av(e));
            s.DrainVp9();
        }
        return;
    }
    std::vector<avifile::VideoEncoder::Packet> packets;
    for (std::size_t r = 0; r < count; ++r) {
        std::string why;
        // A null picture stands for a repeat. The call may hand back no packets or several, since
        // with reordering they come out later than their frames went in.
        if (!s.encoder->Encode(fresh && r == 0 ? dib : nullptr, packets, why))
            throw Exception(QString::fromStdString(why));
        ++s.framesIn;
        s.WriteVideo(packets);
    }
}

// The order is fixed: the video encoder's held-back frames, then the rest of the sound, then the
// trailer, which needs every packet before it. Until the last step the target has not been
// touched, so a failure on the way leaves whatever was there.
void TMovieMuxer::Finish()
{
    State& s = *s_;
    if (s.vp9) {
        if (const int e = avcodec_send_frame(s.vp9.get(), nullptr); e < 0)
            Fail(QStringLiteral("Encoding the VP9 video failed"), Av(e));
        s.DrainVp9();
    } else {
        std::vector<avifile::VideoEncoder::Packet> packets;
        std::string why;
        if (!s.encoder->Finish(packets, why))
            throw Exception(QString::fromStdString(why));
        s.WriteVideo(packets);
    }
    // The time is ignored when all of the sound is asked for. This returns once the encoder is
    // done and the queue is empty, so the join after it is short.
    s.PassSound(0, AVRational{1, 1}, true);
    s.JoinSound(false);
    avifile::ClearFailure();
    // The trailer also moves the index for faststart, so it can still do a good deal of reading
    // and writing. The I/O flag is tested too, as a failed write may not show in the result.
    if (const int r = av_write_trailer(s.format); r < 0 || s.ioFailed)
        Fail(QStringLiteral("Writing the %1 movie failed").arg(s.Kind()), s.Cause(r < 0 ? r : AVERROR(EIO)));
    // The last bytes may still sit in the I/O buffer. Flushing reports nothing itself, hence the
    // second look at the flag and the context's error.
    avio_flush(s.io);
    if (s.ioFailed || s.io->error < 0)
        Fail(QStringLiteral("Writing the %1 movie failed").arg(s.Kind()), s.Cause(AVERROR(EIO)));
    // The muxer lets go of the partial file before it is renamed, since its callbacks write
    // through the same file object.
    s.Close();
    avifile::ClearFailure();
    const std::string target = QFile::encodeName(s.target).toStdString();
    const bool placed = s.file->PutInPlace(target, s.tempPath);
    // Dropping the file tells the destructor that there is nothing to discard. If the placing
    // failed, the destructor still removes the partial file by the name left in tempPath.
    s.file.reset();
    if (!placed)
        Fail(QStringLiteral("Saving the %1 movie failed").arg(s.Kind()), s.Cause(AVERROR(EIO)));
}
