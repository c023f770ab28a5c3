// Compressed video through libavcodec: codec lookup by fourcc, the decode
// run that maps the decoder's pictures onto the stream's samples, the
// decoder's threads that run it ahead of a caller going through the movie
// in order, and the conversion into a bottom-up DIB with libswscale (on the
// caller's thread, while the threads decode the next frames).
#include "CodecDecoder.h"

#include "DibLayout.h"
#include "LibavHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace avifile {
namespace {


// Decoders report damaged data on stderr; a damaged movie is reported
// through the getter's result instead.
void QuietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

AVCodecID CodecIdFor(DWORD compression, DWORD handler)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tables, compression);
    if (id == AV_CODEC_ID_NONE && handler != 0)
        id = av_codec_get_id(tables, handler);
    return id;
}

template <class T>
T Check(T p)
{
    if (!p)
        throw std::bad_alloc();
    return p;
}

// One sample's place in the decode run, from the time it is fed until the
// picture shown at its time is known.
struct Pending {
    enum Kind { Picture, Repeat, Failed };
    std::int64_t position;
    Kind kind;
};

// A frame a thread decodes ahead of the caller: once done, its picture,
// or null when the frame could not be decoded.
struct AheadFrame {
    bool done = false;
    FramePtr picture;
};

// How many frames the decoder's threads decode ahead of the caller.
constexpr std::size_t kAhead = 2;

// A decode run over a codec context of its own: samples fed from runStart
// on, in order.
struct Run {
    CodecContextPtr ctx;
    PacketPtr packet;
    FramePtr received;
    FramePtr last;  // the picture shown at `resolved` (or before it, when that one failed)
    FramePtr held;  // a picture for a sample after the one asked for
    bool haveHeld = false;
    bool haveLast = false;
    bool resolvedOk = false;  // whether `resolved` has a picture
    std::vector<std::uint8_t> palette;  // AVPALETTE_SIZE bytes, empty when none

    std::int64_t runStart = -1;      // -1: no run (the decoder needs a flush)
    std::int64_t nextChunk = 0;      // next sample to feed
    std::int64_t resolved = -1;      // last position whose picture is known
    std::int64_t unreliableEnd = 0;  // positions below this may show the wrong picture
    std::deque<Pending> pending;     // fed, not yet resolved, in position order
    int pictures = 0;                // pictures the decoder gave in this run
    bool judged = true;              // the last fed sample's fate is settled
    bool draining = false;           // every sample fed, the decoder told to finish
    bool drained = false;            // the decoder has given its last picture
};

}  // namespace

bool OwnDecoderReads(DWORD c)
{
    return c == BI_RGB || c == BI_RLE8 || c == BI_RLE4 || c == BI_BITFIELDS || c == kFourccDIB;
}

const char* CodecLongName(DWORD compression, DWORD handler, bool* hasDecoder)
{
    const AVCodecID id = CodecIdFor(compression, handler);
    if (hasDecoder)
        *hasDecoder = id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
    if (id == AV_CODEC_ID_NONE)
        return nullptr;
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && d->long_name ? d->long_name : nullptr;
}

struct CodecDecoder::State {
    int width = 0;
    int height = 0;
    int bits = 24;
    FramePtr shown;  // the picture being converted for the caller

    // The conversion and what it was made for.
    SwsPtr sws;
    int swsWidth = 0, swsHeight = 0, swsFormat = -1, swsSpace = -1, swsRange = -1;
    std::vector<std::uint8_t> scratch;  // the converted picture, top-down

    // runs[0] is the caller's, and the first decoding thread's; runs[1]
    // exists for codecs whose every picture stands alone (every sample a
    // key frame), where a second thread decodes every other frame.
    Run runs[2];
    int decoders = 1;

    CodecDecoder::Samples samples;
    std::int64_t asked = -2;  // the frame the caller asked for last

    // Frames decoded ahead on `threads` (AheadLoop), one a decoder. While
    // `on` or any is `working` the runs are the threads'; the caller
    // touches them only after stopping the threads. The fields below are
    // guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable wake;     // to the threads: room in the queue, or quit
    std::condition_variable arrived;  // to the caller: a frame done, or a thread idle
    std::deque<AheadFrame> queue;     // frames nextGiven, nextGiven + 1, ... taken by a thread
    std::int64_t nextAhead = 0;       // the next frame a thread takes
    std::int64_t nextGiven = 0;       // the next frame the caller takes
    bool on = false;                  // the threads decode ahead
    int working = 0;                  // threads decoding a frame
    bool quit = false;
    std::vector<std::thread> threads;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The threads end before anything they use goes.
    ~State()
    {
        if (threads.empty())
            return;
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_all();
        for (std::thread& t : threads)
            t.join();
    }
};

CodecDecoder::CodecDecoder(std::unique_ptr<State> s) : s_(std::move(s)) {}
CodecDecoder::~CodecDecoder() = default;

std::unique_ptr<CodecDecoder> CodecDecoder::Open(const std::uint8_t* format, std::size_t formatSize,
                                                 DWORD fccHandler, int bits, Samples samples)
{
    QuietLibraries();
    if (!format || formatSize < sizeof(BITMAPINFOHEADER) || (bits != 24 && bits != 32) ||
        !samples.chunks || !samples.read)
        return nullptr;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format, sizeof h);
    if (OwnDecoderReads(h.biCompression) || h.biHeight == std::int32_t(0x80000000))
        return nullptr;
    const std::int64_t width = h.biWidth;
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    if (DibImageBytes(width, height, bits) == 0)
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(CodecIdFor(h.biCompression, fccHandler));
    if (!codec)
        return nullptr;

    auto s = std::make_unique<State>();
    s->width = int(width);
    s->height = int(height);
    s->bits = bits;
    s->samples = std::move(samples);
    const std::size_t extra = formatSize - sizeof h;
    if (extra > (1u << 20))
        return nullptr;
    // Codecs of 8 bits or fewer take their colours from the format's table.
    std::vector<std::uint8_t> palette;
    if (h.biBitCount > 0 && h.biBitCount <= 8 && h.biSize >= sizeof h && h.biSize <= formatSize) {
        const std::size_t full = std::size_t(1) << h.biBitCount;
        const std::size_t used = h.biClrUsed == 0 || h.biClrUsed > full ? full : h.biClrUsed;
        const std::size_t have = std::min(used, (formatSize - h.biSize) / 4);
        if (have > 0) {
            palette.assign(AVPALETTE_SIZE, 0);
            for (std::size_t i = 0; i < have; ++i) {
                const std::uint8_t* q = format + h.biSize + 4 * i;
                const std::uint32_t argb = 0xFF000000u | std::uint32_t(q[2]) << 16 |
                                           std::uint32_t(q[1]) << 8 | q[0];
                std::memcpy(palette.data() + 4 * i, &argb, 4);
            }
        }
    }
    const auto openRun = [&](Run& r) {
        r.ctx.reset(Check(avcodec_alloc_context3(codec)));
        AVCodecContext* c = r.ctx.get();
        c->codec_tag = h.biCompression;
        c->width = s->width;
        c->height = s->height;
        c->bits_per_coded_sample = h.biBitCount;
        // A frame the decoder makes may be no larger than a frame we may give.
        c->max_pixels = kMaxDibPixelBytes / 4;
        // Slice threads only: frame threads would hold pictures back in a way
        // that hides which sample the decoder skipped.
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = 0;
        if (extra > 0) {
            c->extradata = static_cast<std::uint8_t*>(
                Check(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE)));
            std::memcpy(c->extradata, format + sizeof h, extra);
            c->extradata_size = int(extra);
        }
        r.palette = palette;
        if (avcodec_open2(c, codec, nullptr) < 0)
            return false;
        r.packet.reset(Check(av_packet_alloc()));
        r.received.reset(Check(av_frame_alloc()));
        r.last.reset(Check(av_frame_alloc()));
        r.held.reset(Check(av_frame_alloc()));
        return true;
    };
    if (!openRun(s->runs[0]))
        return nullptr;
    s->shown.reset(Check(av_frame_alloc()));
    // Pictures that each stand alone (Motion JPEG, DV) can be decoded two
    // at a time, on two codec contexts, when every sample is a key frame
    // (or empty); read-ahead needs a table that does not change.
    const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
    bool standAlone = s->samples.fixed && d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
    for (const SampleChunk& c : *s->samples.chunks) {
        if (!standAlone)
            break;
        standAlone = c.size == 0 || (c.flags & AVIIF_KEYFRAME);
    }
    if (standAlone && openRun(s->runs[1]))
        s->decoders = 2;
    return std::unique_ptr<CodecDecoder>(new CodecDecoder(std::move(s)));
}

namespace {

// The key frame at or before index; 0 when none is marked.
std::int64_t KeyAtOrBefore(const std::vector<SampleChunk>& chunks, std::int64_t index)
{
    for (std::int64_t i = index; i > 0; --i)
        if (chunks[std::size_t(i)].flags & AVIIF_KEYFRAME)
            return i;
    return 0;
}

// Ends whatever run the decoder was in and starts one at `key`.
void Restart(Run& s, std::int64_t key);

// The steps of a decode run. Pictures come out of the decoder in the order
// they are shown; each resolves the oldest sample still waiting for one.
struct RunSteps {
    Run& s;

    void ResolveWith(std::int64_t position, bool ok)
    {
        s.resolved = position;
        s.resolvedOk = ok;
    }

    // Samples at the front that wait for no picture of their own (repeats
    // and failures) are settled at once, up to `limit`.
    void SettleFront(std::int64_t limit)
    {
        while (!s.pending.empty() && s.pending.front().kind != Pending::Picture &&
               s.pending.front().position <= limit) {
            const Pending p = s.pending.front();
            s.pending.pop_front();
            ResolveWith(p.position, p.kind == Pending::Repeat && s.haveLast);
        }
    }

    // A sample given up on: it shows the picture before it. One given up on
    // before the run's first picture may lie before the key frame in showing
    // order, a picture this run cannot know.
    void GiveUp(Pending& p)
    {
        p.kind = Pending::Repeat;
        if (s.pictures == 0 && s.ctx->has_b_frames > 0)
            s.unreliableEnd = std::max(s.unreliableEnd, p.position + 1);
    }

    // A picture from the decoder, on the way to position n; one that belongs
    // to a sample after n is held back for the next call.
    void TakePicture(AVFrame* f, std::int64_t n)
    {
        ++s.pictures;
        // Without reordering the pictures come in sample order, so a picture
        // tagged with a later sample shows that the samples between gave none.
        if (s.ctx->has_b_frames == 0 && f->pts != AV_NOPTS_VALUE) {
            for (Pending& p : s.pending)
                if (p.kind == Pending::Picture && p.position < f->pts)
                    GiveUp(p);
        }
        SettleFront(n);
        if (!s.pending.empty() && s.pending.front().kind != Pending::Picture) {
            // Samples up to n are settled and the picture is for a later one.
            av_frame_unref(s.held.get());
            av_frame_move_ref(s.held.get(), f);
            s.haveHeld = true;
            return;
        }
        if (s.pending.empty()) {
            av_frame_unref(f);  // a picture no sample waits for
            return;
        }
        const Pending p = s.pending.front();
        s.pending.pop_front();
        av_frame_unref(s.last.get());
        av_frame_move_ref(s.last.get(), f);
        s.haveLast = true;
        ResolveWith(p.position, true);
    }

    // The last sample fed has given no picture although the decoder holds
    // no more than its reordering delay: the decoder skipped it.
    void JudgeLastFed()
    {
        if (s.judged)
            return;
        s.judged = true;
        std::size_t waiting = 0;
        for (const Pending& p : s.pending)
            waiting += p.kind == Pending::Picture;
        if (waiting > std::size_t(std::max(s.ctx->has_b_frames, 0))) {
            for (auto it = s.pending.rbegin(); it != s.pending.rend(); ++it)
                if (it->kind == Pending::Picture) {
                    GiveUp(*it);
                    break;
                }
        }
    }

    // Feeds the next sample (or, past the last, the end of the stream).
    // False when a sample cannot be read.
    bool Feed(const std::vector<SampleChunk>& chunks, const CodecDecoder::ReadSample& read)
    {
        if (s.nextChunk >= std::int64_t(chunks.size())) {
            s.draining = true;
            if (avcodec_send_packet(s.ctx.get(), nullptr) < 0)
                s.drained = true;
            return true;
        }
        const std::int64_t i = s.nextChunk++;
        const SampleChunk& c = chunks[std::size_t(i)];
        if (c.size == 0) {
            // An empty sample repeats the picture before it.
            s.pending.push_back({i, Pending::Repeat});
            return true;
        }
        AVPacket* pkt = s.packet.get();
        av_packet_unref(pkt);
        if (c.size > std::uint32_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
            av_new_packet(pkt, int(c.size)) < 0)
            throw std::bad_alloc();
        if (!read(std::size_t(i), pkt->data))
            return false;
        pkt->pts = pkt->dts = i;
        if (c.flags & AVIIF_KEYFRAME)
            pkt->flags |= AV_PKT_FLAG_KEY;
        if (!s.palette.empty() && i == s.runStart) {
            std::uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
            if (!side)
                throw std::bad_alloc();
            std::memcpy(side, s.palette.data(), AVPALETTE_SIZE);
        }
        const int r = avcodec_send_packet(s.ctx.get(), pkt);
        av_packet_unref(pkt);
        if (r < 0) {
            // The decoder refused the sample: its time has no picture.
            s.pending.push_back({i, Pending::Failed});
            return true;
        }
        s.pending.push_back({i, Pending::Picture});
        s.judged = false;
        return true;
    }

    // Decodes until position n is resolved. False when a sample cannot be
    // read or the decoder ends without reaching n.
    bool Reach(const std::vector<SampleChunk>& chunks, const CodecDecoder::ReadSample& read,
               std::int64_t n)
    {
        while (s.resolved < n) {
            SettleFront(n);
            if (s.resolved >= n)
                break;
            if (s.haveHeld) {
                s.haveHeld = false;
                --s.pictures;  // counted when it came
                TakePicture(s.held.get(), n);
                continue;
            }
            if (s.drained) {
                // Whatever still waits got no picture: it repeats the one before.
                for (Pending& p : s.pending)
                    if (p.kind == Pending::Picture)
                        GiveUp(p);
                if (s.pending.empty())
                    return false;
                continue;
            }
            const int r = avcodec_receive_frame(s.ctx.get(), s.received.get());
            if (r == 0) {
                TakePicture(s.received.get(), n);
            } else if (r == AVERROR(EAGAIN)) {
                JudgeLastFed();
                if (s.draining) {
                    s.drained = true;  // cannot happen once draining; end the run
                } else if (!Feed(chunks, read)) {
                    return false;
                }
            } else if (r == AVERROR_EOF) {
                JudgeLastFed();
                s.drained = true;
            } else {
                // A decoding error: the oldest sample waiting gets no picture.
                bool marked = false;
                for (Pending& p : s.pending)
                    if (p.kind == Pending::Picture) {
                        p.kind = Pending::Failed;
                        if (p.position == s.nextChunk - 1)
                            s.judged = true;
                        marked = true;
                        break;
                    }
                if (!marked) {
                    if (s.draining)
                        s.drained = true;
                    else if (!Feed(chunks, read))
                        return false;
                }
            }
        }
        return true;
    }
};

void Restart(Run& s, std::int64_t key)
{
    avcodec_flush_buffers(s.ctx.get());
    s.runStart = key;
    s.nextChunk = key;
    s.resolved = key - 1;
    s.resolvedOk = false;
    s.unreliableEnd = 0;
    s.pending.clear();
    s.pictures = 0;
    s.judged = true;
    s.draining = false;
    s.drained = false;
    av_frame_unref(s.last.get());
    s.haveLast = false;
    av_frame_unref(s.held.get());
    s.haveHeld = false;
}

// Converts the picture into a bottom-up DIB at the stream's size, with the
// conversion settings ffmpeg's own scale filter uses, so that the pixels
// are ffmpeg's to the bit.
bool Convert(CodecDecoder::State& s, const AVFrame* f, std::vector<std::uint8_t>& out)
{
    if (f->width <= 0 || f->height <= 0 || f->format < 0)
        return false;
    if (!s.sws || s.swsWidth != f->width || s.swsHeight != f->height || s.swsFormat != f->format ||
        s.swsSpace != f->colorspace || s.swsRange != f->color_range) {
        s.sws.reset(sws_getContext(f->width, f->height, AVPixelFormat(f->format), s.width, s.height,
                                   s.bits == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr));
        if (!s.sws)
            return false;
        int* inverse = nullptr;
        int* table = nullptr;
        int srcFull = 0, dstFull = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(s.sws.get(), &inverse, &srcFull, &table, &dstFull, &brightness,
                                     &contrast, &saturation) >= 0) {
            const int* coefficients = sws_getCoefficients(f->colorspace);
            if (f->color_range != AVCOL_RANGE_UNSPECIFIED)
                srcFull = f->color_range == AVCOL_RANGE_JPEG;
            sws_setColorspaceDetails(s.sws.get(), coefficients, srcFull, coefficients, dstFull,
                                     brightness, contrast, saturation);
        }
        s.swsWidth = f->width;
        s.swsHeight = f->height;
        s.swsFormat = f->format;
        s.swsSpace = f->colorspace;
        s.swsRange = f->color_range;
    }
    // swscale may write whole groups of pixels past a row's end, so it
    // writes into a scratch image with room to spare; the rows are then
    // copied bottom-up into the DIB.
    const int pixelBytes = s.bits / 8;
    const std::size_t scratchStride = (std::size_t(s.width) * std::size_t(pixelBytes) + 63) / 64 * 64;
    s.scratch.resize(scratchStride * std::size_t(s.height) + 64);
    std::uint8_t* dst[4] = {s.scratch.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(scratchStride), 0, 0, 0};
    if (sws_scale(s.sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) != s.height)
        return false;

    const std::size_t stride = std::size_t(DibStride(s.width, s.bits));
    const std::size_t image = std::size_t(DibImageBytes(s.width, s.height, s.bits));
    out.resize(sizeof(BITMAPINFOHEADER) + image);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(s.bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(image);
    std::memcpy(out.data(), &h, sizeof h);
    std::uint8_t* bits = out.data() + sizeof h;
    const std::size_t used = std::size_t(s.width) * std::size_t(pixelBytes);
    for (int y = 0; y < s.height; ++y) {
        std::uint8_t* row = bits + std::size_t(s.height - 1 - y) * stride;
        std::memcpy(row, s.scratch.data() + std::size_t(y) * scratchStride, used);
        std::memset(row + used, 0, stride - used);
        if (s.bits == 32)
            for (int x = 0; x < s.width; ++x)
                row[4 * x + 3] = 0;
    }
    return true;
}

// Decodes up to frame `index`, going on with the run where it can; true
// when `s.last` then holds the frame's picture. On failure the run is
// given up (and so on an exception, which goes on to the caller).
bool Decode(Run& s, const CodecDecoder::Samples& samples, std::int64_t index)
{
    const std::vector<SampleChunk>& chunks = *samples.chunks;
    const CodecDecoder::ReadSample& read = samples.read;
    try {
        // Go on with the run when it has not passed the frame and no key
        // frame lies between the samples it has fed and the frame.
        bool goOn = s.runStart >= 0 && index >= s.resolved;
        for (std::int64_t i = index; goOn && i > s.nextChunk; --i)
            goOn = !(chunks[std::size_t(i)].flags & AVIIF_KEYFRAME);
        if (!goOn)
            Restart(s, KeyAtOrBefore(chunks, index));
        RunSteps run{s};
        for (;;) {
            if (!run.Reach(chunks, read, index)) {
                s.runStart = -1;
                return false;
            }
            // Pictures shown before the key frame the run began at need the
            // run before: start again one key frame earlier.
            if (index < s.unreliableEnd && s.runStart > 0) {
                Restart(s, KeyAtOrBefore(chunks, s.runStart - 1));
                continue;
            }
            break;
        }
        return s.resolved == index && s.resolvedOk && s.haveLast;
    } catch (...) {
        s.runStart = -1;
        throw;
    }
}

// A decoding thread, over its run: takes the next frame after those the
// caller has, in order, while fewer than kAhead are taken and not given.
void AheadLoop(CodecDecoder::State& s, Run& run)
{
    const std::int64_t count = std::int64_t(s.samples.chunks->size());
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] {
            return s.quit || (s.on && s.queue.size() < kAhead && s.nextAhead < count);
        });
        if (s.quit)
            return;
        try {
            s.queue.emplace_back();
        } catch (const std::bad_alloc&) {
            // No room to note the frame: the caller decodes it itself.
            s.on = false;
            s.arrived.notify_all();
            continue;
        }
        const std::int64_t index = s.nextAhead++;
        ++s.working;
        lock.unlock();
        FramePtr picture;
        bool gaveUp = false;
        try {
            if (Decode(run, s.samples, index)) {
                picture.reset(Check(av_frame_alloc()));
                if (av_frame_ref(picture.get(), run.last.get()) < 0)
                    throw std::bad_alloc();
            }
        } catch (...) {
            // Out of memory: the caller decodes the frame itself and meets it there.
            picture.reset();
            gaveUp = true;
        }
        lock.lock();
        --s.working;
        if (gaveUp) {
            s.on = false;
        } else if (s.on) {
            // The queue is as it was when the frame was taken, less the
            // frames the caller has had since.
            AheadFrame& f = s.queue[std::size_t(index - s.nextGiven)];
            f.done = true;
            f.picture = std::move(picture);
        }
        s.arrived.notify_all();
    }
}

// Starts decoding ahead from frame `from`; false when no thread can be had.
bool StartAhead(CodecDecoder::State& s, std::int64_t from)
{
    while (int(s.threads.size()) < s.decoders) {
        try {
            Run& run = s.runs[s.threads.size()];
            s.threads.emplace_back(AheadLoop, std::ref(s), std::ref(run));
        } catch (const std::system_error&) {
            if (s.threads.empty())
                return false;
            break;
        }
    }
    {
        std::lock_guard lock(s.mutex);
        s.on = true;
        s.nextAhead = s.nextGiven = from;
    }
    s.wake.notify_all();
    return true;
}

}  // namespace

bool CodecDecoder::Frame(std::int64_t index, std::vector<std::uint8_t>& out)
{
    State& s = *s_;
    const std::int64_t count = std::int64_t(s.samples.chunks->size());
    const bool inOrder = index == s.asked + 1;
    s.asked = index;
    if (index < 0 || index >= count) {
        out.clear();
        return false;
    }
    bool ok = false;
    try {
        bool decoded = false, taken = false;
        {
            std::unique_lock lock(s.mutex);
            if (s.on && index == s.nextGiven) {
                // The next frame in order: a thread has it or is at it.
                s.arrived.wait(lock, [&] { return (!s.queue.empty() && s.queue.front().done) || !s.on; });
                if (s.on) {
                    AheadFrame f = std::move(s.queue.front());
                    s.queue.pop_front();
                    ++s.nextGiven;
                    taken = true;
                    decoded = f.picture != nullptr;
                    if (decoded) {
                        av_frame_unref(s.shown.get());
                        av_frame_move_ref(s.shown.get(), f.picture.get());
                    }
                    s.wake.notify_all();
                }
            }
            if (!taken) {
                // Any other frame: the threads stop, and the runs are ours
                // once the frames they are at are done.
                s.on = false;
                s.arrived.wait(lock, [&] { return s.working == 0; });
                s.queue.clear();
            }
        }
        if (!taken) {
            Run& run = s.runs[0];
            decoded = Decode(run, s.samples, index);
            if (decoded) {
                av_frame_unref(s.shown.get());
                if (av_frame_ref(s.shown.get(), run.last.get()) < 0)
                    throw std::bad_alloc();
                // Going through the movie in order: the frames after this
                // one are decoded on the decoder's threads while this one
                // is converted here and used.
                if (inOrder && s.samples.fixed && index + 1 < count)
                    StartAhead(s, index + 1);
            }
        }
        ok = decoded && Convert(s, s.shown.get(), out);
    } catch (...) {
        out.clear();
        throw;
    }
    if (!ok)
        out.clear();
    return ok;
}

}  // namespace avifile
