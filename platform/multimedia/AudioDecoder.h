// Compressed sound decoded to PCM: what the wave mapper puts between a
// stream's bytes and the sound server for every format other than PCM and
// float (MP3, MP2, AC-3, AAC, ADPCM, A-law, u-law and the rest that
// libavcodec decodes). The codec is found from wFormatTag through
// libavformat's RIFF tag table; the cbSize extra bytes are its extradata.
//
// The bytes come in as the caller's buffers cut them: whole frames (a
// chunk per frame, see SetWholeFrames), or a byte stream cut anywhere.
// In a byte stream, codecs that have a parser (MPEG audio, AC-3, DTS, ADTS
// AAC) are cut into frames by it; the others take each buffer as one
// packet of whole blocks.
//
// One decoder is used by one thread at a time.
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The short name of the codec of sound stored with wFormatTag ("MP3",
// "AC-3", "IMA ADPCM", else libavcodec's long name); null when libavcodec
// knows no codec for the tag. *hasDecoder (when not null) tells whether
// the system can decode it.
const char* AudioCodecName(WORD wFormatTag, bool* hasDecoder);

class AudioDecoder {
public:
    // format: a WAVEFORMATEX followed by its cbSize extra bytes. Null for
    // PCM and float (there is nothing to decode), for a tag without a
    // decoder, and for channels (1 to 8) or a rate (1 to 384000 Hz) out of
    // range.
    static std::unique_ptr<AudioDecoder> Create(const WAVEFORMATEX& format);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // What Decode gives: interleaved PCM of the format's channels and
    // rate, 16-bit for codecs that decode to 16 bits or fewer, else 32-bit
    // float.
    const WAVEFORMATEX& Output() const { return output_; }

    // Decodes the next bytes of the stream and appends their sound to out.
    // A frame cut by the end of the bytes is kept for the next call. A
    // frame the decoder rejects gives silence of its length (when its
    // header or the format tells the length), so the sound after it keeps
    // its time.
    void Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

    // Whole frames: every Decode call's bytes are one packet (a chunk of a
    // stream stored a frame a chunk), never searched for frame starts.
    void SetWholeFrames(bool whole) { wholeFrames_ = whole; }

    // Drops the first `frames` sample frames of the sound that Decode
    // gives from now on, however many calls that takes: a range that
    // starts inside a block of compressed sound starts at its own sample,
    // not at the block's first. Replaces any skip still pending; Flush
    // cancels it.
    void Skip(std::uint64_t frames) { skip_ = frames; }
    std::uint64_t SkipPending() const { return skip_; }

    // Forgets the frame in progress and what the decoder remembers of
    // earlier frames: the next bytes start the stream afresh.
    void Flush();

private:
    struct State;
    explicit AudioDecoder(std::unique_ptr<State> state);
    void DecodeBytes(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    void DecodePacket(const std::uint8_t* data, std::size_t size, std::int64_t duration,
                      std::vector<std::uint8_t>& out);
    bool Convert(const struct AVFrame* frame, std::vector<std::uint8_t>& out, std::int64_t& samples);

    std::unique_ptr<State> s_;
    WAVEFORMATEX output_{};
    bool wholeFrames_ = false;
    std::uint64_t skip_ = 0;  // sample frames still to drop
};
