// The second reader behind the facade: movies in every container that
// libavformat reads (MP4/M4V, MOV, MKV, WebM, MPEG-TS, FLV, 3GP, OGV ...),
// their video decoded by libavcodec, for files that are no RIFF file. AVI
// and WAVE stay with RiffReader.
//
// Opening a movie reads every packet of its streams once, without
// decoding, into a FrameIndex (FrameIndex.h: frame n is the nth picture in
// presentation order). The streams it gives the facade:
//   video  one frame a sample, dwLength frames; dwRate / dwScale the
//          average rate; a BITMAPINFOHEADER at the upright size (24 bits,
//          biCompression the codec's RIFF tag or its FFmpeg tag). The
//          frame getter (MovieFrames) seeks to the key frame before a frame
//          and decodes forward, keeping its decoder for frames asked for
//          in order; the display matrix turns the pictures upright.
//          SampleToTime gives each frame's own presentation time.
//   audio  the movie's first audio stream, decoded to 16-bit PCM (its own
//          rate and channels) as it is read: AVIStreamRead gives samples
//          by number as FFmpeg's decode gives them, decoded in order into a
//          nameless file of the library's and read back from there. Its
//          length is counted from the packets' durations; a decode that
//          ends sooner reads as silence. Sample k is heard at k / rate
//          seconds of movie time: sound that starts later than the movie's
//          time zero is preceded by silence of that length.
// A sample of these streams is no byte range of the file: the facade hands
// reads, times and frames to this file, and AVISaveV refuses them.
//
// Which error, with the reason noted for AviFileLastError:
//   REGDB_E_CLASSNOTREG  libavformat does not know the content either
//   AVIERR_BADFORMAT     a movie it knows that cannot be read (cut short, its
//                        header missing), with no video or audio stream that
//                        can be decoded, claiming more frames than the index
//                        may hold, or a picture larger than 32768 pixels a side
//   AVIERR_MEMORY        the index passed its budget of memory
// Private to the library.
#pragma once

#include "FrameIndex.h"
#include "LibavHandles.h"
#include "StreamData.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace avifile {

// What a movie stream tells beyond AVISTREAMINFO.
struct MovieFacts {
    std::string container;  // libavformat's long name of the container
    std::string codec;      // libavcodec's long name of the stream's codec
    int rotation = 0;       // degrees clockwise the stored picture is turned to show it: 0, 90, 180, 270
    bool mirrored = false;  // flipped left to right as well
    bool variableRate = false;
    std::uint32_t rateNum = 0, rateDen = 1;  // the average frame rate
};

// How a stored picture of w x h maps onto the upright one: upright pixel
// (x, y) shows stored pixel (xx * x + xy * y + (fromRight ? w - 1 : 0),
// yx * x + yy * y + (fromBottom ? h - 1 : 0)). The same map serves each
// plane of a picture at the plane's own size.
struct PixelMap {
    bool swapSides = false;  // upright width is the stored height
    int xx = 1, xy = 0, yx = 0, yy = 1;
    bool fromRight = false, fromBottom = false;
    bool Identity() const { return !swapSides && xx == 1 && yy == 1 && !fromRight && !fromBottom; }
};

class MovieAudioDecoder;

// One stream of a movie, shared by the stream's handles and copies.
class MovieStream {
public:
    ~MovieStream();

    std::string path;
    std::string demuxer;  // libavformat's name of the container's demuxer
    int streamIndex = -1;
    bool video = false;
    MovieFacts facts;
    std::int64_t tbNum = 1, tbDen = 1;  // the stream's time base
    std::int64_t originMs = 0;          // the movie time counted as 0, in ms of the container

    // Video.
    std::shared_ptr<const FrameIndex> index;
    int storedWidth = 0, storedHeight = 0;
    PixelMap map;

    // Audio: samples of blockAlign bytes.
    int channels = 0, rate = 0;
    std::int64_t samples = 0;  // decoded
    std::int64_t lead = 0;     // silent samples before them: the sound's start after time zero
    std::mutex audioMutex;
    std::unique_ptr<MovieAudioDecoder> audio;  // opened at the first read

    LONG SampleToTime(LONG sample) const;
    LONG TimeToSample(LONG ms) const;
    HRESULT Read(LONG start, LONG count, void* buf, LONG size, LONG* bytesRead, LONG* samplesRead);
};

// Opens path as a movie (see above); on success its streams (the video
// first, then the audio) are in `streams`.
HRESULT OpenMovie(const std::string& path, std::vector<std::shared_ptr<StreamData>>& streams);

// The frame getter of a movie's video stream: a reader and decoder of its
// own. Once frames are asked for in order, a thread of its own decodes and
// converts the next frame while the caller uses the one it has; a frame
// out of that order waits for the thread and is decoded on the caller's.
// Not thread-safe (one getter, one thread at a time).
class MovieFrames {
public:
    // Null when the file cannot be opened again or no decoder opens.
    static std::unique_ptr<MovieFrames> Open(std::shared_ptr<const MovieStream> stream, int bits);
    ~MovieFrames();
    MovieFrames(const MovieFrames&) = delete;
    MovieFrames& operator=(const MovieFrames&) = delete;

    // Frame n as a packed DIB at the upright size; false when it cannot
    // be decoded (out empty).
    bool Frame(std::int64_t n, std::vector<std::uint8_t>& out);

    struct State;

private:
    explicit MovieFrames(std::unique_ptr<State> s);
    void Loop();
    // Hands frame n to the thread (started at the first call).
    void Ahead(std::int64_t n);

    std::unique_ptr<State> s_;  // the caller's while the thread is idle
    std::int64_t lastAsked_ = -2;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool busy_ = false;   // the thread decodes aheadFrame_
    bool quit_ = false;
    std::int64_t aheadFrame_ = -1;  // the frame in aheadOut_ (or being decoded), -1 none
    bool aheadOk_ = false;
    std::vector<std::uint8_t> aheadOut_;
    std::thread thread_;  // last: it ends before the rest goes
};

// The pixel map for a display matrix (FFmpeg's nine 16.16 / 2.30 numbers),
// rounded to quarter turns as players turn the picture; facts receives the
// rotation and mirror.
PixelMap MapForDisplayMatrix(const std::int32_t* matrix, MovieFacts& facts);

}  // namespace avifile
