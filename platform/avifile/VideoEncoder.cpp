// Movie frames encoded through libavcodec: the codec table, the conversion
// of DIB rows into the codec's picture format with libswscale, and the
// encoder's send/receive loop.
#include "VideoEncoder.h"

#include "DibLayout.h"
#include "LibavHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace avifile {
namespace {


// A compression we write: its libavcodec encoder and the picture format
// we give it.
struct CodecEntry {
    DWORD fourcc;
    const char* name;     // the codec's name in messages
    const char* encoder;  // libavcodec's encoder
    AVPixelFormat pixels;
    bool intraOnly;
};

// Motion JPEG at full-range 4:2:0, as cameras and ffmpeg write it; H.264 at
// 4:2:0 (High profile), which every player decodes; FFV1 keeps the RGB
// pixels exactly.
const CodecEntry kCodecs[] = {
    {kFourccMJPG, "Motion JPEG", "mjpeg", AV_PIX_FMT_YUVJ420P, true},
    {kFourccH264, "H.264", "libx264", AV_PIX_FMT_YUV420P, false},
    {kFourccFFV1, "FFV1", "ffv1", AV_PIX_FMT_0RGB32, true},
};

const CodecEntry* EntryFor(DWORD fourcc)
{
    for (const CodecEntry& e : kCodecs)
        if (e.fourcc == fourcc)
            return &e;
    return nullptr;
}

std::string FourccText(DWORD fourcc)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char((fourcc >> (8 * i)) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// The H.264 preset: on two cores "veryfast" keeps up with the writer's
// rendering while giving files within a few percent of the slower presets.
constexpr const char* kH264Preset = "veryfast";
constexpr int kDefaultCrf = 23;
constexpr int kDefaultMjpegScale = 3;
// H.264's key frames come every this many seconds of movie by default.
constexpr int kKeyFrameSeconds = 10;

}  // namespace

const char* EncoderCodecName(DWORD fourcc)
{
    const CodecEntry* e = EntryFor(fourcc);
    return e ? e->name : nullptr;
}

bool EncoderAvailable(DWORD fourcc)
{
    const CodecEntry* e = EntryFor(fourcc);
    return e && avcodec_find_encoder_by_name(e->encoder) != nullptr;
}

bool NativeQualityRange(DWORD fourcc, int& lowest, int& highest, int& fallback)
{
    if (fourcc == kFourccH264) {
        lowest = 0, highest = 51, fallback = kDefaultCrf;
        return true;
    }
    if (fourcc == kFourccMJPG) {
        lowest = 1, highest = 31, fallback = kDefaultMjpegScale;
        return true;
    }
    return false;
}

// dwQuality 10000 is the codec's best figure; each step of the figure
// takes a fixed part of the scale (196 for H.264's 52 CRF values, 333 for
// Motion JPEG's 31 scales), so every figure maps there and back exactly.
DWORD QualityFromNative(DWORD fourcc, int native)
{
    int lowest = 0, highest = 0, fallback = 0;
    if (!NativeQualityRange(fourcc, lowest, highest, fallback) || native < lowest || native > highest)
        return 0;
    const int step = fourcc == kFourccH264 ? 196 : 333;
    return DWORD(10000 - step * (native - lowest));
}

int NativeQuality(DWORD fourcc, DWORD quality)
{
    int lowest = 0, highest = 0, fallback = 0;
    if (!NativeQualityRange(fourcc, lowest, highest, fallback))
        return 0;
    if (quality == 0)
        return fallback;
    const int step = fourcc == kFourccH264 ? 196 : 333;
    const int q = int(std::min<DWORD>(quality, 10000));
    return std::min(highest, lowest + (10000 - q + step / 2) / step);
}

struct VideoEncoder::State {
    const CodecEntry* entry = nullptr;
    CodecContextPtr ctx;
    FramePtr frame;
    PacketPtr packet;
    SwsPtr sws;
    std::vector<std::uint8_t> format;
    std::int64_t nextPts = 0;
    bool havePicture = false;
    Packet lastSample;  // an intra-only codec's sample of the picture given last

    std::string Failure(const char* what, int code) const
    {
        return std::string("The ") + entry->name + " encoder " + what + ": " + libav::ErrorText(code);
    }

    // Takes every sample the codec has ready.
    bool Drain(std::vector<Packet>& out, std::string& error)
    {
        for (;;) {
            const int r = avcodec_receive_packet(ctx.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0) {
                error = Failure("failed", r);
                return false;
            }
            Packet p;
            p.bytes = std::make_shared<const std::vector<std::uint8_t>>(packet->data, packet->data + packet->size);
            p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            p.pts = packet->pts;
            p.dts = packet->dts;
            av_packet_unref(packet.get());
            out.push_back(std::move(p));
        }
    }

    bool Send(AVFrame* f, std::vector<Packet>& out, std::string& error)
    {
        const std::size_t before = out.size();
        const int r = avcodec_send_frame(ctx.get(), f);
        if (r < 0) {
            error = f ? Failure(("failed on frame " + std::to_string(nextPts)).c_str(), r) : Failure("failed", r);
            return false;
        }
        if (!Drain(out, error))
            return false;
        if (entry->intraOnly && f) {
            // Slice threads only: each picture gives its sample at once.
            if (out.size() != before + 1) {
                error = Failure("failed", AVERROR_BUG);
                return false;
            }
            lastSample = out.back();
        }
        return true;
    }
};

VideoEncoder::VideoEncoder(std::unique_ptr<State> s) : s_(std::move(s)) {}
VideoEncoder::~VideoEncoder() = default;

std::unique_ptr<VideoEncoder> VideoEncoder::Open(const EncoderSettings& settings, std::string& error)
{
    // The encoders' warnings go to the program's log (their progress and
    // advice are below that level); failures reach the user through the
    // writer's message.
    libav::RouteLog();
    const CodecEntry* entry = EntryFor(settings.fourcc);
    if (!entry) {
        error = "No video encoder is known for the compression '" + FourccText(settings.fourcc) + "'";
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(entry->encoder);
    if (!codec) {
        error = std::string("The ") + entry->name + " encoder (" + entry->encoder +
                ") is not installed on this system";
        return nullptr;
    }
    if (DibImageBytes(settings.width, settings.height, 32) == 0 || settings.scale == 0 || settings.rate == 0) {
        error = std::string("The ") + entry->name + " encoder cannot take frames of " +
                std::to_string(settings.width) + " x " + std::to_string(settings.height);
        return nullptr;
    }
    // 4:2:0 halves the chroma planes: H.264 needs even sides.
    if (entry->pixels == AV_PIX_FMT_YUV420P && (settings.width % 2 || settings.height % 2)) {
        error = std::string("The ") + entry->name + " encoder needs an even frame width and height, not " +
                std::to_string(settings.width) + " x " + std::to_string(settings.height);
        return nullptr;
    }

    auto s = std::make_unique<State>();
    s->entry = entry;
    s->ctx.reset(avcodec_alloc_context3(codec));
    s->frame.reset(av_frame_alloc());
    s->packet.reset(av_packet_alloc());
    if (!s->ctx || !s->frame || !s->packet) {
        error = s->Failure("could not be opened", AVERROR(ENOMEM));
        return nullptr;
    }
    AVCodecContext* c = s->ctx.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = entry->pixels;
    c->time_base = AVRational{int(std::min<DWORD>(settings.scale, 0x7FFFFFFF)),
                              int(std::min<DWORD>(settings.rate, 0x7FFFFFFF))};
    c->framerate = AVRational{c->time_base.den, c->time_base.num};
    // Without time stamps (AVI) every sample is the next frame shown: no
    // B-frames. A container that keeps them takes the preset's choice.
    if (!settings.reorder)
        c->max_b_frames = 0;
    c->thread_count = libav::CodecThreads();
    if (entry->intraOnly) {
        c->gop_size = 1;
        c->thread_type = FF_THREAD_SLICE;
    }
    if (settings.fourcc == kFourccMJPG) {
        // One thread: with slice threads the encoder falls back from
        // Huffman tables made for each picture to the standard ones, which
        // makes the files about 15% larger. A picture is encoded once
        // however many frames show it, so the encoding is not the cost.
        c->thread_count = 1;
        c->thread_type = 0;
        c->color_range = AVCOL_RANGE_JPEG;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * NativeQuality(settings.fourcc, settings.quality);
    } else if (settings.fourcc == kFourccH264) {
        // The conversion below uses BT.601 (BT.709 when asked) at limited
        // range; the stream says so, so that players do not guess.
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = settings.bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        c->color_primaries = settings.bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
        c->color_trc = settings.bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
        const std::int64_t perTenSeconds =
            (std::int64_t(kKeyFrameSeconds) * settings.rate + settings.scale / 2) / settings.scale;
        c->gop_size = settings.keyFrameEvery ? int(std::min<DWORD>(settings.keyFrameEvery, 1 << 20))
                                             : int(std::clamp<std::int64_t>(perTenSeconds, 1, 1 << 20));
        // x264's own choice of frame threads, one and a half per core, from
        // the cores we may use; 16 at most, above which libavcodec warns;
        // and no more than one for two rows of macroblocks: each thread
        // waits for rows of the frame before, and for small frames the
        // hand-offs cost far more than the coding (a 16 x 16 movie takes
        // 165 us a frame with 16 threads, 9.5 us with one).
        const int rows = (c->height + 15) / 16;
        c->thread_count = std::clamp(std::min(libav::CodecThreads() * 3 / 2, rows / 2), 1, 16);
        av_opt_set(c->priv_data, "preset", kH264Preset, 0);
        av_opt_set_double(c->priv_data, "crf", NativeQuality(settings.fourcc, settings.quality), 0);
    } else if (settings.fourcc == kFourccFFV1) {
        // Version 3 codes slices in parallel and checks each with a CRC.
        av_opt_set_int(c->priv_data, "slicecrc", 1, 0);
        c->level = 3;
    }
    if (settings.globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int r = avcodec_open2(c, codec, nullptr); r < 0) {
        error = s->Failure("could not be opened", r);
        return nullptr;
    }

    s->frame->format = c->pix_fmt;
    s->frame->width = c->width;
    s->frame->height = c->height;
    if (const int r = av_frame_get_buffer(s->frame.get(), 0); r < 0) {
        error = s->Failure("could not be opened", r);
        return nullptr;
    }
    {
        // libswscale calls Motion JPEG's full-range format (yuvj420p)
        // deprecated, in case the range is left unset: it is set below.
        const libav::QuietScope quiet;
        s->sws.reset(sws_getContext(c->width, c->height, AV_PIX_FMT_BGR24, c->width, c->height, c->pix_fmt,
                                    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                    nullptr));
    }
    if (!s->sws) {
        error = s->Failure("could not be opened", AVERROR(ENOSYS));
        return nullptr;
    }
    if (c->pix_fmt != AV_PIX_FMT_0RGB32) {
        // RGB to YCbCr by the matrix and at the range the stream declares.
        const int* coefficients =
            sws_getCoefficients(c->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(s->sws.get(), coefficients, 1, coefficients,
                                 c->color_range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16, 1 << 16);
    }

    const BITMAPINFOHEADER h = Dib24Header(c->width, c->height, settings.fourcc);
    const auto* hb = reinterpret_cast<const std::uint8_t*>(&h);
    s->format.assign(hb, hb + sizeof h);
    if (c->extradata && c->extradata_size > 0)
        s->format.insert(s->format.end(), c->extradata, c->extradata + c->extradata_size);
    return std::unique_ptr<VideoEncoder>(new VideoEncoder(std::move(s)));
}

const std::vector<std::uint8_t>& VideoEncoder::StreamFormat() const { return s_->format; }
std::vector<std::uint8_t> VideoEncoder::Extradata() const
{
    return std::vector<std::uint8_t>(s_->format.begin() + sizeof(BITMAPINFOHEADER), s_->format.end());
}
bool VideoEncoder::IntraOnly() const { return s_->entry->intraOnly; }

bool VideoEncoder::Encode(const std::uint8_t* dib, std::vector<Packet>& out, std::string& error)
{
    State& s = *s_;
    if (!dib && !s.havePicture) {
        error = s.Failure("failed", AVERROR(EINVAL));
        return false;
    }
    if (!dib && s.entry->intraOnly) {
        out.push_back(s.lastSample);
        out.back().pts = out.back().dts = s.nextPts++;
        return true;
    }
    if (dib) {
        // The codec may still hold the last picture (H.264's look-ahead):
        // a new one goes into memory of its own.
        if (const int r = av_frame_make_writable(s.frame.get()); r < 0) {
            error = s.Failure(("failed on frame " + std::to_string(s.nextPts)).c_str(), r);
            return false;
        }
        const int w = s.ctx->width, h = s.ctx->height;
        const std::size_t stride = std::size_t(DibStride(w, 24));
        // Bottom-up rows: start at the top row and step backwards.
        const std::uint8_t* top = dib + stride * std::size_t(h - 1);
        const int strides[1] = {-int(stride)};
        sws_scale(s.sws.get(), &top, strides, 0, h, s.frame->data, s.frame->linesize);
        s.havePicture = true;
    }
    s.frame->pts = s.nextPts++;
    // Motion JPEG takes its quantiser scale from the picture.
    s.frame->quality = s.ctx->global_quality;
    // A repeat of the picture before is a P-frame of skipped blocks: it
    // gains nothing from being a B-frame, and deciding costs x264 time.
    s.frame->pict_type = !dib && s.ctx->has_b_frames > 0 ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE;
    return s.Send(s.frame.get(), out, error);
}

bool VideoEncoder::Finish(std::vector<Packet>& out, std::string& error)
{
    return s_->Send(nullptr, out, error);
}

}  // namespace avifile
