#include "AudioDecoder.h"

#include "Libav.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned kMaxChannels = 8;
constexpr DWORD kMaxRate = 384000;
// The most silence one rejected frame stands for, in seconds: a frame's
// length comes from its own header, which damage may have changed.
constexpr std::int64_t kMaxSilenceSeconds = 1;
// The most sound one Decode call appends: a bound on what crafted input
// can make a decoder produce from one buffer.
constexpr std::size_t kMaxOutputBytes = std::size_t(64) << 20;
// Receive calls after one packet, and errors among them, before the
// packet counts as used up.
constexpr int kMaxReceives = 4096;
constexpr int kMaxErrors = 16;

// The fields WAVE_FORMAT_EXTENSIBLE adds behind the 18-byte WAVEFORMATEX:
// wValidBitsPerSample (2), dwChannelMask (4), SubFormat (16), whose first
// four bytes hold a format tag when the other twelve are these.
constexpr WORD kExtensibleSize = 22;
constexpr BYTE kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

using libav::CodecContextFree;
using libav::FrameFree;
using libav::PacketFree;
using libav::ParserFree;

// The tag the format stands for: an extensible format's sub-format tag,
// when its GUID is one of the standard ones.
WORD EffectiveTag(const WAVEFORMATEX& format, const BYTE** extra, std::size_t* extraSize)
{
    const BYTE* ext = reinterpret_cast<const BYTE*>(&format) + sizeof(WAVEFORMATEX);
    *extra = ext;
    *extraSize = format.cbSize;
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return format.wFormatTag;
    if (format.cbSize < kExtensibleSize || std::memcmp(ext + 10, kSubFormatTail, sizeof kSubFormatTail) != 0)
        return format.wFormatTag;
    DWORD sub;
    std::memcpy(&sub, ext + 6, 4);
    *extra = ext + kExtensibleSize;
    *extraSize = format.cbSize - kExtensibleSize;
    return sub <= 0xFFFF ? WORD(sub) : format.wFormatTag;
}

AVCodecID CodecForTag(WORD tag)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tables, tag);
}

}  // namespace

const char* AudioCodecName(WORD wFormatTag, bool* hasDecoder)
{
    if (hasDecoder)
        *hasDecoder = false;
    // The names people know these by; libavcodec's long names say more.
    struct Known {
        WORD tag;
        const char* name;
    };
    static constexpr Known kKnown[] = {
        {0x0001, "PCM"},      {0x0002, "MS ADPCM"}, {0x0003, "IEEE float"}, {0x0006, "A-law"},
        {0x0007, "u-law"},    {0x0011, "IMA ADPCM"}, {0x0050, "MP2"},       {0x0055, "MP3"},
        {0x00FF, "AAC"},      {0x1610, "AAC"},      {0x706D, "AAC"},        {0x2000, "AC-3"},
        {0x2001, "DTS"},      {0x0161, "WMA"},      {0x0031, "GSM 6.10"},
    };
    const AVCodecID id = CodecForTag(wFormatTag);
    if (id == AV_CODEC_ID_NONE)
        return nullptr;
    if (hasDecoder)
        *hasDecoder = avcodec_find_decoder(id) != nullptr;
    for (const Known& k : kKnown)
        if (k.tag == wFormatTag)
            return k.name;
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d ? (d->long_name ? d->long_name : d->name) : nullptr;
}

struct AudioDecoder::State {
    std::unique_ptr<AVCodecContext, CodecContextFree> codec;
    // The parser writes what it learns from frame headers into a context
    // of its own, never into the decoder's.
    std::unique_ptr<AVCodecContext, CodecContextFree> parserContext;
    std::unique_ptr<AVCodecParserContext, ParserFree> parser;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<SwrContext, libav::SwrFree> resampler;
    AVChannelLayout outLayout{};
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    int outRate = 0;
    int outFrameBytes = 0;
    DWORD avgBytesPerSec = 0;
    // What the resampler was set up for.
    AVChannelLayout inLayout{};
    int inFormat = -1;
    int inRate = 0;
    std::vector<std::uint8_t> input;  // the bytes being parsed, padded

    ~State()
    {
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&inLayout);
    }
};

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
AudioDecoder::~AudioDecoder() = default;

std::unique_ptr<AudioDecoder> AudioDecoder::Create(const WAVEFORMATEX& format)
{
    const BYTE* extra = nullptr;
    std::size_t extraSize = 0;
    const WORD tag = EffectiveTag(format, &extra, &extraSize);
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE)
        return nullptr;
    if (format.nChannels < 1 || format.nChannels > kMaxChannels || format.nSamplesPerSec < 1 ||
        format.nSamplesPerSec > kMaxRate)
        return nullptr;
    const AVCodecID id = CodecForTag(tag);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec)
        return nullptr;
    // Damaged sound is played as silence; what the decoder says of it goes
    // to the program's log.
    libav::RouteLog();

    auto s = std::make_unique<State>();
    s->codec.reset(avcodec_alloc_context3(codec));
    if (!s->codec)
        return nullptr;
    AVCodecContext* c = s->codec.get();
    c->sample_rate = int(format.nSamplesPerSec);
    av_channel_layout_default(&c->ch_layout, format.nChannels);
    c->block_align = format.nBlockAlign;
    c->bit_rate = std::int64_t(format.nAvgBytesPerSec) * 8;
    c->bits_per_coded_sample = format.wBitsPerSample;
    c->thread_count = 1;
    if (extraSize > 0) {
        c->extradata = static_cast<std::uint8_t*>(av_mallocz(extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata)
            return nullptr;
        std::memcpy(c->extradata, extra, extraSize);
        c->extradata_size = int(extraSize);
    }
    if (avcodec_open2(c, codec, nullptr) < 0)
        return nullptr;

    // Raw AAC (its configuration in the extradata) comes a frame a chunk
    // and has no headers for the parser to find; everything else with a
    // parser is cut into frames by it.
    if (!(id == AV_CODEC_ID_AAC && extraSize > 0)) {
        s->parser.reset(av_parser_init(id));
        if (s->parser) {
            s->parserContext.reset(avcodec_alloc_context3(nullptr));
            if (!s->parserContext)
                return nullptr;
            s->parserContext->codec_id = id;
        }
    }
    s->packet.reset(av_packet_alloc());
    s->frame.reset(av_frame_alloc());
    if (!s->packet || !s->frame)
        return nullptr;

    const AVSampleFormat decoded = AVSampleFormat(c->sample_fmt);
    const bool narrow = decoded != AV_SAMPLE_FMT_NONE && av_get_bytes_per_sample(decoded) <= 2;
    s->outFormat = narrow ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    s->outRate = int(format.nSamplesPerSec);
    av_channel_layout_default(&s->outLayout, format.nChannels);
    s->outFrameBytes = format.nChannels * av_get_bytes_per_sample(s->outFormat);
    s->avgBytesPerSec = format.nAvgBytesPerSec;

    std::unique_ptr<AudioDecoder> d(new AudioDecoder(std::move(s)));
    WAVEFORMATEX& o = d->output_;
    o.wFormatTag = narrow ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
    o.nChannels = format.nChannels;
    o.nSamplesPerSec = format.nSamplesPerSec;
    o.wBitsPerSample = narrow ? 16 : 32;
    o.nBlockAlign = WORD(o.nChannels * o.wBitsPerSample / 8);
    o.nAvgBytesPerSec = o.nSamplesPerSec * o.nBlockAlign;
    o.cbSize = 0;
    return d;
}

void AudioDecoder::Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    const std::size_t old = out.size();
    DecodeBytes(data, size, out);
    if (skip_ == 0 || s_->outFrameBytes <= 0)
        return;
    const std::uint64_t frames = (out.size() - old) / std::size_t(s_->outFrameBytes);
    const std::uint64_t dropped = std::min(skip_, frames);
    skip_ -= dropped;
    const auto from = out.begin() + std::ptrdiff_t(old);
    out.erase(from, from + std::ptrdiff_t(dropped * std::uint64_t(s_->outFrameBytes)));
}

void AudioDecoder::DecodeBytes(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    if (size == 0 || !data)
        return;
    if (size > std::size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return;
    // Decoders and parsers may read a little past the end of what they
    // are given: the bytes go into a padded copy first.
    s_->input.assign(data, data + size);
    s_->input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const std::uint8_t* p = s_->input.data();
    int left = int(size);
    if (!s_->parser || wholeFrames_) {
        DecodePacket(p, size, 0, out);
        return;
    }
    while (left > 0 && out.size() < kMaxOutputBytes) {
        std::uint8_t* frameData = nullptr;
        int frameSize = 0;
        const int used = av_parser_parse2(s_->parser.get(), s_->parserContext.get(), &frameData,
                                          &frameSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            break;
        p += used;
        left -= used;
        if (frameSize > 0)
            DecodePacket(frameData, std::size_t(frameSize), s_->parser->duration, out);
        else if (used == 0)
            break;
    }
}

void AudioDecoder::DecodePacket(const std::uint8_t* data, std::size_t size, std::int64_t duration,
                                std::vector<std::uint8_t>& out)
{
    AVCodecContext* c = s_->codec.get();
    AVPacket* pkt = s_->packet.get();
    std::int64_t produced = 0;  // in output samples
    bool failed = false;
    if (av_new_packet(pkt, int(size)) < 0)
        return;
    std::memcpy(pkt->data, data, size);
    int sent = avcodec_send_packet(c, pkt);
    av_packet_unref(pkt);
    if (sent < 0 && sent != AVERROR(EAGAIN))
        failed = true;
    int errors = 0;
    for (int i = 0; i < kMaxReceives; ++i) {
        const int got = avcodec_receive_frame(c, s_->frame.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0) {
            failed = true;
            if (++errors >= kMaxErrors)
                break;
            continue;
        }
        if (out.size() >= kMaxOutputBytes || !Convert(s_->frame.get(), out, produced))
            failed = true;
        av_frame_unref(s_->frame.get());
    }
    if (!failed)
        return;

    // The frame's length in samples at the decoder's rate: from its header
    // (through the parser or the codec's own arithmetic), else from the
    // format's byte rate.
    std::int64_t expected = duration > 0 ? duration : av_get_audio_frame_duration(c, int(size));
    std::int64_t rate = c->sample_rate > 0 ? c->sample_rate : s_->outRate;
    if (expected <= 0 && s_->avgBytesPerSec > 0) {
        expected = std::int64_t(size) * s_->outRate / s_->avgBytesPerSec;
        rate = s_->outRate;
    }
    if (expected <= 0 || rate <= 0)
        return;
    expected = std::min(av_rescale(expected, s_->outRate, rate), kMaxSilenceSeconds * s_->outRate);
    if (expected <= produced || out.size() >= kMaxOutputBytes)
        return;
    const std::size_t silence = std::size_t(expected - produced) * std::size_t(s_->outFrameBytes);
    // Silence of 16-bit and float samples alike is all zero bytes.
    out.resize(out.size() + silence, 0);
}

bool AudioDecoder::Convert(const AVFrame* frame, std::vector<std::uint8_t>& out, std::int64_t& samples)
{
    if (frame->nb_samples <= 0)
        return true;
    AVChannelLayout layout{};
    if (frame->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&layout, &frame->ch_layout);
    else
        av_channel_layout_copy(&layout, &s_->codec->ch_layout);
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : s_->codec->sample_rate;
    if (!s_->resampler || frame->format != s_->inFormat || rate != s_->inRate ||
        av_channel_layout_compare(&layout, &s_->inLayout) != 0) {
        s_->resampler.reset();
        SwrContext* swr = nullptr;
        if (rate <= 0 || layout.nb_channels <= 0 ||
            swr_alloc_set_opts2(&swr, &s_->outLayout, s_->outFormat, s_->outRate, &layout,
                                AVSampleFormat(frame->format), rate, 0, nullptr) < 0) {
            av_channel_layout_uninit(&layout);
            return false;
        }
        s_->resampler.reset(swr);
        if (swr_init(swr) < 0) {
            s_->resampler.reset();
            av_channel_layout_uninit(&layout);
            return false;
        }
        s_->inFormat = frame->format;
        s_->inRate = rate;
        av_channel_layout_uninit(&s_->inLayout);
        av_channel_layout_copy(&s_->inLayout, &layout);
    }
    av_channel_layout_uninit(&layout);

    const int room = swr_get_out_samples(s_->resampler.get(), frame->nb_samples);
    if (room <= 0)
        return room == 0;
    const std::size_t old = out.size();
    out.resize(old + std::size_t(room) * std::size_t(s_->outFrameBytes));
    std::uint8_t* dst = out.data() + old;
    const int n = swr_convert(s_->resampler.get(), &dst, room,
                              const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    out.resize(old + std::size_t(std::max(n, 0)) * std::size_t(s_->outFrameBytes));
    if (n < 0)
        return false;
    samples += n;
    return true;
}

void AudioDecoder::Flush()
{
    skip_ = 0;
    avcodec_flush_buffers(s_->codec.get());
    if (s_->parser) {
        s_->parser.reset(av_parser_init(s_->codec->codec_id));
        if (s_->parser && s_->parserContext) {
            s_->parserContext.reset(avcodec_alloc_context3(nullptr));
            if (s_->parserContext)
                s_->parserContext->codec_id = s_->codec->codec_id;
            else
                s_->parser.reset();
        }
    }
    // What the resampler holds back belongs to the stream before.
    s_->resampler.reset();
    s_->inFormat = -1;
}
