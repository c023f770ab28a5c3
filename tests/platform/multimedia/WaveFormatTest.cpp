// The wave-out device's format check, case by case: what it accepts as
// which PulseAudio sample format and channel positions, and what it
// refuses.
#include <gtest/gtest.h>

#include "WaveFormat.h"

#include <cstring>
#include <vector>

namespace {

// WAVEFORMATEX followed by the 22 bytes WAVE_FORMAT_EXTENSIBLE adds.
struct Record {
    WAVEFORMATEX wf{};
    // The tests pass only wf on, so these bytes must lie directly behind it; a byte array has
    // alignment 1, so no padding comes between. They stay zero in a plain record.
    BYTE ext[22]{};
};

// Derives the block and byte rate from the other fields, so a record is consistent unless a case
// breaks it on purpose: 2 channels of 16 bits at 44100 Hz give 2 * 16 / 8 = 4 bytes a block and
// 176400 bytes a second. The division truncates, so 12-bit mono gets a block of 1 byte. cbSize
// stays 0.
Record Plain(WORD tag, WORD channels, DWORD rate, WORD bits)
{
    Record r;
    r.wf.wFormatTag = tag;
    r.wf.nChannels = channels;
    r.wf.nSamplesPerSec = rate;
    r.wf.wBitsPerSample = bits;
    r.wf.nBlockAlign = WORD(channels * bits / 8);
    r.wf.nAvgBytesPerSec = rate * r.wf.nBlockAlign;
    return r;
}

// The defaults give a well-formed record; a case passes cbSize or guidByte only to spoil that one
// field. cbSize is merely what the header claims: all 22 bytes are filled in even when it says 21.
Record ExtensibleRecord(WORD channels, WORD bits, WORD validBits, DWORD mask, DWORD subTag,
                        WORD cbSize = 22, BYTE guidByte = 0x00)
{
    static const BYTE tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Record r = Plain(WAVE_FORMAT_EXTENSIBLE, channels, 44100, bits);
    r.wf.cbSize = cbSize;
    // The fields are copied to fixed offsets, as ext is raw bytes: 2 + 4 + 4 + 12 fill the 22
    // exactly.
    std::memcpy(r.ext, &validBits, 2);   // wValidBitsPerSample
    std::memcpy(r.ext + 2, &mask, 4);    // dwChannelMask
    std::memcpy(r.ext + 6, &subTag, 4);  // SubFormat, Data1
    std::memcpy(r.ext + 10, tail, 12);   // SubFormat, the rest
    // Must follow the copy of tail, whose first byte it replaces; the default 0x00 leaves that
    // byte as it was.
    r.ext[10] = guidByte;
    return r;
}

// Works on its own copy and leaves the byte rate as Plain computed it, so only the block size
// disagrees with the channels and bits.
Record WithBlockAlign(Record r, WORD blockAlign)
{
    r.wf.nBlockAlign = blockAlign;
    return r;
}

constexpr auto FL = PA_CHANNEL_POSITION_FRONT_LEFT;
constexpr auto FR = PA_CHANNEL_POSITION_FRONT_RIGHT;
constexpr auto FC = PA_CHANNEL_POSITION_FRONT_CENTER;
constexpr auto LFE = PA_CHANNEL_POSITION_LFE;
constexpr auto RL = PA_CHANNEL_POSITION_REAR_LEFT;
constexpr auto RR = PA_CHANNEL_POSITION_REAR_RIGHT;
constexpr auto SL = PA_CHANNEL_POSITION_SIDE_LEFT;
constexpr auto SR = PA_CHANNEL_POSITION_SIDE_RIGHT;
constexpr auto MONO = PA_CHANNEL_POSITION_MONO;
constexpr auto AUX0 = PA_CHANNEL_POSITION_AUX0;

TEST(WaveFormat, AcceptedFormatsGetTheirSampleFormatAndChannelPositions)
{
    struct Case {
        const char* name;
        Record record;
        pa_sample_format_t format;
        // Its length is also the expected channel count.
        std::vector<pa_channel_position_t> positions;
    };
    // Mask bits are taken from the lowest up, one a channel: 0x600 has bits 9 and 10 set, hence SL
    // and SR, while 0x4 names one speaker for three channels, so the other two become AUX0 and
    // AUX1.
    const Case cases[] = {
        {"8-bit PCM, unsigned", Plain(WAVE_FORMAT_PCM, 1, 22050, 8), PA_SAMPLE_U8, {MONO}},
        {"16-bit PCM, stereo", Plain(WAVE_FORMAT_PCM, 2, 44100, 16), PA_SAMPLE_S16LE, {FL, FR}},
        {"24-bit PCM", Plain(WAVE_FORMAT_PCM, 1, 48000, 24), PA_SAMPLE_S24LE, {MONO}},
        {"32-bit PCM", Plain(WAVE_FORMAT_PCM, 1, 48000, 32), PA_SAMPLE_S32LE, {MONO}},
        {"32-bit float", Plain(WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32), PA_SAMPLE_FLOAT32LE, {MONO}},
        {"six channels take the wave order", Plain(WAVE_FORMAT_PCM, 6, 48000, 16), PA_SAMPLE_S16LE,
         {FL, FR, FC, LFE, RL, RR}},
        {"extensible PCM, 20 valid bits of 32, side speakers", ExtensibleRecord(2, 32, 20, 0x600, WAVE_FORMAT_PCM),
         PA_SAMPLE_S32LE, {SL, SR}},
        {"extensible float", ExtensibleRecord(2, 32, 32, 0x3, WAVE_FORMAT_IEEE_FLOAT), PA_SAMPLE_FLOAT32LE, {FL, FR}},
        {"extensible, channels beyond the mask are auxiliary", ExtensibleRecord(3, 16, 16, 0x4, WAVE_FORMAT_PCM),
         PA_SAMPLE_S16LE, {FC, AUX0, PA_CHANNEL_POSITION_AUX1}},
        {"extensible without a mask takes the wave order", ExtensibleRecord(2, 16, 16, 0, WAVE_FORMAT_PCM),
         PA_SAMPLE_S16LE, {FL, FR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = ParseFormat(c.record.wf);
        // Fatal, because the lines below dereference the result.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->spec.format, c.format);
        EXPECT_EQ(f->spec.rate, c.record.wf.nSamplesPerSec);
        // Both counts are settled before the loop, so it compares only entries that the map
        // declares as used.
        ASSERT_EQ(f->spec.channels, c.positions.size());
        ASSERT_EQ(f->map.channels, c.positions.size());
        for (std::size_t i = 0; i < c.positions.size(); ++i)
            EXPECT_EQ(f->map.map[i], c.positions[i]) << "channel " << i;
    }
}

TEST(WaveFormat, RefusesWhatTheServerCannotPlayAsItIs)
{
    struct Case {
        const char* name;
        Record record;
    };
    const Case cases[] = {
        {"12-bit PCM", Plain(WAVE_FORMAT_PCM, 1, 22050, 12)},
        {"64-bit float", Plain(WAVE_FORMAT_IEEE_FLOAT, 1, 22050, 64)},
        {"16-bit float", Plain(WAVE_FORMAT_IEEE_FLOAT, 1, 22050, 16)},
        {"compressed (MP3)", Plain(0x0055, 2, 44100, 0)},
        {"no channels", Plain(WAVE_FORMAT_PCM, 0, 22050, 16)},
        {"nine channels", Plain(WAVE_FORMAT_PCM, 9, 22050, 16)},
        {"rate 0", Plain(WAVE_FORMAT_PCM, 1, 0, 16)},
        {"rate 10 MHz", Plain(WAVE_FORMAT_PCM, 1, 10000000, 16)},
        {"a block that is not one sample of each channel", WithBlockAlign(Plain(WAVE_FORMAT_PCM, 2, 22050, 16), 3)},
        {"extensible, extra bytes too few", ExtensibleRecord(2, 16, 16, 0x3, WAVE_FORMAT_PCM, 21)},
        {"extensible, a GUID of another family", ExtensibleRecord(2, 16, 16, 0x3, WAVE_FORMAT_PCM, 22, 0x01)},
        {"extensible, more valid bits than the container", ExtensibleRecord(1, 16, 24, 0x4, WAVE_FORMAT_PCM)},
        {"extensible, compressed sub-format", ExtensibleRecord(2, 16, 16, 0x3, 0x0055)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not fatal: a format wrongly accepted is reported under its name and the remaining cases
        // still run.
        EXPECT_FALSE(ParseFormat(c.record.wf));
    }
}

}  // namespace
