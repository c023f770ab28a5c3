// The decode run behind CodecDecoder: one libavcodec context fed a stream's
// samples in order from a key frame on, whose pictures, in the order the
// decoder gives them, are matched to the samples they are shown at. An
// empty sample, a sample the decoder refuses, and a sample it takes
// without ever giving a picture for (a not-coded frame, a B-frame whose
// reference lies before the key frame the run began at) show the picture
// before them again.
//
// ReadAhead runs decode runs on threads of their own, a frame or two ahead
// of a caller that goes through the movie in order.
//
// A run belongs to one thread at a time. Private to the library.
#pragma once

#include "CodecSamples.h"
#include "LibavHandles.h"
#include "WinTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace avifile {

// One sample's place in the decode run, from the time it is fed until the
// picture shown at its time is known.
struct Pending {
    enum Kind { Picture, Repeat, Failed };
    std::int64_t position;
    Kind kind;
};

// A decode run over a codec context of its own: samples fed from runStart
// on, in order.
struct Run {
    CodecContextPtr ctx;
    PacketPtr packet;
    FramePtr received;
    FramePtr last;  // the picture shown at `resolved` (or before it, when that one failed)
    FramePtr held;  // a picture for a sample after the one asked for
    bool haveHeld = false;
    bool haveLast = false;
    bool resolvedOk = false;  // whether `resolved` has a picture
    std::vector<std::uint8_t> palette;  // AVPALETTE_SIZE bytes, empty when none

    std::int64_t runStart = -1;      // -1: no run (the decoder needs a flush)
    std::int64_t nextChunk = 0;      // next sample to feed
    std::int64_t resolved = -1;      // last position whose picture is known
    std::int64_t unreliableEnd = 0;  // positions below this may show the wrong picture
    std::deque<Pending> pending;     // fed, not yet resolved, in position order
    int pictures = 0;                // pictures the decoder gave in this run
    bool judged = true;              // the last fed sample's fate is settled
    bool draining = false;           // every sample fed, the decoder told to finish
    bool drained = false;            // the decoder has given its last picture
};

// What a run's codec context is opened for: the codec and what the stream
// format tells it.
struct RunFormat {
    const AVCodec* codec = nullptr;
    DWORD tag = 0;       // biCompression
    int width = 0;
    int height = 0;      // rows, positive
    int bitCount = 0;    // biBitCount
    const std::uint8_t* extradata = nullptr;  // the format's bytes after its header
    std::size_t extradataSize = 0;
    std::vector<std::uint8_t> palette;  // AVPALETTE_SIZE bytes, empty when none
};

// Opens the run's codec context; false when the codec refuses to open.
// Throws std::bad_alloc when memory runs out.
bool OpenRun(Run& run, const RunFormat& format);

// The key frame at or before index; 0 when none is marked.
std::int64_t KeyAtOrBefore(const SampleTable& chunks, std::int64_t index);

// Ends whatever run the decoder was in and starts one at `key`.
void Restart(Run& run, std::int64_t key);

// Decodes up to frame `index`, going on with the run where it can; true
// when `run.last` then holds the frame's picture. On failure the run is
// given up (and so on an exception, which goes on to the caller).
bool Decode(Run& run, const CodecSamples& samples, std::int64_t index);

// Sets the key-frame flags of a compressed video stream's table from the
// samples themselves, for a table rebuilt from the movie data (no index
// said which samples are key frames). Codecs whose pictures stand alone
// keep every sample a key frame; for the others libavcodec's parser of the
// codec reads each sample in order (the IDR pictures of H.264 and HEVC,
// the I-pictures of MPEG-4 part 2 and MPEG-1/2); with no parser only the
// first sample is one, so that decoding always starts at the stream's
// start. An empty sample is never a key frame. Streams of other kinds, and
// compressions libavformat does not know, are left as they are. Throws
// std::bad_alloc when memory runs out.
void MarkKeyFrames(StreamData& stream);

// libavformat's codec for an AVI video compression: biCompression first,
// then the stream's fccHandler; AV_CODEC_ID_NONE when neither is known.
AVCodecID RiffVideoCodec(DWORD compression, DWORD handler);

// How many frames the read-ahead threads decode ahead of the caller.
constexpr std::size_t kAhead = 2;

// Decodes the frames after the one a caller has, in order, on threads of
// its own: one a run, each taking the next frame not yet taken, while fewer
// than kAhead are taken and not given. Several runs suit only codecs whose
// pictures stand alone. The runs and the samples (whose table must be
// fixed) must outlive the read-ahead; while it decodes, the runs are its
// threads', and the caller touches them only once Take has stopped them.
class ReadAhead {
public:
    ReadAhead(Run* runs, int runCount, const CodecSamples& samples);
    // The threads end before anything they use goes.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts decoding ahead from frame `from`; false when no thread can be had.
    bool Start(std::int64_t from);

    // Frame `index`, when the threads decode ahead and it is the next in
    // order: waits for it, and `picture` receives it (null when the frame
    // could not be decoded). Otherwise, false: the threads stop, and once
    // the frames they are at are done the runs are the caller's until the
    // next Start.
    bool Take(std::int64_t index, FramePtr& picture);

private:
    // A frame a thread decodes ahead of the caller: once done, its picture,
    // or null when the frame could not be decoded.
    struct AheadFrame {
        bool done = false;
        FramePtr picture;
    };

    void Loop(Run& run);

    Run* runs_;
    int runCount_;
    const CodecSamples& samples_;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;     // to the threads: room in the queue, or quit
    std::condition_variable arrived_;  // to the caller: a frame done, or a thread idle
    std::deque<AheadFrame> queue_;     // frames nextGiven_, nextGiven_ + 1, ... taken by a thread
    std::int64_t nextAhead_ = 0;       // the next frame a thread takes
    std::int64_t nextGiven_ = 0;       // the next frame the caller takes
    bool on_ = false;                  // the threads decode ahead
    int working_ = 0;                  // threads decoding a frame
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace avifile
