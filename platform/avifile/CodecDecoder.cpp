// Compressed video through libavcodec: codec lookup by fourcc, opening a
// decoder for a stream format, and giving frames: from the read-ahead
// threads when the caller goes through the movie in order, else from a
// decode run on the caller's thread (DecodeRun.h), converted into a DIB on
// the caller's thread (FrameScaler.h) while the threads decode the next.
#include "CodecDecoder.h"

#include "DecodeRun.h"
#include "DibLayout.h"
#include "FrameScaler.h"
#include "LibavHandles.h"
#include "RiffReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace avifile {

bool OwnDecoderReads(DWORD c)
{
    return c == BI_RGB || c == BI_RLE8 || c == BI_RLE4 || c == BI_BITFIELDS || c == kFourccDIB;
}

const char* CodecLongName(DWORD compression, DWORD handler, bool* hasDecoder)
{
    const AVCodecID id = RiffVideoCodec(compression, handler);
    if (hasDecoder)
        *hasDecoder = id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
    if (id == AV_CODEC_ID_NONE)
        return nullptr;
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && d->long_name ? d->long_name : nullptr;
}

struct CodecDecoder::State {
    State(int width, int height, int bits, Samples s)
        : samples(std::move(s)), scaler(width, height, bits)
    {
    }

    Samples samples;
    FramePtr shown;  // the picture being converted for the caller
    FrameScaler scaler;

    // runs[0] is the caller's, and the first decoding thread's; runs[1]
    // exists for codecs whose every picture stands alone (every sample a
    // key frame), where a second thread decodes every other frame.
    Run runs[2];
    int decoders = 1;
    std::int64_t asked = -2;  // the frame the caller asked for last

    // Declared last: its threads end before the runs and samples they use go.
    std::unique_ptr<ReadAhead> ahead;
};

CodecDecoder::CodecDecoder(std::unique_ptr<State> s) : s_(std::move(s)) {}
CodecDecoder::~CodecDecoder() = default;

std::unique_ptr<CodecDecoder> CodecDecoder::Open(const std::uint8_t* format, std::size_t formatSize,
                                                 DWORD fccHandler, int bits, Samples samples)
{
    // What the decoder says of damaged data goes to the program's log; the
    // getter's result tells the caller.
    libav::RouteLog();
    // No stream format that the reader or the writer takes is larger.
    if (!format || formatSize < sizeof(BITMAPINFOHEADER) || formatSize > kMaxFormatSize ||
        (bits != 24 && bits != 32) || !samples.chunks || !samples.read)
        return nullptr;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format, sizeof h);
    if (OwnDecoderReads(h.biCompression) || h.biHeight == std::int32_t(0x80000000))
        return nullptr;
    const std::int64_t width = h.biWidth;
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    if (DibImageBytes(width, height, bits) == 0)
        return nullptr;
    RunFormat run;
    run.codec = avcodec_find_decoder(RiffVideoCodec(h.biCompression, fccHandler));
    if (!run.codec)
        return nullptr;
    run.tag = h.biCompression;
    run.width = int(width);
    run.height = int(height);
    run.bitCount = h.biBitCount;
    run.extradata = format + sizeof h;
    run.extradataSize = formatSize - sizeof h;
    // Codecs of 8 bits or fewer take their colours from the format's table.
    if (h.biBitCount > 0 && h.biBitCount <= 8 && h.biSize >= sizeof h && h.biSize <= formatSize) {
        const std::size_t full = std::size_t(1) << h.biBitCount;
        const std::size_t used = h.biClrUsed == 0 || h.biClrUsed > full ? full : h.biClrUsed;
        const std::size_t have = std::min(used, (formatSize - h.biSize) / 4);
        if (have > 0) {
            run.palette.assign(AVPALETTE_SIZE, 0);
            for (std::size_t i = 0; i < have; ++i) {
                const std::uint8_t* q = format + h.biSize + 4 * i;
                const std::uint32_t argb = 0xFF000000u | std::uint32_t(q[2]) << 16 |
                                           std::uint32_t(q[1]) << 8 | q[0];
                std::memcpy(run.palette.data() + 4 * i, &argb, 4);
            }
        }
    }

    auto s = std::make_unique<State>(run.width, run.height, bits, std::move(samples));
    if (!OpenRun(s->runs[0], run))
        return nullptr;
    s->shown.reset(av_frame_alloc());
    if (!s->shown)
        throw std::bad_alloc();
    // Pictures that each stand alone (Motion JPEG, DV) can be decoded two
    // at a time, on two codec contexts, when every sample is a key frame
    // (or empty); read-ahead needs a table that does not change.
    const AVCodecDescriptor* d = avcodec_descriptor_get(run.codec->id);
    bool standAlone = s->samples.fixed && d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
    for (const SampleChunk& c : *s->samples.chunks) {
        if (!standAlone)
            break;
        standAlone = c.size == 0 || (c.flags & AVIIF_KEYFRAME);
    }
    if (standAlone && OpenRun(s->runs[1], run))
        s->decoders = 2;
    if (s->samples.fixed)
        s->ahead = std::make_unique<ReadAhead>(s->runs, s->decoders, s->samples);
    return std::unique_ptr<CodecDecoder>(new CodecDecoder(std::move(s)));
}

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
        bool decoded = false;
        FramePtr picture;
        // The next frame in order comes from the threads; any other stops them.
        const bool taken = s.ahead && s.ahead->Take(index, picture);
        if (taken) {
            decoded = picture != nullptr;
            if (decoded) {
                av_frame_unref(s.shown.get());
                av_frame_move_ref(s.shown.get(), picture.get());
            }
        } else {
            Run& run = s.runs[0];
            decoded = Decode(run, s.samples, index);
            if (decoded) {
                av_frame_unref(s.shown.get());
                if (av_frame_ref(s.shown.get(), run.last.get()) < 0)
                    throw std::bad_alloc();
                // Going through the movie in order: the frames after this
                // one are decoded on the decoder's threads while this one
                // is converted here and used.
                if (inOrder && s.ahead && index + 1 < count)
                    s.ahead->Start(index + 1);
            }
        }
        ok = decoded && s.scaler.Convert(s.shown.get(), out);
    } catch (...) {
        out.clear();
        throw;
    }
    if (!ok)
        out.clear();
    return ok;
}

}  // namespace avifile
