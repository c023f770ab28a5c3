// Encodes movie frames through the system's libavcodec, for the movie
// writer: Motion JPEG ('MJPG'), H.264 through libx264 ('H264') and lossless
// FFV1 ('FFV1'). Frames go in as bottom-up 24-bit DIB rows and come out as
// one sample each, in display order (no B-frames: an AVI stream has one
// sample per frame and no time stamps), with their key-frame flag; for a
// container with time stamps H.264 may reorder them (`reorder`), and each
// sample carries its times.
//
// Motion JPEG and FFV1 pictures stand alone (every sample a key frame), so
// a picture shown for several frames is encoded once and its sample stored
// again; H.264 is given the repeated picture, which it codes as a few
// bytes of "nothing changed".
//
// Not thread-safe: one encoder belongs to one writer. The codec may run
// threads of its own.
#pragma once

#include "WinTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace avifile {

constexpr DWORD kFourccMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kFourccH264 = mmioFOURCC('H', '2', '6', '4');
constexpr DWORD kFourccFFV1 = mmioFOURCC('F', 'F', 'V', '1');

// What the encoder is asked for. The quality and the key-frame interval are
// the save options' dwQuality (0..10000, higher is better; 0: the codec's
// default) and dwKeyFrameEvery (0: the codec's default).
struct EncoderSettings {
    DWORD fourcc = 0;
    int width = 0;
    int height = 0;
    DWORD scale = 1;  // dwScale / dwRate seconds a frame
    DWORD rate = 25;
    DWORD quality = 0;
    DWORD keyFrameEvery = 0;
    // For a movie container other than AVI (MP4, Matroska): the codec's
    // headers go into the extradata only (libx264's global header), not
    // before each key frame.
    bool globalHeader = false;
    // For a container that keeps each sample's time stamps (MP4, Matroska):
    // H.264 may use B-frames, as many as its preset chooses, so samples
    // come in decoding order with their times.
    bool reorder = false;
    // H.264 converts and tags its pictures by BT.709 instead of BT.601, as
    // players assume for HD sizes.
    bool bt709 = false;
};

// The codec's name for a compression we can write ("Motion JPEG", "H.264",
// "FFV1"), or null for a fourcc we do not write.
const char* EncoderCodecName(DWORD fourcc);
// Whether the system's libavcodec has the encoder for this fourcc.
bool EncoderAvailable(DWORD fourcc);

// The codec's own quality figure and the save options' dwQuality, both ways:
// for H.264 the CRF (0..51, lower is better, 23 by default), for Motion JPEG
// the quantiser scale of ffmpeg's -q:v (1..31, lower is better, 3 by
// default). FFV1 is lossless and has none. QualityFromNative gives 0 for a
// figure outside the codec's range; NativeQuality gives the default for 0.
DWORD QualityFromNative(DWORD fourcc, int native);
int NativeQuality(DWORD fourcc, DWORD quality);
// The codec's range of native figures; false when it takes none.
bool NativeQualityRange(DWORD fourcc, int& lowest, int& highest, int& fallback);

class VideoEncoder {
public:
    struct Packet {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        bool key = false;
        // The frame it shows and its place in decoding order, in frames
        // from the first; the same number without B-frames.
        std::int64_t pts = 0;
        std::int64_t dts = 0;
    };

    // Null, with the reason in `error` (naming the codec), when there is no
    // encoder for the fourcc, the size is not one the codec takes, or the
    // codec refuses to open.
    static std::unique_ptr<VideoEncoder> Open(const EncoderSettings& settings, std::string& error);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // The stream format: a BITMAPINFOHEADER naming the compression, followed
    // by the codec's extradata where it has one.
    const std::vector<std::uint8_t>& StreamFormat() const;
    // The codec's extradata (the tail of StreamFormat after its header).
    std::vector<std::uint8_t> Extradata() const;
    // Whether every sample stands alone (a key frame).
    bool IntraOnly() const;

    // Encodes the next frame from bottom-up 24-bit DIB rows (each padded to
    // 4 bytes) at the settings' size, or, with null, the picture given last
    // again. An intra-only codec gives the last sample again without
    // encoding anything. The samples the codec has ready are appended to
    // `out` in display order (in decoding order with `reorder`). False, with the reason in `error`, when the
    // codec fails.
    bool Encode(const std::uint8_t* dib, std::vector<Packet>& out, std::string& error);
    // Ends the stream: the samples the codec still holds.
    bool Finish(std::vector<Packet>& out, std::string& error);

    struct State;

private:
    explicit VideoEncoder(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace avifile
