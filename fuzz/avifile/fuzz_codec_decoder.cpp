// libFuzzer target for compressed video behind the frame getter
// (CodecDecoder over libavcodec). Input layout:
//   byte 0      the codec: an index into kCodecs, or 0xFF for the four
//               bytes after the header as biCompression
//   byte 1      bit 0: 32-bit output; bits 1-2: biBitCount 24, 16, 8 or 12
//   bytes 2-3   width and height (1 to 256)
//   bytes 4-5   how many bytes follow the 40-byte header in the stream
//               format (little-endian; the codec's extradata, or a palette)
//   those bytes
//   then samples, each a 16-bit little-endian word (bit 15: key frame,
//   bits 0-14: size, 0 an empty sample) and its bytes, at most 64.
// Frames are asked for in an order that starts runs, continues them, steps
// back and jumps; every frame given must be a whole packed DIB.
// Seeds: make-codec-seeds.sh.
#include "CodecDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kCodecs[] = {
    mmioFOURCC('M', 'J', 'P', 'G'), mmioFOURCC('F', 'M', 'P', '4'), mmioFOURCC('X', 'V', 'I', 'D'),
    mmioFOURCC('D', 'X', '5', '0'), mmioFOURCC('H', '2', '6', '4'), mmioFOURCC('d', 'v', 's', 'd'),
    mmioFOURCC('c', 'v', 'i', 'd'), mmioFOURCC('M', 'S', 'V', 'C'), mmioFOURCC('m', 'r', 'l', 'e'),
    mmioFOURCC('D', 'I', 'V', '3'), mmioFOURCC('M', 'P', 'G', '2'), mmioFOURCC('I', 'V', '3', '2'),
};

void CheckFrame(const std::vector<std::uint8_t>& frame, int bits, int w, int h)
{
    if (frame.size() < sizeof(BITMAPINFOHEADER))
        __builtin_trap();
    BITMAPINFOHEADER b;
    std::memcpy(&b, frame.data(), sizeof b);
    const std::size_t stride = (std::size_t(w) * bits + 31) / 32 * 4;
    if (b.biSize != 40 || b.biWidth != w || b.biHeight != h || b.biBitCount != bits ||
        b.biCompression != BI_RGB || b.biClrUsed != 0 || b.biSizeImage != stride * std::size_t(h) ||
        frame.size() != 40 + b.biSizeImage)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    const std::uint8_t* p = data + 6;
    const std::uint8_t* end = data + size;
    DWORD compression = 0;
    if (data[0] == 0xFF) {
        if (end - p < 4)
            return 0;
        std::memcpy(&compression, p, 4);
        p += 4;
    } else {
        compression = kCodecs[data[0] % (sizeof kCodecs / sizeof kCodecs[0])];
    }
    const int bits = data[1] & 1 ? 32 : 24;
    const WORD bitCount = WORD(std::array<int, 4>{24, 16, 8, 12}[(data[1] >> 1) & 3]);
    const int w = data[2] + 1, h = data[3] + 1;
    const std::size_t extra = std::min<std::size_t>(data[4] | data[5] << 8, std::size_t(end - p));

    BITMAPINFOHEADER b{};
    b.biSize = sizeof b;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = bitCount;
    b.biCompression = compression;
    std::vector<std::uint8_t> format(sizeof b + extra);
    std::memcpy(format.data(), &b, sizeof b);
    std::memcpy(format.data() + sizeof b, p, extra);
    p += extra;

    // The samples lie in the input itself; a chunk's offset is its place there.
    std::vector<avifile::SampleChunk> chunks;
    while (end - p >= 2 && chunks.size() < 64) {
        const unsigned word = p[0] | p[1] << 8;
        p += 2;
        const std::size_t n = std::min<std::size_t>(word & 0x7FFF, std::size_t(end - p));
        chunks.push_back({std::uint64_t(p - data), std::uint32_t(n),
                          word & 0x8000 ? std::uint32_t(AVIIF_KEYFRAME) : 0u, 0});
        p += n;
    }
    if (chunks.empty())
        return 0;

    // Frames in order are decoded ahead on the decoder's thread, which reads
    // the samples until the decoder is gone.
    avifile::CodecDecoder::Samples samples;
    const avifile::SampleTable table(chunks);
    samples.chunks = &table;
    samples.read = [&](std::size_t i, std::uint8_t* dst) {
        std::memcpy(dst, data + chunks[i].offset, chunks[i].size);
        return true;
    };
    samples.fixed = true;
    auto decoder = avifile::CodecDecoder::Open(format.data(), format.size(), 0, bits, std::move(samples));
    if (!decoder)
        return 0;
    const std::int64_t last = std::int64_t(chunks.size()) - 1;
    std::vector<std::uint8_t> frame;
    for (const std::int64_t n : {std::int64_t(0), last, last / 2, last / 2 + 1, std::int64_t(1),
                                 std::int64_t(0), last + 1, last - 1, std::int64_t(-1)}) {
        if (decoder->Frame(n, frame))
            CheckFrame(frame, bits, w, h);
        else if (!frame.empty())
            __builtin_trap();
    }
    for (std::int64_t n = 0; n <= last; ++n)
        if (decoder->Frame(n, frame))
            CheckFrame(frame, bits, w, h);
    return 0;
}
