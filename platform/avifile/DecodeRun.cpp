// The decode run: feeding samples to libavcodec in order and matching the
// pictures it gives to the samples they are shown at; and the read-ahead
// threads that run it ahead of the caller.
#include "DecodeRun.h"

#include "DibLayout.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

namespace avifile {
namespace {

template <class T>
T Check(T p)
{
    if (!p)
        throw std::bad_alloc();
    return p;
}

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
    bool Feed(const SampleTable& chunks, const ReadSample& read)
    {
        if (s.nextChunk >= std::int64_t(chunks.size())) {
            s.draining = true;
            if (avcodec_send_packet(s.ctx.get(), nullptr) < 0)
                s.drained = true;
            return true;
        }
        const std::int64_t i = s.nextChunk++;
        const SampleChunk c = chunks[std::size_t(i)];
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
    bool Reach(const SampleTable& chunks, const ReadSample& read,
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

}  // namespace

bool OpenRun(Run& r, const RunFormat& f)
{
    r.ctx.reset(Check(avcodec_alloc_context3(f.codec)));
    AVCodecContext* c = r.ctx.get();
    c->codec_tag = f.tag;
    c->width = f.width;
    c->height = f.height;
    c->bits_per_coded_sample = f.bitCount;
    // A frame the decoder makes may be no larger than a frame we may give.
    c->max_pixels = kMaxDibPixelBytes / 4;
    // Slice threads only: frame threads would hold pictures back in a way
    // that hides which sample the decoder skipped.
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = libav::CodecThreads();
    if (f.extradataSize > 0) {
        c->extradata = static_cast<std::uint8_t*>(
            Check(av_mallocz(f.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE)));
        std::memcpy(c->extradata, f.extradata, f.extradataSize);
        c->extradata_size = int(f.extradataSize);
    }
    r.palette = f.palette;
    if (avcodec_open2(c, f.codec, nullptr) < 0)
        return false;
    r.packet.reset(Check(av_packet_alloc()));
    r.received.reset(Check(av_frame_alloc()));
    r.last.reset(Check(av_frame_alloc()));
    r.held.reset(Check(av_frame_alloc()));
    return true;
}

AVCodecID RiffVideoCodec(DWORD compression, DWORD handler)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tables, compression);
    if (id == AV_CODEC_ID_NONE && handler != 0)
        id = av_codec_get_id(tables, handler);
    return id;
}

void MarkKeyFrames(StreamData& stream)
{
    const SampleTable& chunks = stream.chunks;
    if (stream.info.fccType != streamtypeVIDEO || stream.format.size() < sizeof(BITMAPINFOHEADER) ||
        chunks.empty())
        return;
    BITMAPINFOHEADER h;
    std::memcpy(&h, stream.format.data(), sizeof h);
    const AVCodecID id = RiffVideoCodec(h.biCompression, stream.info.fccHandler);
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (id == AV_CODEC_ID_NONE || (d && (d->props & AV_CODEC_PROP_INTRA_ONLY)))
        return;

    // Until a parser says otherwise, the first picture is the only key frame.
    std::vector<bool> keys(chunks.size(), false);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].size > 0) {
            keys[i] = true;
            break;
        }
    ParserPtr parser(av_parser_init(id));
    if (parser && stream.file) {
        // Each sample is one whole picture; the parser reads the stream's
        // headers from the format's extradata (avcC, hvcC) and from the samples.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        CodecContextPtr ctx(Check(avcodec_alloc_context3(nullptr)));
        ctx->codec_type = AVMEDIA_TYPE_VIDEO;
        ctx->codec_id = id;
        ctx->codec_tag = h.biCompression;
        ctx->width = h.biWidth;
        ctx->height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
        const std::size_t extra = stream.format.size() - sizeof h;
        if (extra > 0) {
            ctx->extradata = static_cast<std::uint8_t*>(Check(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE)));
            std::memcpy(ctx->extradata, stream.format.data() + sizeof h, extra);
            ctx->extradata_size = int(extra);
        }
        std::vector<std::uint8_t> buf;
        std::size_t index = 0;
        for (const SampleChunk& c : chunks) {
            const std::size_t i = index++;
            if (c.size == 0)
                continue;
            if (c.size > std::uint32_t(std::numeric_limits<int>::max()) - AV_INPUT_BUFFER_PADDING_SIZE)
                break;
            buf.assign(std::size_t(c.size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            // A sample that cannot be read is left to the decoder, which fails
            // on it all the same; no later sample is trusted as a start.
            if (!stream.file->ReadAt(c.offset, buf.data(), c.size))
                break;
            std::uint8_t* picture = nullptr;
            int pictureSize = 0;
            av_parser_parse2(parser.get(), ctx.get(), &picture, &pictureSize, buf.data(), int(c.size),
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            // As libavformat reads it: the parser's key-frame flag where it
            // sets one, else an intra-coded picture.
            if (parser->key_frame == 1 || (parser->key_frame == -1 && parser->pict_type == AV_PICTURE_TYPE_I))
                keys[i] = true;
        }
    }
    // The table is made afresh: it stores runs of one kind.
    SampleTable marked;
    std::size_t index = 0;
    for (const SampleChunk& c : chunks)
        marked.push_back(c.offset, c.size, keys[index++] ? AVIIF_KEYFRAME : 0);
    stream.chunks = std::move(marked);
}

std::int64_t KeyAtOrBefore(const SampleTable& chunks, std::int64_t index)
{
    for (std::int64_t i = index; i > 0; --i)
        if (chunks[std::size_t(i)].flags & AVIIF_KEYFRAME)
            return i;
    return 0;
}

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

bool Decode(Run& s, const CodecSamples& samples, std::int64_t index)
{
    const SampleTable& chunks = *samples.chunks;
    const ReadSample& read = samples.read;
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

ReadAhead::ReadAhead(Run* runs, int runCount, const CodecSamples& samples)
    : runs_(runs), runCount_(runCount), samples_(samples)
{
}

ReadAhead::~ReadAhead()
{
    if (threads_.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

// A decoding thread, over its run: takes the next frame after those the
// caller has, in order, while fewer than kAhead are taken and not given.
void ReadAhead::Loop(Run& run)
{
    const std::int64_t count = std::int64_t(samples_.chunks->size());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] {
            return quit_ || (on_ && queue_.size() < kAhead && nextAhead_ < count);
        });
        if (quit_)
            return;
        try {
            queue_.emplace_back();
        } catch (const std::bad_alloc&) {
            // No room to note the frame: the caller decodes it itself.
            on_ = false;
            arrived_.notify_all();
            continue;
        }
        const std::int64_t index = nextAhead_++;
        ++working_;
        lock.unlock();
        FramePtr picture;
        bool gaveUp = false;
        try {
            if (Decode(run, samples_, index)) {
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
        --working_;
        if (gaveUp) {
            on_ = false;
        } else if (on_) {
            // The queue is as it was when the frame was taken, less the
            // frames the caller has had since.
            AheadFrame& f = queue_[std::size_t(index - nextGiven_)];
            f.done = true;
            f.picture = std::move(picture);
        }
        arrived_.notify_all();
    }
}

bool ReadAhead::Start(std::int64_t from)
{
    while (int(threads_.size()) < runCount_) {
        try {
            Run& run = runs_[threads_.size()];
            threads_.emplace_back(&ReadAhead::Loop, this, std::ref(run));
        } catch (const std::system_error&) {
            if (threads_.empty())
                return false;
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        on_ = true;
        nextAhead_ = nextGiven_ = from;
    }
    wake_.notify_all();
    return true;
}

bool ReadAhead::Take(std::int64_t index, FramePtr& picture)
{
    std::unique_lock lock(mutex_);
    if (on_ && index == nextGiven_) {
        // The next frame in order: a thread has it or is at it.
        arrived_.wait(lock, [&] { return (!queue_.empty() && queue_.front().done) || !on_; });
        if (on_) {
            picture = std::move(queue_.front().picture);
            queue_.pop_front();
            ++nextGiven_;
            wake_.notify_all();
            return true;
        }
    }
    // Any other frame: the threads stop, and the runs are the caller's once
    // the frames they are at are done.
    on_ = false;
    arrived_.wait(lock, [&] { return working_ == 0; });
    queue_.clear();
    return false;
}

}  // namespace avifile
