// Sound files read through libavformat into one audio stream of the
// library (SoundFile.h). The stream's bytes (MP3 frames, or the decoded
// PCM) go into a file of our own that has no name: it is created in a
// private folder and unlinked at once, so it goes when the last stream
// reading it is released.
#include "SoundFile.h"

#include "LibavHandles.h"

#include "SoundFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The extensions read through libavformat, and the demuxers that may read
// them: only sound formats, and never one that follows references to
// other files or to the network.
constexpr const char* kExtensions[] = {".mp3", ".flac", ".ogg", ".oga", ".opus", ".m4a",
                                       ".aac", ".wma",  ".ac3", ".mp2", ".aif", ".aiff"};
constexpr const char* kDemuxers = "mp3,flac,ogg,mov,aac,asf,ac3,aiff";
// Those and WAVE, for the files DecodeSoundFiles joins.
constexpr const char* kDecodeDemuxers = "wav,mp3,flac,ogg,mov,aac,asf,ac3,aiff";
// Has to be kept in step with kExtensions by hand; .wav is the one extra, because IsSoundFileName
// accepts it as well.
constexpr const char* kPatterns =
    "*.wav;*.mp3;*.flac;*.ogg;*.oga;*.opus;*.m4a;*.aac;*.wma;*.ac3;*.mp2;*.aif;*.aiff";
// The most bytes a soundtrack may take in the library (a sample table's
// sizes are 32-bit): over three hours of 16-bit stereo at 48 kHz.
constexpr std::uint64_t kMaxBytes = std::uint64_t(std::numeric_limits<std::int32_t>::max());
// Tested on the container's parameters in ReadSoundFile and again on the opened decoder's in
// Decode.
constexpr int kMaxChannels = 8;

// MPEGLAYER3WAVEFORMAT's fields behind the WAVEFORMATEX.
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr WORD MPEGLAYER3_ID_MPEG = 1;
constexpr DWORD MPEGLAYER3_FLAG_PADDING_ISO = 0;
// 2 + 4 + 2 + 2 + 2 bytes, the five fields CopyFrames writes behind the WAVEFORMATEX.
constexpr WORD kMp3ExtraSize = 12;

// The dot counts only behind the last slash: "/a.b/song" gives an empty string, "/a.b/Song.MP3"
// gives ".mp3". Only ASCII letters are lowered, so the result does not depend on the locale.
std::string LowerExtension(const std::string& name)
{
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return ext;
}

using avifile::FormatPtr;
using avifile::FramePtr;
using avifile::PacketPtr;
using avifile::SwrPtr;
using CodecPtr = avifile::CodecContextPtr;

// Opens the file at path with only the given demuxers and the file
// protocol, and finds its best audio stream (the others are discarded).
// AVIERR_MEMORY, or REGDB_E_CLASSNOTREG when it holds no sound we read.
HRESULT OpenSoundInput(const std::string& path, const char* demuxers, FormatPtr& format, int& index)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return AVIERR_MEMORY;
    raw->format_whitelist = av_strdup(demuxers);
    raw->protocol_whitelist = av_strdup("file");
    if (!raw->format_whitelist || !raw->protocol_whitelist) {
        avformat_free_context(raw);
        return AVIERR_MEMORY;
    }
    // "file:" keeps a name with a colon in it from naming a protocol.
    const std::string url = "file:" + path;
    if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0)
        return REGDB_E_CLASSNOTREG;  // raw is freed on failure
    format.reset(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return REGDB_E_CLASSNOTREG;
    index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return REGDB_E_CLASSNOTREG;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != index)
            format->streams[i]->discard = AVDISCARD_ALL;
    return S_OK;
}

// Opens a decoder of the stream, on one thread. AVIERR_MEMORY, or
// REGDB_E_CLASSNOTREG when none takes it or its channels or rate are
// outside what we keep.
HRESULT OpenSoundDecoder(const AVCodecParameters& par, CodecPtr& ctx)
{
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    if (!codec)
        return REGDB_E_CLASSNOTREG;
    ctx.reset(avcodec_alloc_context3(codec));
    if (!ctx)
        return AVIERR_MEMORY;
    if (avcodec_parameters_to_context(ctx.get(), &par) < 0)
        return REGDB_E_CLASSNOTREG;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return REGDB_E_CLASSNOTREG;
    const int channels = ctx->ch_layout.nb_channels;
    if (channels < 1 || channels > kMaxChannels || ctx->sample_rate < 1)
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

}  // namespace

namespace avifile {

// A file for the stream's bytes that no other program can reach. Its
// failures, like those of writing it, are AVIERR_FILEWRITE: the temporary
// folder failed, not the sound file.
HRESULT CreateNamelessFile(std::shared_ptr<avifile::File>& out)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp && *tmp ? tmp : "/tmp");
    std::string dir = base + "/reelwright-sound-XXXXXX";
    if (!mkdtemp(dir.data())) {
        avifile::NoteFailure(errno, base);
        return AVIERR_FILEWRITE;
    }
    const std::string path = dir + "/soundtrack";
    const HRESULT hr = avifile::File::Create(path, true, out);
    unlink(path.c_str());
    rmdir(dir.c_str());
    return hr == S_OK ? S_OK : AVIERR_FILEWRITE;
}

bool SendNextPacket(AVFormatContext* format, AVCodecContext* ctx, AVPacket* packet, int index)
{
    for (;;) {
        if (av_read_frame(format, packet) < 0) {
            avcodec_send_packet(ctx, nullptr);
            return false;
        }
        const bool ours = packet->stream_index == index;
        if (ours)
            avcodec_send_packet(ctx, packet);
        av_packet_unref(packet);
        if (ours)
            return true;
    }
}

}  // namespace avifile

namespace {

// One decoded sample of any of libavcodec's formats as a 16-bit sample,
// rounded, clipped at full scale.
std::int16_t ToS16(const AVFrame* f, int channel, int index, int channels)
{
    const auto fmt = AVSampleFormat(f->format);
    // Planar formats keep each channel in a plane of its own; packed ones interleave them all in
    // plane 0. In packed stereo, index 3 of channel 1 is element 3 * 2 + 1 = 7.
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int plane = planar ? channel : 0;
    const int at = planar ? index : index * channels + channel;
    const std::uint8_t* p = f->extended_data[plane];
    auto clip = [](double v) {
        // Full scale is 32768, so -1.0 fits exactly as -32768, while 1.0 becomes 32768 and is
        // clipped to 32767.
        return std::int16_t(std::clamp(std::lround(v * 32768.0), long(-32768), long(32767)));
    };
    switch (av_get_packed_sample_fmt(fmt)) {
    // Unsigned 8-bit sound has its zero at 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
    // 32512.
    case AV_SAMPLE_FMT_U8: return std::int16_t((int(p[at]) - 128) * 256);
    case AV_SAMPLE_FMT_S16: {
        std::int16_t v;
        std::memcpy(&v, p + 2 * at, 2);
        return v;
    }
    case AV_SAMPLE_FMT_S32: {
        std::int32_t v;
        std::memcpy(&v, p + 4 * at, 4);
        // Keeps the upper 16 bits, so 0x12345678 becomes 0x1234; the 64-bit case does the same
        // with a shift of 48.
        return std::int16_t(v >> 16);
    }
    case AV_SAMPLE_FMT_S64: {
        std::int64_t v;
        std::memcpy(&v, p + 8 * at, 8);
        return std::int16_t(v >> 48);
    }
    case AV_SAMPLE_FMT_FLT: {
        float v;
        std::memcpy(&v, p + 4 * at, 4);
        // NaN and infinity become silence, since lround has no defined result for them.
        return clip(std::isfinite(v) ? v : 0.0);
    }
    case AV_SAMPLE_FMT_DBL: {
        double v;
        std::memcpy(&v, p + 8 * at, 8);
        return clip(std::isfinite(v) ? v : 0.0);
    }
    default: return 0;
    }
}

class SoundReader {
public:
    // A failed packet allocation cannot be returned from here, so CopyFrames and Decode test
    // packet_ before they use it.
    SoundReader(AVFormatContext* format, int index, std::shared_ptr<avifile::File> file)
        : format_(format), index_(index), file_(std::move(file)), packet_(av_packet_alloc())
    {
    }

    // MP3: every frame as it is, a chunk each.
    HRESULT CopyFrames(avifile::StreamData& s, const AVCodecParameters& par)
    {
        if (!packet_)
            return AVIERR_MEMORY;
        while (av_read_frame(format_, packet_.get()) >= 0) {
            if (packet_->stream_index == index_ && packet_->size > 0) {
                const std::uint64_t at = file_->Size();
                if (at + std::uint64_t(packet_->size) > kMaxBytes) {
                    av_packet_unref(packet_.get());
                    return AVIERR_MEMORY;
                }
                if (!file_->Append(packet_->data, std::size_t(packet_->size))) {
                    av_packet_unref(packet_.get());
                    return AVIERR_FILEWRITE;
                }
                s.AddChunk(at, std::uint32_t(packet_->size), AVIIF_KEYFRAME);
            }
            av_packet_unref(packet_.get());
        }
        if (s.chunks.empty())
            return REGDB_E_CLASSNOTREG;
        if (!file_->Flush())
            return AVIERR_FILEWRITE;

        const WORD channels = WORD(par.ch_layout.nb_channels);
        const DWORD rate = DWORD(par.sample_rate);
        // MPEG-1 frames hold 1152 samples, MPEG-2 and 2.5 frames 576.
        const WORD perFrame = rate >= 32000 ? 1152 : 576;
        const std::uint64_t seconds1000 = std::uint64_t(s.chunks.size()) * perFrame * 1000 / rate;
        WAVEFORMATEX wf{};
        wf.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
        wf.nChannels = channels;
        wf.nSamplesPerSec = rate;
        wf.nAvgBytesPerSec = seconds1000 ? DWORD(s.TotalBytes() * 1000 / seconds1000) : DWORD(par.bit_rate / 8);
        wf.nBlockAlign = perFrame;
        wf.wBitsPerSample = 0;
        wf.cbSize = kMp3ExtraSize;
        s.format.resize(sizeof wf + kMp3ExtraSize);
        std::memcpy(s.format.data(), &wf, sizeof wf);
        std::uint8_t* extra = s.format.data() + sizeof wf;
        const WORD id = MPEGLAYER3_ID_MPEG, framesPerBlock = 1, delay = 0;
        const DWORD flags = MPEGLAYER3_FLAG_PADDING_ISO;
        const WORD blockSize = WORD(std::min<std::uint64_t>(s.TotalBytes() / s.chunks.size(), 0xFFFF));
        std::memcpy(extra, &id, 2);
        std::memcpy(extra + 2, &flags, 4);
        std::memcpy(extra + 6, &blockSize, 2);
        std::memcpy(extra + 8, &framesPerBlock, 2);
        std::memcpy(extra + 10, &delay, 2);

        s.info.dwScale = perFrame;
        s.info.dwRate = rate;
        s.info.dwSampleSize = 0;
        return S_OK;
    }

    // Anything else: decoded to 16-bit PCM, one chunk.
    HRESULT Decode(avifile::StreamData& s, const AVCodecParameters& par)
    {
        CodecPtr ctx;
        if (HRESULT hr = OpenSoundDecoder(par, ctx); hr != S_OK)
            return hr;
        FramePtr frame(av_frame_alloc());
        if (!frame || !packet_)
            return AVIERR_MEMORY;
        channels_ = ctx->ch_layout.nb_channels;
        rate_ = ctx->sample_rate;
        HRESULT result = S_OK;
        for (bool more = true; result == S_OK && more;) {
            more = avifile::SendNextPacket(format_, ctx.get(), packet_.get(), index_);
            while (result == S_OK && avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
                result = Append(frame.get());
                av_frame_unref(frame.get());
            }
        }
        if (result == S_OK && !pcm_.empty())
            result = Spill();
        if (result != S_OK)
            return result;
        if (total_ == 0)
            return REGDB_E_CLASSNOTREG;
        if (!file_->Flush())
            return AVIERR_FILEWRITE;
        s.AddChunk(0, std::uint32_t(total_), AVIIF_KEYFRAME);

        WAVEFORMATEX wf{};
        wf.wFormatTag = WAVE_FORMAT_PCM;
        wf.nChannels = WORD(channels_);
        wf.nSamplesPerSec = DWORD(rate_);
        wf.wBitsPerSample = 16;
        wf.nBlockAlign = WORD(2 * channels_);
        wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
        s.format.resize(sizeof wf);
        std::memcpy(s.format.data(), &wf, sizeof wf);
        s.info.dwScale = wf.nBlockAlign;
        s.info.dwRate = wf.nAvgBytesPerSec;
        s.info.dwSampleSize = wf.nBlockAlign;
        return S_OK;
    }

private:
    // A frame's samples, interleaved, behind those before. Frames whose
    // rate or channels differ from the stream's first (a chained Ogg file
    // changing course) are left out.
    HRESULT Append(const AVFrame* f)
    {
        if (f->ch_layout.nb_channels != channels_ || f->sample_rate != rate_ || f->nb_samples <= 0)
            return S_OK;
        const std::size_t bytes = std::size_t(f->nb_samples) * std::size_t(channels_) * 2;
        // Counts the bytes already in the file, those waiting in pcm_ and the new ones, before the
        // buffer grows.
        if (total_ + pcm_.size() + bytes > kMaxBytes)
            return AVIERR_MEMORY;
        const std::size_t old = pcm_.size();
        pcm_.resize(old + bytes);
        std::uint8_t* out = pcm_.data() + old;
        for (int i = 0; i < f->nb_samples; ++i)
            for (int c = 0; c < channels_; ++c) {
                const std::int16_t v = ToS16(f, c, i, channels_);
                std::memcpy(out, &v, 2);
                out += 2;
            }
        // Spilling at 1 MiB, about 5.5 seconds of 48 kHz stereo, keeps memory use small however
        // long the sound is.
        return pcm_.size() >= (std::size_t(1) << 20) ? Spill() : S_OK;
    }

    HRESULT Spill()
    {
        if (!file_->Append(pcm_.data(), pcm_.size()))
            return AVIERR_FILEWRITE;
        total_ += pcm_.size();
        pcm_.clear();
        return S_OK;
    }

    // Borrowed: the caller's FormatPtr has to outlive the reader.
    AVFormatContext* format_;
    int index_;
    std::shared_ptr<avifile::File> file_;
    PacketPtr packet_;
    int channels_ = 0;
    int rate_ = 0;
    std::vector<std::uint8_t> pcm_;
    // Bytes already written to the file, without those still in pcm_.
    std::uint64_t total_ = 0;
};

}  // namespace

bool IsSoundFileName(const std::string& name)
{
    const std::string ext = LowerExtension(name);
    return ext == ".wav" || avifile::IsOtherSoundFileName(name);
}

const char* SoundFilePatterns()
{
    return kPatterns;
}

namespace avifile {

// False for .wav, which is not in kExtensions, and for a name without an extension.
bool IsOtherSoundFileName(const std::string& name)
{
    const std::string ext = LowerExtension(name);
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* e) { return ext == e; });
}

HRESULT ReadSoundFile(const std::string& path, std::vector<std::shared_ptr<StreamData>>& streams)
{
    streams.clear();
    libav::RouteLog();
    FormatPtr format;
    int index = -1;
    if (HRESULT hr = OpenSoundInput(path, kDemuxers, format, index); hr != S_OK)
        return hr;
    const AVCodecParameters& par = *format->streams[index]->codecpar;
    if (par.ch_layout.nb_channels < 1 || par.ch_layout.nb_channels > kMaxChannels || par.sample_rate < 1)
        return REGDB_E_CLASSNOTREG;

    std::shared_ptr<File> file;
    if (HRESULT hr = CreateNamelessFile(file); hr != S_OK)
        return hr;
    auto s = std::make_shared<StreamData>();
    s->file = file;
    s->info.fccType = streamtypeAUDIO;
    s->info.dwQuality = 0xFFFFFFFFu;
    SoundReader reader(format.get(), index, file);
    const HRESULT hr = par.codec_id == AV_CODEC_ID_MP3 ? reader.CopyFrames(*s, par) : reader.Decode(*s, par);
    if (hr != S_OK)
        return hr;
    // PCM is read a second at a time; frames one by one (the largest).
    if (s->info.dwSampleSize)
        s->info.dwSuggestedBufferSize = DWORD(std::min<std::uint64_t>(s->info.dwRate, s->TotalBytes()));
    s->SyncInfo();
    streams.push_back(std::move(s));
    return S_OK;
}

}  // namespace avifile

namespace {

// A layout of that many channels in the usual order when the file says
// none (a WAVE file without a channel mask).
AVChannelLayout KnownLayout(const AVChannelLayout& layout)
{
    AVChannelLayout out{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
        av_channel_layout_default(&out, layout.nb_channels);
    else
        av_channel_layout_copy(&out, &layout);
    return out;
}

// Decodes one file onto the end of out (whose rate and channels are set
// by the first file). False when the file cannot be read as sound.
bool DecodeOneFile(const std::string& path, double maxSeconds, DecodedSound& out, AVChannelLayout& outLayout)
{
    FormatPtr format;
    int index = -1;
    CodecPtr ctx;
    if (OpenSoundInput(path, kDecodeDemuxers, format, index) != S_OK ||
        OpenSoundDecoder(*format->streams[index]->codecpar, ctx) != S_OK)
        return false;
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet)
        return false;
    const int channels = ctx->ch_layout.nb_channels;
    const int rate = ctx->sample_rate;
    if (out.channels == 0) {
        out.rate = rate;
        out.channels = channels;
        av_channel_layout_uninit(&outLayout);
        outLayout = KnownLayout(ctx->ch_layout);
    }
    const std::int64_t maxFrames = maxSeconds < 0 ? -1 : std::llround(maxSeconds * out.rate);
    if (maxFrames >= 0 && out.Frames() >= maxFrames)
        return true;
    AVChannelLayout inLayout = KnownLayout(ctx->ch_layout);
    SwrContext* rawSwr = nullptr;
    const int made = swr_alloc_set_opts2(&rawSwr, &outLayout, AV_SAMPLE_FMT_S16, out.rate, &inLayout,
                                         ctx->sample_fmt, rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    SwrPtr swr(rawSwr);
    if (made < 0 || !swr || swr_init(swr.get()) < 0)
        return false;

    const std::uint64_t maxSamples = kMaxBytes / 2;
    bool full = false;
    std::int64_t decodedFrames = 0;
    // Converts `count` input frames (none: the resampler's rest).
    const auto convert = [&](const std::uint8_t** data, int count) {
        const int room = swr_get_out_samples(swr.get(), count);
        if (room <= 0)
            return true;
        const std::size_t old = out.samples.size();
        if (old + std::size_t(room) * std::size_t(out.channels) > maxSamples)
            return false;
        out.samples.resize(old + std::size_t(room) * std::size_t(out.channels));
        std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.samples.data() + old);
        const int got = swr_convert(swr.get(), &dst, room, data, count);
        out.samples.resize(old + std::size_t(std::max(got, 0)) * std::size_t(out.channels));
        if (maxFrames >= 0 && out.Frames() >= maxFrames)
            full = true;
        return got >= 0;
    };
    for (bool more = true; !full && more;) {
        more = avifile::SendNextPacket(format.get(), ctx.get(), packet.get(), index);
        while (!full && avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            // Frames whose rate or channels differ from the stream's first
            // (a chained Ogg file changing course) are left out.
            const bool same = frame->ch_layout.nb_channels == channels && frame->sample_rate == rate;
            bool ok = true;
            if (same && frame->nb_samples > 0) {
                decodedFrames += frame->nb_samples;
                ok = convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            }
            av_frame_unref(frame.get());
            if (!ok)
                return false;
        }
    }
    if (!full && !convert(nullptr, 0))
        return false;
    if (maxFrames >= 0 && out.Frames() > maxFrames)
        out.samples.resize(std::size_t(maxFrames) * std::size_t(out.channels));
    return decodedFrames > 0;
}

}  // namespace

int DecodeSoundFiles(const std::vector<std::string>& paths, double maxSeconds, DecodedSound& out)
{
    out = DecodedSound();
    libav::RouteLog();
    AVChannelLayout layout{};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!DecodeOneFile(paths[i], maxSeconds, out, layout)) {
            av_channel_layout_uninit(&layout);
            out = DecodedSound();
            return int(i);
        }
    }
    av_channel_layout_uninit(&layout);
    return -1;
}
