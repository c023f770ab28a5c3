// Decodes compressed video streams (every compression that FrameDecoder
// does not read itself) through libavcodec, for the frame getter. The
// stream's biCompression, or failing that its fccHandler, is looked up in
// libavformat's RIFF tag table; the bytes of the stream format after the
// 40-byte BITMAPINFOHEADER are the codec's extradata, and a colour table
// of a format at 8 bits or fewer goes to the codec as its palette.
//
// Frame n is the picture shown at the time of sample n, whatever the codec
// holds back: decoding starts at the key frame at or before n (the index's
// AVIIF_KEYFRAME flags) and the decoder's state is kept, so that frame n + 1
// after frame n costs one decode and a step back decodes again from a key
// frame. The pictures the decoder gives, in the order it gives them, fill
// the samples in order; an empty sample, or a sample the decoder takes
// without ever giving a picture for it (a not-coded frame, a B-frame whose
// reference lies before the key frame decoding started at), shows the
// picture before it again.
//
// The picture comes out as a packed DIB: a 40-byte BITMAPINFOHEADER
// (BI_RGB, positive biHeight, biClrUsed 0) and bottom-up rows of 24 or 32
// bits padded to 4 bytes, at the stream format's width and height. At 32
// bits the fourth byte is 0.
//
// Frames asked for in order are decoded up to two ahead on a thread of the
// decoder's own (when the sample table is fixed, see Samples), while the
// caller converts and uses the frame before; a frame out of that order
// stops the thread and is decoded on the caller's thread. Codecs whose
// pictures stand alone (Motion JPEG, DV), in a stream whose every sample
// is a key frame, get two such threads with a codec context each.
//
// Not thread-safe: one decoder belongs to one frame getter, whose calls
// come from one thread at a time.
#pragma once

#include "CodecSamples.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace avifile {

// Whether FrameDecoder reads samples of this biCompression itself
// (uncompressed and RLE); every other compression goes to CodecDecoder.
bool OwnDecoderReads(DWORD biCompression);

// libavcodec's long name of the codec for this compression (biCompression
// first, then the stream's fccHandler), or null when libavformat knows no
// codec for either. *hasDecoder (when given) tells whether the system's
// libavcodec has a decoder for it.
const char* CodecLongName(DWORD biCompression, DWORD fccHandler, bool* hasDecoder);

class CodecDecoder {
public:
    // Where the decoder finds the stream's samples (CodecSamples.h).
    using Samples = CodecSamples;

    // A decoder for the stream format `format` (the strf bytes) giving
    // frames at `bits` (24 or 32). Null when no decoder exists for the
    // compression, the format makes no sense, the frame would be larger
    // than a DIB may be, or the codec refuses to open.
    static std::unique_ptr<CodecDecoder> Open(const std::uint8_t* format, std::size_t formatSize,
                                              DWORD fccHandler, int bits, Samples samples);
    ~CodecDecoder();
    CodecDecoder(const CodecDecoder&) = delete;
    CodecDecoder& operator=(const CodecDecoder&) = delete;

    // Decodes frame `index` into `out` (a packed DIB, see above). False
    // when the index lies outside the table, a sample cannot be read or the
    // frame cannot be decoded; `out` is then left empty. Throws
    // std::bad_alloc when memory runs out.
    bool Frame(std::int64_t index, std::vector<std::uint8_t>& out);

    struct State;  // the decoder's runs, read-ahead and conversion (CodecDecoder.cpp)

private:
    explicit CodecDecoder(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace avifile
