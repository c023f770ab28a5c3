#include "WaveFormat.h"

#include <cstring>
#include <iterator>

namespace {

constexpr unsigned kMaxChannels = 8;

// The speaker bits of WAVE_FORMAT_EXTENSIBLE's dwChannelMask, lowest bit
// first; channels are stored in this order.
constexpr pa_channel_position_t kMaskPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,     PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,   PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,      PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,     PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER, PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

// The bytes of the KSDATAFORMAT_SUBTYPE_* GUIDs after their first four
// (Data1, which holds the format tag: 1 PCM, 3 IEEE float).
constexpr BYTE kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The fields WAVE_FORMAT_EXTENSIBLE adds behind the 18-byte WAVEFORMATEX:
// wValidBitsPerSample (2 bytes), dwChannelMask (4), SubFormat (16).
constexpr WORD kExtensibleSize = 22;

}  // namespace

std::optional<DeviceFormat> ParseFormat(const WAVEFORMATEX& wf)
{
    WORD tag = wf.wFormatTag;
    DWORD channelMask = 0;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (wf.cbSize < kExtensibleSize)
            return std::nullopt;
        const BYTE* ext = reinterpret_cast<const BYTE*>(&wf) + sizeof(WAVEFORMATEX);
        WORD validBits;
        DWORD subTag;
        std::memcpy(&validBits, ext, 2);
        std::memcpy(&channelMask, ext + 2, 4);
        std::memcpy(&subTag, ext + 6, 4);
        if (std::memcmp(ext + 10, kSubFormatTail, sizeof kSubFormatTail) != 0)
            return std::nullopt;
        // Samples narrower than their container are stored in its high
        // bits, so they play right as the container's width.
        if (validBits > wf.wBitsPerSample)
            return std::nullopt;
        if (subTag != WAVE_FORMAT_PCM && subTag != WAVE_FORMAT_IEEE_FLOAT)
            return std::nullopt;
        tag = WORD(subTag);
    }

    DeviceFormat f;
    if (tag == WAVE_FORMAT_PCM) {
        switch (wf.wBitsPerSample) {
        case 8: f.spec.format = PA_SAMPLE_U8; break;
        case 16: f.spec.format = PA_SAMPLE_S16LE; break;
        case 24: f.spec.format = PA_SAMPLE_S24LE; break;
        case 32: f.spec.format = PA_SAMPLE_S32LE; break;
        default: return std::nullopt;
        }
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT && wf.wBitsPerSample == 32) {
        f.spec.format = PA_SAMPLE_FLOAT32LE;
    } else {
        return std::nullopt;
    }
    if (wf.nChannels < 1 || wf.nChannels > kMaxChannels)
        return std::nullopt;
    if (wf.nBlockAlign != wf.nChannels * (wf.wBitsPerSample / 8))
        return std::nullopt;
    f.spec.channels = BYTE(wf.nChannels);
    f.spec.rate = wf.nSamplesPerSec;
    if (!pa_sample_spec_valid(&f.spec))
        return std::nullopt;

    if (f.spec.channels == 1) {
        pa_channel_map_init_mono(&f.map);
    } else if (channelMask != 0) {
        // Channels take the positions of the mask's bits in order; any
        // beyond the mask's bits become auxiliary channels.
        f.map.channels = f.spec.channels;
        unsigned ch = 0, aux = 0;
        for (unsigned bit = 0; bit < std::size(kMaskPositions) && ch < f.map.channels; ++bit)
            if (channelMask & (DWORD(1) << bit))
                f.map.map[ch++] = kMaskPositions[bit];
        while (ch < f.map.channels)
            f.map.map[ch++] = pa_channel_position_t(PA_CHANNEL_POSITION_AUX0 + aux++);
    } else {
        pa_channel_map_init_extend(&f.map, f.spec.channels, PA_CHANNEL_MAP_WAVEEX);
    }
    return f;
}

