// The movie containers other than AVI: MP4 (.mp4, .m4v), QuickTime (.mov)
// Matroska (.mkv) and WebM (.webm), written through libavformat. The writer's AVI
// output is its own and does not come here.
//
// The muxer writes into the safe save's partial file beside the
// destination (FileIO.h) through an I/O context of its own, so that the
// movie appears complete at its name only at Finish, the old movie's mode
// kept; a muxer destroyed before Finish leaves no file behind.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"
#include "VideoEncoder.h"
#include "WinTypes.h"

enum class TContainer { Avi, Mp4, Mov, Mkv, Webm };

// VP9, the video of a WebM movie (encoded here, not by the AVI encoders).
constexpr DWORD kFourccVP90 = mmioFOURCC('V', 'P', '9', '0');

// The container a destination's extension asks for (any case); AVI for
// any other name, as the design has it.
TContainer ContainerOf(const QString& fileName);
// "MP4", "QuickTime", "Matroska", "WebM", "AVI".
const char* ContainerName(TContainer container);
// The video codec a container holds when none is chosen (VP9 in WebM,
// H.264 in the others, none in AVI).
DWORD DefaultCompression(TContainer container);
// Why a container cannot hold a movie of this compression (a fourcc, 0 for
// raw frames) and pixel format; empty when it can.
QString ContainerRefusal(TContainer container, DWORD compression, TPixelFormat format);
// Whether libavcodec has the VP9 encoder WebM movies are written with.
bool Vp9EncoderAvailable();

// Whether a soundtrack file is MP3 that the container stores as its frames
// (MP4 and Matroska), without decoding it.
bool KeepsMp3Frames(TContainer container, const QString& soundFile);

// What the muxer's streams hold.
struct TMuxSettings {
    TContainer container = TContainer::Mp4;
    // The frames: fourcc 'H264', 'MJPG', 'FFV1' or 'VP90', size, rate,
    // quality and key-frame interval (the muxer sets the container's
    // header, B-frame and colour choices itself).
    avifile::EncoderSettings video;
    // The soundtrack as 16-bit PCM (none without a rate; FLAC with FFV1 in
    // Matroska, Opus at 48 kHz in WebM, else AAC), and the AAC or Opus bit
    // rate in bits a second.
    int audioRate = 0;
    int audioChannels = 0;
    int audioBitrate = 128000;
    // An MP3 file whose frames are the sound as they are (KeepsMp3Frames),
    // in place of the PCM soundtrack.
    QString copySound;
};

class TMovieMuxer {
public:
    // Opens the encoders and the partial file beside `target`; raises an
    // Exception naming the step and the file on failure.
    TMovieMuxer(const QString& target, const TMuxSettings& settings);
    ~TMovieMuxer();
    TMovieMuxer(const TMovieMuxer&) = delete;
    TMovieMuxer& operator=(const TMovieMuxer&) = delete;

    // The whole soundtrack, interleaved 16-bit samples, or the frames of
    // the copied MP3 (samples unused); the muxer interleaves it with the
    // frames. The samples are encoded on a thread of their own while the
    // frames are written, so they must stay as they are until Finish
    // returns or the muxer is gone.
    void WriteSound(const std::vector<std::int16_t>& samples);
    // `count` frames of bottom-up 24-bit DIB rows: the picture once and
    // then its repeats, which cost the codec a few bytes (H.264 codes
    // them as unchanged, an intra-only codec's sample is stored again).
    // fresh false: all of them repeat the picture given last.
    void WriteFrames(const std::uint8_t* dib, std::size_t count, bool fresh);
    // Ends the streams and the file and puts it in place of the target.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};
