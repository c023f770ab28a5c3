// The frame getter: reads a video stream's sample and has FrameDecoder turn
// it into a displayable packed DIB, converted on request to 24 or 32 bits.
// Compressed video goes to CodecDecoder (libavcodec), which gives 24 bits
// unless 32 are asked for.
#include "AviFile.h"

#include "DibConvert.h"
#include "FrameDecoder.h"
#include "Handles.h"

#include <cstring>
#include <memory>
#include <new>

using namespace avifile;

namespace {

// Asking for AVIGETFRAMEF_BESTDISPLAYFMT is the same as asking for nothing.
const BITMAPINFOHEADER* const kBestDisplayFormat = reinterpret_cast<const BITMAPINFOHEADER*>(1);

bool ReadChunk(IGetFrame& g, std::size_t index)
{
    const SampleChunk c = g.data->chunks[index];
    g.sample.resize(c.size);
    return c.size == 0 || g.data->file->ReadAt(c.offset, g.sample.data(), c.size);
}

// Uncompressed frames stand alone; an empty chunk repeats the frame before.
bool DecodeStandalone(IGetFrame& g, std::int64_t index)
{
    while (index >= 0 && g.data->chunks[std::size_t(index)].size == 0)
        --index;
    if (index < 0)
        return false;
    if (index == g.frameIndex)
        return true;
    g.frameIndex = -1;
    const auto& f = g.data->format;
    if (!ReadChunk(g, std::size_t(index)) ||
        !DecodeFrame(f.data(), f.size(), g.sample.data(), g.sample.size(), g.frame))
        return false;
    g.frameIndex = index;
    return true;
}

// RLE samples may be delta frames: draw from the last key frame (or from
// the frame already decoded, when it lies on the way) up to the one asked for.
bool DecodeDelta(IGetFrame& g, std::int64_t index)
{
    if (index == g.frameIndex)
        return true;
    std::int64_t from = index;
    while (from > 0 && !(g.data->chunks[std::size_t(from)].flags & AVIIF_KEYFRAME) &&
           from - 1 != g.frameIndex)
        --from;
    const bool continuing = from - 1 == g.frameIndex && g.frameIndex >= 0 &&
                            !(g.data->chunks[std::size_t(from)].flags & AVIIF_KEYFRAME);
    if (!continuing)
        g.frame.clear();
    g.frameIndex = -1;
    const auto& f = g.data->format;
    for (std::int64_t i = from; i <= index; ++i) {
        if (g.data->chunks[std::size_t(i)].size == 0 && !g.frame.empty())
            continue;
        if (!ReadChunk(g, std::size_t(i)) ||
            !DecodeFrameOver(f.data(), f.size(), g.sample.data(), g.sample.size(), g.frame))
            return false;
    }
    g.frameIndex = index;
    return true;
}

// Compressed video (CodecDecoder) and movies read through libavformat
// (MovieFrames): the decoder keeps its own run from key frame to frame.
template <class Decoder>
bool DecodeWith(IGetFrame& g, Decoder& decoder, std::int64_t index)
{
    if (index == g.frameIndex)
        return true;
    g.frameIndex = -1;
    if (!decoder.Frame(index, g.frame))
        return false;
    g.frameIndex = index;
    return true;
}

}  // namespace

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pstream, const BITMAPINFOHEADER* wanted)
{
    IAVIStream* s = Live(pstream);
    if (!s || s->data->info.fccType != streamtypeVIDEO || s->data->format.size() < sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFOHEADER format;
    std::memcpy(&format, s->data->format.data(), sizeof format);
    WORD bits = 0;
    if (wanted && wanted != kBestDisplayFormat) {
        // Only a change of depth to 24 or 32 bits is offered, not scaling.
        if (wanted->biCompression != BI_RGB ||
            (wanted->biBitCount != 0 && wanted->biBitCount != 24 && wanted->biBitCount != 32) ||
            (wanted->biWidth != 0 && wanted->biWidth != format.biWidth) ||
            (wanted->biHeight != 0 && wanted->biHeight != format.biHeight &&
             wanted->biHeight != -format.biHeight))
            return nullptr;
        bits = wanted->biBitCount;
    }
    try {
        auto g = std::make_unique<IGetFrame>();
        g->data = s->data;
        g->wantedBits = bits;
        g->deltaFrames = format.biCompression == BI_RLE8 || format.biCompression == BI_RLE4;
        if (s->data->movie) {
            g->movie = MovieFrames::Open(s->data->movie, bits == 32 ? 32 : 24);
            if (!g->movie)
                return nullptr;
        } else if (!OwnDecoderReads(format.biCompression)) {
            // No decoder on the system, or one that refuses the format:
            // no getter, as for any video that cannot be decompressed.
            // The decoder may read ahead on a thread of its own, except in a
            // stream still being written, whose table grows between calls.
            const auto& f = s->data->format;
            CodecDecoder::Samples samples;
            samples.chunks = &s->data->chunks;
            samples.read = [data = s->data](std::size_t i, std::uint8_t* dst) {
                const SampleChunk c = data->chunks[i];
                return data->file->ReadAt(c.offset, dst, c.size);
            };
            samples.fixed = !s->session;
            g->codec = CodecDecoder::Open(f.data(), f.size(), s->data->info.fccHandler,
                                          bits == 32 ? 32 : 24, std::move(samples));
            if (!g->codec)
                return nullptr;
        }
        RegisterHandle(g.get());
        return g.release();
    } catch (...) {
        return nullptr;
    }
}

void* AVIStreamGetFrame(PGETFRAME pg, LONG pos)
{
    IGetFrame* g = Live(pg);
    if (!g)
        return nullptr;
    const std::int64_t index = std::int64_t(pos) - std::int64_t(g->data->info.dwStart);
    const std::int64_t count = g->movie ? std::int64_t(g->data->info.dwLength) : std::int64_t(g->data->chunks.size());
    if (index < 0 || index >= count)
        return nullptr;
    try {
        const bool ok = g->movie         ? DecodeWith(*g, *g->movie, index)
                        : g->codec       ? DecodeWith(*g, *g->codec, index)
                        : g->deltaFrames ? DecodeDelta(*g, index)
                                         : DecodeStandalone(*g, index);
        if (!ok) {
            g->frameIndex = -1;
            return nullptr;
        }
        if (g->wantedBits == 0 || g->codec || g->movie)
            return g->frame.data();
        if (!ConvertDib(g->frame.data(), g->frame.size(), g->wantedBits, g->converted))
            return nullptr;
        return g->converted.data();
    } catch (const std::bad_alloc&) {
        g->frameIndex = -1;
        return nullptr;
    }
}

const char* AviVideoCodecName(DWORD biCompression, DWORD fccHandler, BOOL* hasDecoder)
{
    bool decodable = false;
    const char* name =
        OwnDecoderReads(biCompression) ? nullptr : CodecLongName(biCompression, fccHandler, &decodable);
    if (hasDecoder)
        *hasDecoder = name && decodable;
    return name;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME pg)
{
    IGetFrame* g = Live(pg);
    if (!g)
        return AVIERR_BADHANDLE;
    UnregisterHandle(g);
    delete g;
    return S_OK;
}
