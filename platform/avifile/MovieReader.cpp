// Movies through libavformat and libavcodec (MovieReader.h): opening and
// indexing, the video frame getter, and the audio decoded to PCM.
#include "MovieReader.h"

#include "DibLayout.h"
#include "FrameScaler.h"
#include "SoundFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace avifile {

namespace {

// The containers read here: movie formats only, none that follows
// references to other files or to the network (HLS, DASH, concat).
constexpr const char* kMovieDemuxers = "mov,matroska,webm,mpegts,flv,ogg,mpeg,asf,mxf,nut,ivf,dv";
// The most frames a movie may have (a day at 120 frames a second), and the
// memory its index may take.
constexpr std::int64_t kMaxMovieFrames = std::int64_t(24) * 3600 * 120;
constexpr std::uint64_t kIndexBudget = std::uint64_t(kMaxMovieFrames) * FrameIndex::kBytesPerPacket;
constexpr int kMaxMovieChannels = 8;

bool Whitelisted(const AVInputFormat* f)
{
    return f && av_match_list(f->name, kMovieDemuxers, ',') > 0;
}

// Opens the container at path. REGDB_E_CLASSNOTREG when libavformat does
// not take it for a movie it may read; AVIERR_BADFORMAT (reason in
// `reason`) when it does but the file cannot be read.
HRESULT OpenContainer(const std::string& path, FormatPtr& out, std::string& reason)
{
    libav::RouteLog();
    const std::string url = "file:" + path;  // a colon in the name names no protocol
    const AVInputFormat* probed = nullptr;
    {
        AVIOContext* pb = nullptr;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        const int opened = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, nullptr, &opts);
        av_dict_free(&opts);
        if (opened < 0)
            return AVIERR_FILEOPEN;
        // No name: the content alone says what the file is.
        const int score = av_probe_input_buffer2(pb, &probed, nullptr, nullptr, 0, 0);
        avio_closep(&pb);
        if (score < 0 || !Whitelisted(probed))
            return REGDB_E_CLASSNOTREG;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return AVIERR_MEMORY;
    raw->protocol_whitelist = av_strdup("file");
    raw->format_whitelist = av_strdup(kMovieDemuxers);
    if (!raw->protocol_whitelist || !raw->format_whitelist) {
        avformat_free_context(raw);
        return AVIERR_MEMORY;
    }
    if (const int err = avformat_open_input(&raw, url.c_str(), probed, nullptr); err < 0) {
        // raw is freed on failure
        reason = std::string("a ") + (probed->long_name ? probed->long_name : probed->name) +
                 " file that cannot be read (" + libav::ErrorText(err) + "; cut short or damaged?)";
        return err == AVERROR(ENOMEM) ? AVIERR_MEMORY : AVIERR_BADFORMAT;
    }
    out.reset(raw);
    if (const int err = avformat_find_stream_info(out.get(), nullptr); err < 0) {
        reason = "its streams cannot be read (" + libav::ErrorText(err) + ")";
        return AVIERR_BADFORMAT;
    }
    return S_OK;
}

// Opens the container at path to read one of its streams, the others
// passed over by the demuxer. As OpenContainer, and AVIERR_FILEREAD when
// the movie has no such stream.
HRESULT OpenForStream(const std::string& path, int stream, FormatPtr& out)
{
    std::string reason;
    out.reset();
    if (HRESULT hr = OpenContainer(path, out, reason); hr != S_OK)
        return hr;
    if (stream >= int(out->nb_streams))
        return AVIERR_FILEREAD;
    for (unsigned i = 0; i < out->nb_streams; ++i)
        out->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return S_OK;
}

// The stream of this type that the movie's reader shows: the first with a
// decoder (for video, not a cover picture).
int PickStream(const AVFormatContext* fmt, AVMediaType type)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type != type || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (avcodec_find_decoder(st->codecpar->codec_id))
            return int(i);
    }
    return -1;
}

std::string CodecName(AVCodecID id)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d ? (d->long_name ? d->long_name : d->name) : "unknown";
}

std::int64_t ToMs(std::int64_t t, std::int64_t num, std::int64_t den)
{
    if (t == FrameIndex::kNoTime)
        return 0;
    return av_rescale_rnd(t, num * 1000, den, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

LONG ClampToLong(__int128 v)
{
    return LONG(std::clamp<__int128>(v, 0, std::numeric_limits<LONG>::max()));
}

// a - b, held at the ends of the range instead of overflowing (times from
// a damaged file can be anything).
std::int64_t Difference(std::int64_t a, std::int64_t b)
{
    const __int128 d = __int128(a) - b;
    return std::int64_t(std::clamp<__int128>(d, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()));
}

// A rate in 32-bit numbers (AVISTREAMINFO's dwRate / dwScale).
void FitRate(AVRational r, std::uint32_t& num, std::uint32_t& den)
{
    int n = 0, d = 0;
    av_reduce(&n, &d, r.num, r.den, std::numeric_limits<std::int32_t>::max());
    num = n > 0 ? std::uint32_t(n) : 0;
    den = d > 0 ? std::uint32_t(d) : 1;
}

}  // namespace

PixelMap MapForDisplayMatrix(const std::int32_t* m, MovieFacts& facts)
{
    PixelMap p;
    facts.rotation = 0;
    facts.mirrored = false;
    if (!m)
        return p;
    // As FFmpeg's own command line turns the picture: the matrix's rotation
    // to the nearest quarter turn, its mirror from the signs.
    double theta = -std::round(av_display_rotation_get(m));
    if (std::isnan(theta))
        return p;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    auto hflip = [&p] { p.xx = -p.xx; p.xy = -p.xy; p.fromRight = !p.fromRight; };
    auto vflip = [&p] { p.yx = -p.yx; p.yy = -p.yy; p.fromBottom = !p.fromBottom; };
    if (std::fabs(theta - 90) < 1.0) {
        facts.rotation = 90;
        p.swapSides = true;
        p.xx = 0;
        p.yy = 0;
        if (m[3] > 0) {  // transposed: a quarter turn and a mirror
            p.xy = 1;
            p.yx = 1;
            facts.mirrored = true;
        } else {  // clockwise
            p.xy = 1;
            p.yx = -1;
            p.fromBottom = true;
        }
    } else if (std::fabs(theta - 180) < 1.0) {
        facts.rotation = 180;
        if (m[0] < 0)
            hflip();
        if (m[4] < 0)
            vflip();
        facts.mirrored = (m[0] < 0) != (m[4] < 0);
        if (facts.mirrored)
            facts.rotation = m[4] < 0 ? 180 : 0;
    } else if (std::fabs(theta - 270) < 1.0) {
        facts.rotation = 270;
        p.swapSides = true;
        p.xx = 0;
        p.yy = 0;
        if (m[3] < 0) {  // turned clockwise and mirrored
            p.xy = -1;
            p.yx = -1;
            p.fromRight = true;
            p.fromBottom = true;
            facts.mirrored = true;
        } else {  // counter-clockwise
            p.xy = -1;
            p.yx = 1;
            p.fromRight = true;
        }
    } else if (std::fabs(theta) < 1.0 && m[4] < 0) {
        vflip();
        facts.rotation = 180;
        facts.mirrored = true;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Audio: decoded in order into a nameless file, read back by sample.

class MovieAudioDecoder {
public:
    HRESULT Open(const MovieStream& s)
    {
        if (HRESULT hr = OpenForStream(s.path, s.streamIndex, fmt_); hr != S_OK)
            return hr == REGDB_E_CLASSNOTREG ? AVIERR_FILEREAD : hr;
        index_ = s.streamIndex;
        const AVCodecParameters* par = fmt_->streams[index_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        ctx_.reset(avcodec_alloc_context3(codec));
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!codec || !ctx_ || !packet_ || !frame_)
            return AVIERR_MEMORY;
        if (avcodec_parameters_to_context(ctx_.get(), par) < 0)
            return AVIERR_FILEREAD;
        ctx_->pkt_timebase = fmt_->streams[index_]->time_base;
        ctx_->thread_count = 1;
        if (avcodec_open2(ctx_.get(), codec, nullptr) < 0)
            return AVIERR_FILEREAD;
        channels_ = s.channels;
        rate_ = s.rate;
        tb_ = fmt_->streams[index_]->time_base;
        if (HRESULT hr = CreateNamelessFile(file_); hr != S_OK)
            return hr;
        // The first two frames' times place sample 0, for the seeks later.
        while (originSample_ == kUnplaced && !ended_)
            if (HRESULT hr = DecodeTo(Pending() + 1); hr != S_OK)
                return hr;
        return S_OK;
    }

    std::int64_t WindowStart() const { return winStart_; }
    // The samples decoded so far, in the file or on their way to it.
    std::int64_t Pending() const { return WindowEnd() + std::int64_t(pcm_.size() / (std::size_t(channels_) * 2)); }
    std::int64_t WindowEnd() const { return winStart_ + decoded_; }

    // Starts the file's window at sample `target`: seeks to a little before
    // it (the codec's preroll, a packet or two) and decodes on from there,
    // the samples before the target left out. False when the stream's
    // times cannot place the samples (the caller then decodes from the
    // start).
    bool Seek(std::int64_t target)
    {
        if (originSample_ == kUnplaced || originSample_ == kNever || tb_.num <= 0 || tb_.den <= 0)
            return false;
        const AVCodecParameters* par = fmt_->streams[index_]->codecpar;
        const std::int64_t preroll = std::max<std::int64_t>({4 * std::int64_t(par->seek_preroll), 2 * std::int64_t(par->frame_size), 4096});
        const std::int64_t ts = av_rescale_q(originSample_ + std::max<std::int64_t>(0, target - preroll),
                                             AVRational{1, rate_}, tb_);
        if (av_seek_frame(fmt_.get(), index_, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        std::shared_ptr<File> fresh;
        if (CreateNamelessFile(fresh) != S_OK)
            return false;
        avcodec_flush_buffers(ctx_.get());
        file_ = std::move(fresh);
        pcm_.clear();
        winStart_ = target;
        decoded_ = 0;
        ended_ = false;
        trimming_ = true;
        return true;
    }

    // Decodes until sample `end` is in the file, or the stream ends.
    HRESULT DecodeTo(std::int64_t end)
    {
        while (Pending() < end && !ended_) {
            const int got = avcodec_receive_frame(ctx_.get(), frame_.get());
            if (got == 0) {
                const HRESULT hr = Append(frame_.get());
                av_frame_unref(frame_.get());
                if (hr != S_OK)
                    return hr;
                continue;
            }
            if (got != AVERROR(EAGAIN)) {
                ended_ = true;
                break;
            }
            SendNextPacket(fmt_.get(), ctx_.get(), packet_.get(), index_);
        }
        return pcm_.empty() ? S_OK : Spill();
    }

    bool ReadBytes(std::uint64_t at, std::uint8_t* dst, std::size_t n) { return file_->ReadAt(at, dst, n); }

private:
    HRESULT Append(const AVFrame* f)
    {
        // Frames of another rate or layout (a stream changing course) are left out.
        if (f->nb_samples <= 0 || f->ch_layout.nb_channels != channels_ || f->sample_rate != rate_)
            return S_OK;
        if (!swr_ || f->format != swrFormat_) {
            SwrContext* raw = nullptr;
            AVChannelLayout layout{};
            if (av_channel_layout_copy(&layout, &f->ch_layout) < 0)
                return AVIERR_MEMORY;
            const int made = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, rate_, &layout,
                                                 AVSampleFormat(f->format), rate_, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (made < 0)
                return AVIERR_MEMORY;
            swr_.reset(raw);
            if (swr_init(swr_.get()) < 0)
                return AVIERR_FILEREAD;
            swrFormat_ = f->format;
        }
        const std::size_t bytes = std::size_t(f->nb_samples) * std::size_t(channels_) * 2;
        const std::size_t old = pcm_.size();
        pcm_.resize(old + bytes);
        std::uint8_t* dst[1] = {pcm_.data() + old};
        const int n = swr_convert(swr_.get(), dst, f->nb_samples, const_cast<const std::uint8_t**>(f->extended_data),
                                  f->nb_samples);
        if (n < 0)
            return AVIERR_FILEREAD;
        const std::size_t block = std::size_t(channels_) * 2;
        pcm_.resize(old + std::size_t(n) * block);
        // Where sample 0 lies in the stream's time, in samples: the second
        // frame's time less the first frame's samples (the first frame's own
        // time may not count the samples the codec skipped at the start).
        if (winStart_ == 0 && originSample_ == kUnplaced) {
            if (f->pts == AV_NOPTS_VALUE) {
                originSample_ = kNever;
            } else if (decoded_ == 0 && old == 0) {
                firstSamples_ = n;
            } else {
                originSample_ = av_rescale_q(f->pts, tb_, AVRational{1, rate_}) - firstSamples_;
            }
        }
        if (trimming_) {
            // After a seek: the frame's place by its time, the samples
            // before the window's start cut, a gap before it silent.
            if (f->pts == AV_NOPTS_VALUE) {
                trimming_ = false;
            } else {
                const std::int64_t at = av_rescale_q(f->pts, tb_, AVRational{1, rate_}) - originSample_;
                const std::int64_t want = WindowEnd() + std::int64_t(old / block);  // this frame's first sample
                if (at + n <= want) {
                    pcm_.resize(old);
                    return S_OK;
                }
                if (at > want) {
                    const std::size_t gap = std::size_t(std::min<std::int64_t>(at - want, rate_)) * block;
                    pcm_.insert(pcm_.begin() + std::ptrdiff_t(old), gap, 0);
                } else {
                    pcm_.erase(pcm_.begin() + std::ptrdiff_t(old),
                               pcm_.begin() + std::ptrdiff_t(old + std::size_t(want - at) * block));
                }
                trimming_ = false;
            }
        }
        return pcm_.size() >= (std::size_t(1) << 20) ? Spill() : S_OK;
    }

    HRESULT Spill()
    {
        if (!file_->Append(pcm_.data(), pcm_.size()))
            return AVIERR_FILEWRITE;
        if (!file_->Flush())
            return AVIERR_FILEWRITE;
        decoded_ += std::int64_t(pcm_.size() / (std::size_t(channels_) * 2));
        pcm_.clear();
        return S_OK;
    }

    FormatPtr fmt_;
    CodecContextPtr ctx_;
    PacketPtr packet_;
    FramePtr frame_;
    SwrPtr swr_;
    int swrFormat_ = -1;
    int index_ = -1;
    int channels_ = 0, rate_ = 0;
    std::shared_ptr<File> file_;
    std::vector<std::uint8_t> pcm_;
    AVRational tb_{0, 1};
    static constexpr std::int64_t kUnplaced = std::numeric_limits<std::int64_t>::min();
    static constexpr std::int64_t kNever = kUnplaced + 1;  // frames without times: no seeks
    std::int64_t originSample_ = kUnplaced;    // sample 0's time, in samples
    std::int64_t firstSamples_ = 0;            // the first frame's samples
    std::int64_t winStart_ = 0;                // the sample at the file's first byte
    std::int64_t decoded_ = 0;                 // samples in the file
    bool ended_ = false;
    bool trimming_ = false;                    // after a seek, until the first sample kept
};

MovieStream::~MovieStream() = default;

LONG MovieStream::SampleToTime(LONG sample) const
{
    if (sample < 0 || !index)
        return -1;
    const std::size_t frames = index->Frames();
    if (std::size_t(sample) < frames)
        return ClampToLong(__int128(ToMs(index->FramePts(std::size_t(sample)), tbNum, tbDen)) - originMs);
    // Past the last frame: its time plus the average frame's length for each.
    const __int128 last = __int128(ToMs(index->FramePts(frames - 1), tbNum, tbDen)) - originMs;
    const __int128 extra = __int128(sample) - __int128(frames) + 1;
    return ClampToLong(last + (facts.rateNum ? extra * 1000 * facts.rateDen / facts.rateNum : extra));
}

LONG MovieStream::TimeToSample(LONG ms) const
{
    if (ms < 0 || !index)
        return -1;
    if (ms >= SampleToTime(LONG(index->Frames())))
        return LONG(index->Frames());
    // The frame shown at the instant ms + 0.5, as SampleToTime rounds.
    const __int128 halves = (__int128(ms) + originMs) * 2 + 1;  // in half milliseconds
    const std::int64_t half = std::int64_t(std::clamp<__int128>(halves, std::numeric_limits<std::int64_t>::min() + 1,
                                                                std::numeric_limits<std::int64_t>::max()));
    const std::int64_t t = av_rescale_rnd(half, tbDen, tbNum * 2000, AV_ROUND_DOWN);
    return LONG(index->FrameAtOrBefore(t));
}

HRESULT MovieStream::Read(LONG start, LONG count, void* buf, LONG size, LONG* bytesRead, LONG* samplesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    if (samplesRead)
        *samplesRead = 0;
    if (video)
        return AVIERR_UNSUPPORTED;  // a video sample is no byte range: the frame getter decodes it
    if (count < AVISTREAMREAD_CONVENIENT || (buf && size < 0))
        return AVIERR_BADPARAM;
    if (count == 0)
        return S_OK;
    const std::int64_t total = lead + samples;
    if (start < 0 || start >= total)
        return AVIERR_NODATA;
    const std::int64_t block = std::int64_t(channels) * 2;
    std::int64_t want = count != AVISTREAMREAD_CONVENIENT ? count : buf ? size / block : rate;
    want = std::min<std::int64_t>(want, total - start);
    if (buf) {
        const std::int64_t fit = size / block;
        if (fit == 0) {
            if (bytesRead)
                *bytesRead = LONG(block);
            return AVIERR_BUFFERTOOSMALL;
        }
        want = std::min(want, fit);
    }
    want = std::max<std::int64_t>(1, std::min<std::int64_t>(want, std::numeric_limits<LONG>::max() / block));
    // The silence before the sound starts, then the decoded samples from `from` on.
    const std::int64_t silent = std::clamp<std::int64_t>(lead - start, 0, want);
    const std::int64_t from = std::max<std::int64_t>(0, std::int64_t(start) - lead);
    const std::int64_t decode = want - silent;
    if (buf)
        std::memset(buf, 0, std::size_t(silent * block));
    if (buf && decode > 0) {
        std::lock_guard lock(audioMutex);
        // Reads in order, or a little ahead, decode on; a read behind the
        // decoded window, or far past it, starts a window of its own. Near
        // the start the sound is decoded from its first packet, exactly as
        // FFmpeg's decode gives it; a window after a seek begins with the
        // codec's preroll decoded before it.
        const std::int64_t jump = std::int64_t(rate) * 5;
        if (audio && (from < audio->WindowStart() || from > audio->WindowEnd() + jump) &&
            (from < jump || !audio->Seek(from)))
            audio.reset();
        if (!audio) {
            auto a = std::make_unique<MovieAudioDecoder>();
            if (HRESULT hr = a->Open(*this); hr != S_OK)
                return hr;
            audio = std::move(a);
            // Without times to seek by, the sound is decoded from the start on.
            if (from > jump)
                audio->Seek(from);
        }
        if (HRESULT hr = audio->DecodeTo(from + decode); hr != S_OK)
            return hr;
        auto* out = static_cast<std::uint8_t*>(buf) + silent * block;
        const std::int64_t have = std::clamp<std::int64_t>(audio->WindowEnd() - from, 0, decode);
        if (have > 0 && !audio->ReadBytes(std::uint64_t(from - audio->WindowStart()) * std::uint64_t(block), out,
                                          std::size_t(have * block)))
            return AVIERR_FILEREAD;
        // Past the end of what the packets decode to: silence.
        std::memset(out + have * block, 0, std::size_t((decode - have) * block));
    }
    if (bytesRead)
        *bytesRead = LONG(want * block);
    if (samplesRead)
        *samplesRead = LONG(want);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Opening.

HRESULT OpenMovie(const std::string& path, std::vector<std::shared_ptr<StreamData>>& streams)
{
    streams.clear();
    std::string reason;
    FormatPtr fmt;
    auto fail = [&](HRESULT hr, const std::string& why) {
        NoteFailure(why, path);
        return hr;
    };
    if (HRESULT hr = OpenContainer(path, fmt, reason); hr != S_OK)
        return reason.empty() ? hr : fail(hr, reason);
    const std::string container = fmt->iformat->long_name ? fmt->iformat->long_name : fmt->iformat->name;
    const int v = PickStream(fmt.get(), AVMEDIA_TYPE_VIDEO);
    const int a = PickStream(fmt.get(), AVMEDIA_TYPE_AUDIO);
    if (v < 0 && a < 0)
        return fail(AVIERR_BADFORMAT, "a " + container + " file with no video or sound that can be decoded");
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = int(i) == v || int(i) == a ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    std::shared_ptr<MovieStream> vs, as;
    if (v >= 0) {
        const AVStream* st = fmt->streams[v];
        const AVCodecParameters* par = st->codecpar;
        if (st->nb_frames > kMaxMovieFrames)
            return fail(AVIERR_BADFORMAT, "its video claims " + std::to_string(st->nb_frames) +
                                              " frames, more than the " + std::to_string(kMaxMovieFrames) +
                                              " this program reads");
        if (par->width <= 0 || par->height <= 0 || DibImageBytes(par->width, par->height, 32) == 0)
            return fail(AVIERR_BADFORMAT, "its picture of " + std::to_string(par->width) + " x " +
                                              std::to_string(par->height) +
                                              " pixels is larger than a frame may be (32768 pixels a side, 256 MiB)");
        vs = std::make_shared<MovieStream>();
        vs->video = true;
        vs->streamIndex = v;
        vs->storedWidth = par->width;
        vs->storedHeight = par->height;
        vs->tbNum = st->time_base.num;
        vs->tbDen = st->time_base.den;
        vs->facts.codec = CodecName(par->codec_id);
        const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        vs->map = MapForDisplayMatrix(matrix, vs->facts);
    }
    if (a >= 0) {
        const AVStream* st = fmt->streams[a];
        const AVCodecParameters* par = st->codecpar;
        if (par->ch_layout.nb_channels >= 1 && par->ch_layout.nb_channels <= kMaxMovieChannels &&
            par->sample_rate > 0) {
            as = std::make_shared<MovieStream>();
            as->streamIndex = a;
            as->channels = par->ch_layout.nb_channels;
            as->rate = par->sample_rate;
            as->tbNum = st->time_base.num;
            as->tbDen = st->time_base.den;
            as->facts.codec = CodecName(par->codec_id);
        }
    }

    // The index: one pass over the packets, none decoded.
    auto index = std::make_shared<FrameIndex>(kIndexBudget);
    std::int64_t audioSamples = 0, audioDiscarded = 0, audioSkipStart = 0, audioSkipEnd = 0;
    std::int64_t audioStart = FrameIndex::kNoTime, audioStartSkip = 0, audioLead = 0;
    bool sawSkip = false;
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return AVIERR_MEMORY;
    for (;;) {
        const int got = av_read_frame(fmt.get(), packet.get());
        if (got < 0) {
            if (got == AVERROR(ENOMEM))
                return AVIERR_MEMORY;
            break;  // the end, or damage past which nothing can be read
        }
        const AVPacket& p = *packet;
        if (vs && p.stream_index == v) {
            FrameIndex::Packet e;
            e.pts = p.pts == AV_NOPTS_VALUE ? FrameIndex::kNoTime : p.pts;
            e.dts = p.dts == AV_NOPTS_VALUE ? FrameIndex::kNoTime : p.dts;
            e.pos = p.pos;
            e.key = (p.flags & AV_PKT_FLAG_KEY) != 0;
            e.discard = (p.flags & AV_PKT_FLAG_DISCARD) != 0;
            if (!index->Add(e)) {
                av_packet_unref(packet.get());
                return fail(AVIERR_MEMORY, "its frame index would take more than " +
                                               std::to_string(kIndexBudget >> 20) + " MiB");
            }
        } else if (as && p.stream_index == a) {
            // The samples the packet decodes to: what its codec's frames
            // hold where that is fixed, else its duration.
            const AVCodecParameters* apar = fmt->streams[a]->codecpar;
            std::int64_t n = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(apar), p.size);
            if (n <= 0 && p.duration > 0)
                n = av_rescale(p.duration, as->tbNum * as->rate, as->tbDen);
            // A discarded packet's samples count against the samples to
            // skip at the start, as the decoder counts them.
            if (p.flags & AV_PKT_FLAG_DISCARD)
                audioDiscarded += std::max<std::int64_t>(n, 0);
            else
                audioSamples += std::max<std::int64_t>(n, 0);
            std::size_t sideSize = 0;
            const std::uint8_t* skip = av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            // The first sample decoded: the first packet kept, less what it skips.
            if (audioStart == FrameIndex::kNoTime && p.pts != AV_NOPTS_VALUE && !(p.flags & AV_PKT_FLAG_DISCARD)) {
                audioStart = p.pts;
                audioStartSkip = skip && sideSize >= 8 ? std::int64_t(AV_RL32(skip)) : 0;
            }
            if (skip && sideSize >= 8) {
                audioSkipStart += std::int64_t(AV_RL32(skip));
                audioSkipEnd += std::int64_t(AV_RL32(skip + 4));
                sawSkip = sawSkip || AV_RL32(skip) > 0;
            }
        }
        av_packet_unref(packet.get());
    }

    std::int64_t originMs = std::numeric_limits<std::int64_t>::max();
    if (vs) {
        if (!index->Finish()) {
            if (!as)
                return fail(AVIERR_BADFORMAT, "its video has no frame that can be read");
            vs.reset();
        } else {
            vs->index = index;
            originMs = ToMs(index->FramePts(0), vs->tbNum, vs->tbDen);
        }
    }
    if (as) {
        // The codec's own delay (Opus's pre-skip) where no packet says what to skip.
        if (!sawSkip)
            audioSkipStart += std::max(0, fmt->streams[a]->codecpar->initial_padding);
        as->samples = audioSamples - std::max<std::int64_t>(0, audioSkipStart - audioDiscarded) - audioSkipEnd;
        if (as->samples <= 0)
            as.reset();
        else if (audioStart != FrameIndex::kNoTime) {
            // Where the first sample decoded lies, in samples of the stream's
            // rate, and how far after the first frame it is.
            const std::int64_t first =
                av_rescale(audioStart, as->tbNum * as->rate, as->tbDen) + audioStartSkip;
            const std::int64_t after =
                vs ? first - av_rescale(index->FramePts(0), vs->tbNum * as->rate, vs->tbDen) : 0;
            if (after > 0)
                audioLead = after;
            else
                originMs = std::min(originMs, av_rescale(first, 1000, as->rate));
        }
    }
    if (!vs && !as)
        return fail(AVIERR_BADFORMAT, "a " + container + " file with no frame or sound that can be read");
    if (originMs == std::numeric_limits<std::int64_t>::max())
        originMs = 0;

    for (auto& ms : {vs, as}) {
        if (!ms)
            continue;
        ms->path = path;
        ms->demuxer = fmt->iformat->name;
        ms->facts.container = container;
        ms->originMs = originMs;
        // Sound that starts after the movie's time zero (its first frame) is
        // preceded by as much silence, so that sample k is heard at k / rate
        // seconds, as the video's frames are timed.
        if (!ms->video)
            ms->lead = std::min<std::int64_t>(audioLead, std::numeric_limits<LONG>::max() / 2);
        const AVCodecParameters* par = fmt->streams[ms->streamIndex]->codecpar;
        auto s = std::make_shared<StreamData>();
        s->movie = ms;
        s->info.dwQuality = 0xFFFFFFFFu;
        if (ms->video) {
            DWORD tag = av_codec_get_tag(
                std::array<const AVCodecTag*, 2>{avformat_get_riff_video_tags(), nullptr}.data(), par->codec_id);
            if (tag == 0)
                tag = par->codec_tag ? par->codec_tag : mmioFOURCC('F', 'F', 'M', 'V');
            const std::size_t frames = ms->index->Frames();
            // The average rate: the frames over the time they span; the
            // stream's own average when there is a single frame.
            AVRational avg = fmt->streams[ms->streamIndex]->avg_frame_rate;
            if (frames > 1) {
                const std::int64_t span = Difference(ms->index->FramePts(frames - 1), ms->index->FramePts(0));
                if (span > 0)
                    avg = av_d2q(double(frames - 1) * double(ms->tbDen) / (double(span) * double(ms->tbNum)),
                                 1 << 24);
            }
            if (avg.num <= 0 || avg.den <= 0)
                avg = AVRational{25, 1};
            // A constant rate is given as the stream states it (30000/1001, not its rounding).
            ms->facts.variableRate = ms->index->VariableRate();
            const AVRational stated = fmt->streams[ms->streamIndex]->avg_frame_rate;
            if (!ms->facts.variableRate && stated.num > 0 && stated.den > 0 &&
                std::fabs(av_q2d(stated) - av_q2d(avg)) < 0.01 * av_q2d(avg))
                avg = stated;
            FitRate(avg, ms->facts.rateNum, ms->facts.rateDen);
            const int w = ms->map.swapSides ? ms->storedHeight : ms->storedWidth;
            const int h = ms->map.swapSides ? ms->storedWidth : ms->storedHeight;
            s->info.fccType = streamtypeVIDEO;
            s->info.fccHandler = tag;
            s->info.dwScale = ms->facts.rateDen;
            s->info.dwRate = ms->facts.rateNum;
            s->info.dwLength = DWORD(frames);
            s->info.rcFrame = RECT{0, 0, w, h};
            const BITMAPINFOHEADER bih = Dib24Header(w, h, tag);
            s->info.dwSuggestedBufferSize = bih.biSizeImage;
            s->format.resize(sizeof bih);
            std::memcpy(s->format.data(), &bih, sizeof bih);
        } else {
            WAVEFORMATEX wf{};
            wf.wFormatTag = WAVE_FORMAT_PCM;
            wf.nChannels = WORD(ms->channels);
            wf.nSamplesPerSec = DWORD(ms->rate);
            wf.wBitsPerSample = 16;
            wf.nBlockAlign = WORD(2 * ms->channels);
            wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
            ms->facts.rateNum = DWORD(ms->rate);
            s->info.fccType = streamtypeAUDIO;
            s->info.dwScale = wf.nBlockAlign;
            s->info.dwRate = wf.nAvgBytesPerSec;
            s->info.dwSampleSize = wf.nBlockAlign;
            s->info.dwLength = DWORD(std::min<std::int64_t>(ms->lead + ms->samples, std::numeric_limits<LONG>::max()));
            s->info.dwSuggestedBufferSize = wf.nAvgBytesPerSec;
            s->format.resize(sizeof wf);
            std::memcpy(s->format.data(), &wf, sizeof wf);
        }
        streams.push_back(std::move(s));
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Video frames.

struct MovieFrames::State {
    State(std::shared_ptr<const MovieStream> s, int bits)
        : ms(std::move(s)),
          index(*ms->index),
          upright(ms->map.swapSides ? ms->storedHeight : ms->storedWidth,
                  ms->map.swapSides ? ms->storedWidth : ms->storedHeight, bits),
          stored(ms->storedWidth, ms->storedHeight, bits),
          bits(bits)
    {
    }

    std::shared_ptr<const MovieStream> ms;
    const FrameIndex& index;
    FrameScaler upright;  // pictures turned upright before their conversion
    FrameScaler stored;   // pictures converted, then turned (formats not turned as planes)
    int bits;
    FormatPtr fmt;
    CodecContextPtr ctx;
    PacketPtr packet;
    FramePtr frame;
    FramePtr turned;
    FramePtr held;            // a picture the decoder gave past the frame asked for
    std::int64_t heldFrame = -1;
    std::vector<std::uint8_t> dib;

    bool running = false;         // the decoder is in a run that can go on
    std::int64_t nextPacket = -1;  // decode index of the next packet read, -1 unknown
    std::int64_t skipBefore = 0;   // packets before this one are not fed
    std::int64_t fed = -1;         // the last packet fed
    std::int64_t lastOut = -1;     // the frame of the last picture given (or passed)
    bool draining = false;
    bool byPosition = true;        // packets are found by their position after a seek
    bool pendingPacket = false;    // `packet` holds the next packet to look at
    bool pictureInRun = false;     // the decoder gave a picture since the run began
    std::int64_t runKeyFrame = 0;  // the frame of the key packet the run began at

    bool OpenFile()
    {
        if (OpenForStream(ms->path, ms->streamIndex, fmt) != S_OK)
            return false;
        nextPacket = 0;
        return true;
    }

    bool OpenCodec()
    {
        const AVStream* st = fmt->streams[ms->streamIndex];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return false;
        ctx.reset(avcodec_alloc_context3(codec));
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        turned.reset(av_frame_alloc());
        held.reset(av_frame_alloc());
        if (!ctx || !packet || !frame || !turned || !held)
            throw std::bad_alloc();
        if (avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
            return false;
        ctx->pkt_timebase = st->time_base;
        // Frame threads give the same pictures as one thread, a few
        // packets later. A codec with slice threads only gets no more
        // threads than a picture has rows of macroblocks (MPEG-2 says so
        // for each file otherwise).
        ctx->thread_count = libav::CodecThreads();
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (!(codec->capabilities & AV_CODEC_CAP_FRAME_THREADS))
            ctx->thread_count = std::clamp((st->codecpar->height + 15) / 16, 1, ctx->thread_count);
        // A codec with fewer slices than threads says so, harmlessly.
        const libav::QuietScope quiet;
        return avcodec_open2(ctx.get(), codec, nullptr) >= 0;
    }

    // Starts a run at packet `start`: seeks to it, or reads from the start.
    bool Restart(std::size_t start)
    {
        if (pendingPacket) {
            av_packet_unref(packet.get());
            pendingPacket = false;
        }
        avcodec_flush_buffers(ctx.get());
        running = false;
        draining = false;
        heldFrame = -1;
        lastOut = -1;
        fed = std::int64_t(start) - 1;
        skipBefore = std::int64_t(start);
        pictureInRun = false;
        runKeyFrame = std::max<std::int64_t>(0, index.FrameAt(index.PacketPts(start)));
        // A reopening that failed (the file gone or replaced while the
        // movie is open) left no container: it is opened again first.
        if (!fmt && !OpenFile())
            return false;
        if (start == 0 || !byPosition) {
            if (nextPacket != 0 && !OpenFile())
                return false;
            running = true;
            return true;
        }
        // Seek to the key packet's time, then find where the demuxer
        // landed; a landing past the packet tries an earlier time.
        std::int64_t ts = index.PacketPts(start);
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (av_seek_frame(fmt.get(), ms->streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
                break;
            nextPacket = -1;
            // Packets without a position (split off by a parser) cannot
            // be placed: the first with one tells where the seek landed,
            // and the landing counts only when that is no later than the
            // key packet (the packets passed over lie before it).
            bool got = false;
            for (int unplaced = 0; (got = ReadPacket(false)) && nextPacket < 0 && unplaced < 64; ++unplaced)
                av_packet_unref(packet.get());
            if (!got)
                break;
            if (nextPacket - 1 >= 0 && nextPacket - 1 <= std::int64_t(start)) {
                pendingPacket = true;
                running = true;
                return true;
            }
            av_packet_unref(packet.get());
            if (nextPacket - 1 < 0) {
                byPosition = false;  // positions do not find packets here
                break;
            }
            const std::int64_t step = std::max<std::int64_t>(1, Difference(index.PacketPts(start), index.FramePts(0)) / 8);
            ts = Difference(ts, step > (std::numeric_limits<std::int64_t>::max() >> 4) ? step : step << attempt);
        }
        if (!OpenFile())
            return false;
        running = true;
        return true;
    }

    // Reads the stream's next packet into `packet`, numbering it; false
    // at the end. With `skip`, packets before skipBefore are passed over.
    bool ReadPacket(bool skip)
    {
        for (;;) {
            if (pendingPacket) {
                pendingPacket = false;
            } else {
                if (av_read_frame(fmt.get(), packet.get()) < 0)
                    return false;
                if (packet->stream_index != ms->streamIndex) {
                    av_packet_unref(packet.get());
                    continue;
                }
                std::int64_t at = nextPacket;
                if (at < 0 || at >= std::int64_t(index.Packets()) ||
                    (packet->pos >= 0 && index.PacketPos(std::size_t(at)) != packet->pos)) {
                    const std::int64_t found = index.PacketAtPos(packet->pos);
                    if (found >= 0 || at < 0)
                        at = found;
                }
                nextPacket = at < 0 ? -1 : at + 1;
            }
            if (skip && nextPacket >= 0 && nextPacket - 1 < skipBefore) {
                av_packet_unref(packet.get());
                continue;
            }
            return true;
        }
    }

    // The picture the decoder gives next; false when the run has ended.
    bool Receive()
    {
        for (;;) {
            const int got = avcodec_receive_frame(ctx.get(), frame.get());
            if (got == 0)
                return true;
            if (got != AVERROR(EAGAIN) || draining)
                return false;
            if (!ReadPacket(true)) {
                avcodec_send_packet(ctx.get(), nullptr);
                draining = true;
                continue;
            }
            fed = nextPacket - 1;
            avcodec_send_packet(ctx.get(), packet.get());  // a damaged packet shows no picture
            av_packet_unref(packet.get());
        }
    }

    // The frame a picture shows: by its presentation time; a picture whose
    // packet had none (the index gave it one) is the frame after the last,
    // as the decoder gives pictures in presentation order.
    // The first picture of a run is the key packet's own (the pictures
    // shown before it but stored after it cannot be decoded from it, or
    // carry their time).
    std::int64_t FrameOf(const AVFrame* f)
    {
        const bool first = !pictureInRun;
        pictureInRun = true;
        if (f->pts == AV_NOPTS_VALUE)
            return first ? runKeyFrame : lastOut + 1;
        return index.FrameAt(f->pts);
    }

    bool Convert(AVFrame* f, std::vector<std::uint8_t>& out)
    {
        if (ms->map.Identity())
            return upright.Convert(f, out);
        if (TurnPlanes(f))
            return upright.Convert(turned.get(), out);
        if (!stored.Convert(f, dib))
            return false;
        TurnDib(out);
        return true;
    }

    // The picture turned upright plane by plane, before its conversion to
    // RGB as FFmpeg turns it; false for a format whose planes cannot be
    // turned so (chroma subsampled differently across and down, palettes,
    // bit streams).
    bool TurnPlanes(const AVFrame* f)
    {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
        if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) ||
            (ms->map.swapSides && d->log2_chroma_w != d->log2_chroma_h))
            return false;
        av_frame_unref(turned.get());
        turned->format = f->format;
        turned->width = ms->map.swapSides ? f->height : f->width;
        turned->height = ms->map.swapSides ? f->width : f->height;
        if (av_frame_get_buffer(turned.get(), 0) < 0)
            throw std::bad_alloc();
        av_frame_copy_props(turned.get(), f);
        const int planes = av_pix_fmt_count_planes(AVPixelFormat(f->format));
        for (int p = 0; p < planes; ++p) {
            int step = 0;
            for (int c = 0; c < d->nb_components; ++c)
                if (d->comp[c].plane == p)
                    step = std::max(step, d->comp[c].step);
            if (step <= 0)
                return false;
            const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
            const int w = chroma ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
            const int h = chroma ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
            Turn(f->data[p], f->linesize[p], w, h, step, turned->data[p], turned->linesize[p]);
        }
        return true;
    }

    void Turn(const std::uint8_t* src, int srcStride, int w, int h, int step, std::uint8_t* dst,
              int dstStride) const
    {
        const PixelMap& m = ms->map;
        const int ow = m.swapSides ? h : w, oh = m.swapSides ? w : h;
        const int bx = m.fromRight ? w - 1 : 0, by = m.fromBottom ? h - 1 : 0;
        for (int y = 0; y < oh; ++y) {
            std::uint8_t* row = dst + std::ptrdiff_t(y) * dstStride;
            for (int x = 0; x < ow; ++x) {
                const int sx = m.xx * x + m.xy * y + bx, sy = m.yx * x + m.yy * y + by;
                std::memcpy(row + std::ptrdiff_t(x) * step, src + std::ptrdiff_t(sy) * srcStride + std::ptrdiff_t(sx) * step,
                            std::size_t(step));
            }
        }
    }

    // The converted DIB (at the stored size, in `dib`) turned into `out`.
    void TurnDib(std::vector<std::uint8_t>& out) const
    {
        const int w = ms->storedWidth, h = ms->storedHeight;
        const int ow = ms->map.swapSides ? h : w, oh = ms->map.swapSides ? w : h;
        const int px = bits / 8;
        const std::size_t srcStride = std::size_t(DibStride(w, bits)), dstStride = std::size_t(DibStride(ow, bits));
        BITMAPINFOHEADER hdr;
        std::memcpy(&hdr, dib.data(), sizeof hdr);
        hdr.biWidth = ow;
        hdr.biHeight = oh;
        hdr.biSizeImage = DWORD(dstStride * std::size_t(oh));
        out.assign(sizeof hdr + hdr.biSizeImage, 0);
        std::memcpy(out.data(), &hdr, sizeof hdr);
        // Rows are bottom-up: top-down row y is stored at row height - 1 - y.
        const std::uint8_t* src = dib.data() + sizeof hdr;
        std::uint8_t* dst = out.data() + sizeof hdr;
        for (int y = 0; y < oh; ++y) {
            std::uint8_t* row = dst + std::size_t(oh - 1 - y) * dstStride;
            for (int x = 0; x < ow; ++x) {
                const PixelMap& m = ms->map;
                const int sx = m.xx * x + m.xy * y + (m.fromRight ? w - 1 : 0);
                const int sy = m.yx * x + m.yy * y + (m.fromBottom ? h - 1 : 0);
                std::memcpy(row + std::size_t(x) * std::size_t(px),
                            src + std::size_t(h - 1 - sy) * srcStride + std::size_t(sx) * std::size_t(px),
                            std::size_t(px));
            }
        }
    }

    bool Frame(std::int64_t n, std::vector<std::uint8_t>& out)
    {
        if (n < 0 || n >= std::int64_t(index.Frames()))
            return false;
        const std::int64_t start = std::int64_t(index.StartFor(std::size_t(n)));
        // Going on with the run beats a seek while the key frame to seek to
        // lies no further on than a few packets.
        if (!running || n <= lastOut || start > fed + 16) {
            if (!Restart(std::size_t(start)))
                return false;
        }
        if (heldFrame >= 0) {
            const std::int64_t h = heldFrame;
            if (h == n) {
                heldFrame = -1;
                lastOut = n;
                return Convert(held.get(), out);
            }
            if (h > n) {
                lastOut = n;
                return false;  // the decoder gave no picture for frame n
            }
            heldFrame = -1;
        }
        while (Receive()) {
            const std::int64_t m = FrameOf(frame.get());
            if (m < 0 || m <= lastOut || m < n) {
                if (m > lastOut)
                    lastOut = m;
                av_frame_unref(frame.get());
                continue;
            }
            if (m == n) {
                lastOut = n;
                const bool ok = Convert(frame.get(), out);
                av_frame_unref(frame.get());
                return ok;
            }
            // Past frame n: n was not decoded; the picture is the next one's.
            av_frame_unref(held.get());
            av_frame_move_ref(held.get(), frame.get());
            heldFrame = m;
            lastOut = n;
            return false;
        }
        running = false;
        return false;
    }
};

MovieFrames::MovieFrames(std::unique_ptr<State> s) : s_(std::move(s)) {}

MovieFrames::~MovieFrames()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void MovieFrames::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || quit_; });
        if (quit_)
            return;
        const std::int64_t n = aheadFrame_;
        // The buffer the caller gave back, its memory reused.
        std::vector<std::uint8_t> out;
        out.swap(aheadOut_);
        lock.unlock();
        bool ok = false;
        try {
            ok = s_->Frame(n, out);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        lock.lock();
        aheadOut_.swap(out);
        aheadOk_ = ok;
        busy_ = false;
        done_.notify_all();
    }
}

void MovieFrames::Ahead(std::int64_t n)
{
    if (n >= std::int64_t(s_->index.Frames()))
        return;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            return;  // no thread to be had: every frame on the caller's
        }
    }
    {
        std::lock_guard lock(mutex_);
        aheadFrame_ = n;
        busy_ = true;
    }
    wake_.notify_all();
}

std::unique_ptr<MovieFrames> MovieFrames::Open(std::shared_ptr<const MovieStream> stream, int bits)
{
    if (!stream || !stream->video || !stream->index)
        return nullptr;
    auto s = std::make_unique<State>(std::move(stream), bits);
    if (!s->OpenFile() || !s->OpenCodec())
        return nullptr;
    return std::unique_ptr<MovieFrames>(new MovieFrames(std::move(s)));
}

bool MovieFrames::Frame(std::int64_t n, std::vector<std::uint8_t>& out)
{
    const bool inOrder = n == lastAsked_ + 1;
    lastAsked_ = n;
    bool ok = false;
    bool taken = false;
    {
        // The thread's frame, when it is this one; in any case the thread
        // is idle afterwards and the decoder is the caller's.
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        if (aheadFrame_ == n) {
            out.swap(aheadOut_);
            ok = aheadOk_;
            taken = true;
        }
        aheadFrame_ = -1;
    }
    if (!taken) {
        out.clear();
        ok = s_->Frame(n, out);
    }
    if (!ok)
        out.clear();
    if (inOrder)
        Ahead(n + 1);
    return ok;
}

}  // namespace avifile
