// libFuzzer target for the wave mapper's decoder (AudioDecoder over
// libavcodec). Input layout:
//   byte 0      the format tag: an index into kTags, or 0xFF for the two
//               bytes after the header
//   byte 1      bits 0-2: channels - 1; bit 3: whole frames; bits 4-7: an
//               index into kRates
//   bytes 2-3   nBlockAlign (little-endian)
//   byte 4      cbSize: extra bytes of the format, which follow
//   then buffers, each a 16-bit little-endian size and its bytes, at most
//   64; a size of 0xFFFF flushes the decoder instead.
// Whatever comes in, every buffer must give whole samples of the output
// format, and no more than the decoder's bound.
#include "AudioDecoder.h"

#include <cstring>
#include <vector>

namespace {

constexpr WORD kTags[] = {0x0055, 0x0050, 0x2000, 0x0011, 0x0002, 0x0006, 0x0007, 0x00FF,
                          0x0161, 0x0031, 0x2001, 0x0001, 0xFFFE};
constexpr DWORD kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000,
                            96000, 1, 7, 384000, 12000, 64000, 88200, 192000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::uint8_t* p = data + 5;
    const std::uint8_t* end = data + size;
    WORD tag = kTags[data[0] % (sizeof kTags / sizeof kTags[0])];
    if (data[0] == 0xFF) {
        if (end - p < 2)
            return 0;
        std::memcpy(&tag, p, 2);
        p += 2;
    }
    const WORD channels = WORD((data[1] & 7) + 1);
    const bool whole = data[1] & 8;
    const DWORD rate = kRates[data[1] >> 4];
    WORD blockAlign;
    std::memcpy(&blockAlign, data + 2, 2);
    const WORD extra = data[4];
    if (end - p < extra)
        return 0;

    std::vector<std::uint8_t> format(sizeof(WAVEFORMATEX) + extra);
    WAVEFORMATEX wf{tag, channels, rate, rate * blockAlign / 4 + 1000, blockAlign, 4, extra};
    std::memcpy(format.data(), &wf, sizeof wf);
    std::memcpy(format.data() + sizeof wf, p, extra);
    p += extra;
    auto decoder = AudioDecoder::Create(*reinterpret_cast<const WAVEFORMATEX*>(format.data()));
    if (!decoder)
        return 0;
    decoder->SetWholeFrames(whole);
    const WAVEFORMATEX& out = decoder->Output();
    if (out.nBlockAlign == 0 || out.nChannels != channels || out.nSamplesPerSec != rate)
        __builtin_trap();

    std::vector<std::uint8_t> pcm;
    for (int n = 0; n < 64 && end - p >= 2; ++n) {
        WORD len;
        std::memcpy(&len, p, 2);
        p += 2;
        if (len == 0xFFFF) {
            decoder->Flush();
            continue;
        }
        len = WORD(std::min<std::ptrdiff_t>(len, end - p));
        // A buffer of its own, so that a read past it is caught.
        std::vector<std::uint8_t> buffer(p, p + len);
        p += len;
        pcm.clear();
        decoder->Decode(buffer.data(), buffer.size(), pcm);
        if (pcm.size() % out.nBlockAlign != 0 || pcm.size() > (std::size_t(65) << 20))
            __builtin_trap();
    }
    return 0;
}
