// The movie writer: turns an ordered list of bitmaps and an optional WAV
// file into an AVI movie with a video stream and, with a soundtrack, the
// WAV file's audio stream. The video is uncompressed (every frame a key
// frame) unless Compression names a codec (Motion JPEG, H.264, FFV1), whose
// encoder then compresses the 24-bit frames as they are written.
#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "AviFile.h"
#include "MovieMuxer.h"
#include "SoundFile.h"
#include "Forms.h"
#include "Graphics.h"
#include "Soundtrack.h"
#include "StoredPicture.h"
#include "ViewPath.h"

// The frames' pixel format, TPixelFormat (pfDevice ... pfCustom), is the
// graphics layer's own (Graphics.h): one enum for bitmaps and frames.

// The save's compression flag. Scoped: the library's flag constants carry
// the same names.
enum class TCompFlags {
    AVICOMPRESSF_DATARATE,
    AVICOMPRESSF_INTERLEAVE,
    AVICOMPRESSF_KEYFRAMES,
};

// The messages the writer raises.
namespace writermsg {
inline const char* const NoImages = "You must have at least 1 image in the Images List";
inline const char* const Construction = "Error in the AVI construction process... verify your parameters";
inline const char* const WavExtension =
    "You must have a file with the .wav extension to add sound to the avi file";
inline const char* const InvalidImage = "Invalid Image";
inline const char* const InvalidPixelFormat = "Invalid pixel format";
inline const char* const WaveNoStream = "Wave file caused a mistake in the program, make sure he is correct...";
inline const char* const WaveNoCopy = "Wave file caused a mistake in the program, make sure he correct...";
inline const char* const InvalidFrameSize =
    "The frame size %1 x %2 is not valid: Width and Height must be at least 1";
inline const char* const Cancelled = "The movie was not created: cancelled";
inline const char* const CompressionDepth =
    "%1 compression needs 24-bit frames: choose 24bit as the pixel format, or no compression";
inline const char* const DestinationIsTemp =
    "The movie cannot be saved as %1: that is the writer's temporary file. Choose another name.";
}  // namespace writermsg

// The most frames a movie may have. The writer keeps a reference per frame
// and the library an index entry, and a stream counts its frames in 31 bits;
// ten million frames (four days at 25 fps) is far beyond any slideshow.
constexpr std::int64_t kMaxMovieFrames = 10'000'000;

// Raises "The movie would have N frames; at most 10000000 are possible."
// for a frame count over kMaxMovieFrames. Callers check the sum of their
// repeat counts before they build the frame list.
void CheckMovieFrameCount(std::int64_t frames);

// Raised by WriteAVI when its progress callback cancels the movie.
class EWriteCancelled : public Exception {
public:
    using Exception::Exception;
};

// The message for a failed open of the soundtrack, by the library's result.
QString SoundtrackOpenMessage(HRESULT result);

// Frame conversion: the header, the buffer sizes and the pixel fetch of one
// frame at a pixel format. Raise "Invalid Image" / "Invalid pixel format".
void BuildFrameHeader(TBitmap& bitmap, BITMAPINFOHEADER& header, TPixelFormat format);
void QueryFrameSizes(TBitmap& bitmap, int& headerSize, int& imageSize, TPixelFormat format);
bool FetchFrameBits(TBitmap& bitmap, void* header, void* pixels, TPixelFormat format);

// Where a picture goes in the frame.
enum class TPlacement {
    Stretch,  // scaled to the whole frame, its shape not kept
    Fit,      // whole, as large as fits, centred; the rest is the background
    Fill,     // covering the frame, centred; what sticks out is cut off
    TopLeft,  // at its own size at the top-left corner, on the colour of its
              // top-left pixel
};

// The placements' names as the command line and list files spell them:
// "stretch", "fit", "fill" and "none" (TopLeft).
const char* PlacementName(TPlacement placement);
// The placement of a name (exact, lower case); none for any other text.
std::optional<TPlacement> PlacementOfName(const QString& name);

// Which part of a picture is drawn where in the frame.
struct TPlacedRect {
    QRect dest;    // in the frame (TopLeft: the picture's own size, clipped when drawn)
    QRect source;  // in the picture
    bool operator==(const TPlacedRect&) const = default;
};

// The one place the rectangles are worked out. A side that is scaled is
// the exact ratio rounded to the nearest pixel (halves up), and never less
// than 1 nor more than the frame's (Fit) or the picture's (Fill) side; what
// is left over is split evenly, the odd pixel going to the right or the
// bottom. Fit scales the whole picture into a centred dest; Fill takes a
// centred part of the picture of the frame's shape into the whole frame.
// A picture or frame with a side of 0 or less gives empty rectangles.
TPlacedRect PlacePicture(QSize picture, QSize frame, TPlacement placement);

// Draws a source bitmap onto the work canvas by its placement. Stretch,
// Fit and Fill shrink by area averaging; Fit and Fill first fill the frame
// with the background colour. TopLeft falls back to Stretch when reading
// the corner's colour fails.
void RenderFrame(TBitmap& canvas, const TBitmap& source, TPlacement placement, TColor background = clBlack);

// The format the writer converts to for a depth in bits a pixel (1, 4 or
// 8; anything else 24), and a format's depth (24 for any but those three).
TPixelFormat PixelFormatOfDepth(int depth);
int DepthOfPixelFormat(TPixelFormat format);

// The view of frame k of a run of n frames on the path: `from` at frame 0,
// `to` at frame n - 1 (`from` throughout a run of one frame).
QRectF PathView(const TViewPath& path, std::int64_t k, std::int64_t n);
// The view of frame k of n zooming in about the centre of `placed` (the
// part of the picture placed in the frame): its middle 1/s with s = 1 +
// (zoom - 1) x k / (n - 1), so frame 0 shows all of it and the last frame
// its middle 1/zoom.
QRectF ZoomView(const QRectF& placed, double zoom, std::int64_t k, std::int64_t n);

// Draws frame k of a run of n frames showing source. Without a path and
// zoom (or at a zoom's frame 0) this is RenderFrame. A zoom narrows the
// placed part of the picture (ZoomView) into the same place in the frame.
// A path's view is placed in the frame as a picture of its shape would be
// (TopLeft as Fit). Both draw with sub-pixel accuracy (DrawView).
void RenderMovingFrame(TBitmap& canvas, const TBitmap& source, TPlacement placement, TColor background,
                       const std::optional<TViewPath>& path, double zoom, std::int64_t k, std::int64_t n);

// The duration of one frame in the writer's time unit for a frame rate:
// rate / fps rounded to the nearest integer, an exact half to the even
// neighbour (1000 / 16 = 62.5 gives 62). fps must be positive.
int FrameTimeFor(int rate, int fps);

// The frames of a cross-fade of `seconds` at `fps`: to the nearest frame,
// a half up (SetCrossfadeFrames takes it; BuildSlides cuts it to each run).
int CrossfadeFramesFor(double seconds, int fps);

// What one frame shows: a bitmap, or a stored picture that the writer
// decodes when it comes to the frame. Either belongs to the caller and must
// outlive WriteAVI.
class TFrameRef {
public:
    TFrameRef() = default;
    TFrameRef(std::nullptr_t) {}
    TFrameRef(TBitmap* bitmap) : bitmap_(bitmap) {}
    TFrameRef(const TStoredPicture* picture) : picture_(picture) {}

    TBitmap* Bitmap() const { return bitmap_; }
    const TStoredPicture* Picture() const { return picture_; }
    explicit operator bool() const { return bitmap_ || picture_; }
    bool operator==(const TFrameRef&) const = default;

private:
    TBitmap* bitmap_ = nullptr;
    const TStoredPicture* picture_ = nullptr;
};

// One slide of a movie's timeline: a picture shown for a run of frames,
// its view's path, and the frames at its end that cross-fade into the next
// slide's first frame.
struct TSlide {
    TFrameRef picture;
    std::int64_t frames = 1;
    std::optional<TViewPath> path;
    int fadeFrames = 0;
};

// A picture shown for a number of frames, with its view's path.
struct TFrameRun {
    TFrameRef picture;
    std::int64_t frames = 1;
    std::optional<TViewPath> path;
};

// The timeline of a frame list: each run of equal references is one slide,
// with paths[i] (when there is one) as slide i's path. Each slide but the
// last fades over its last `crossfade` frames, at most its frames - 1.
std::vector<TSlide> BuildSlides(const std::vector<TFrameRef>& frames, int crossfade,
                                const std::vector<std::optional<TViewPath>>& paths = {});
// The timeline of runs: a run of no frames shows nothing, and consecutive
// runs of one picture without a path are one slide, as equal frames are.
std::vector<TSlide> BuildSlides(const std::vector<TFrameRun>& runs, int crossfade);

class TAviWriterComp : public TComponent {
    Q_OBJECT
public:
    explicit TAviWriterComp(QObject* owner);
    ~TAviWriterComp() override;

    int Height() const { return height_; }
    void SetHeight(int v) { height_ = v; }
    int Width() const { return width_; }
    void SetWidth(int v) { width_ = v; }
    // A frame's duration in ms as the design gives it: the stream's rate is
    // 1000 / FrameTime, so 24 fps (FrameTime 42) plays at 23.81 frames a
    // second. Used unless a frame rate is set.
    int FrameTime() const { return frameTime_; }
    void SetFrameTime(int v) { frameTime_ = v; }
    // The exact frame rate, rate / scale frames a second (24 / 1, or
    // 30000 / 1001); when set (rate > 0) it wins over FrameTime. A rate or
    // scale of 0 goes back to FrameTime.
    DWORD FrameRate() const { return frameRate_; }
    DWORD FrameScale() const { return frameScale_; }
    void SetFrameRate(DWORD rate, DWORD scale = 1)
    {
        frameRate_ = scale > 0 ? rate : 0;
        frameScale_ = rate > 0 ? scale : 0;
    }
    // Where each picture goes in the frame (Stretch by default), and the
    // colour around a fitted picture (black by default, 0x00BBGGRR).
    TPlacement Placement() const { return placement_; }
    void SetPlacement(TPlacement v) { placement_ = v; }
    TColor Background() const { return background_; }
    void SetBackground(TColor v) { background_ = v & 0xFFFFFF; }
    // The frames at the end of each picture's run that blend into the next
    // picture (0, the default, cuts; see BuildSlides), and the zoom over
    // each run without a path (1, the default, stands still; see ZoomView).
    int CrossfadeFrames() const { return crossfadeFrames_; }
    void SetCrossfadeFrames(int v) { crossfadeFrames_ = v < 0 ? 0 : v; }
    double Zoom() const { return zoom_; }
    void SetZoom(double v) { zoom_ = v; }
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& v) { fileName_ = v; }
    QString WavFileName() const { return wavFileName_; }
    // Refuses a name whose extension is not ".wav" (any case) unless it
    // equals the current name; the current name then stays. An empty name
    // means no soundtrack.
    void SetWavFileName(const QString& name);
    // Several soundtrack files, played one after the other (converted to
    // the first one's rate and channels); each is checked as by
    // SetWavFileName, and the first is WavFileName. Empty: none.
    QStringList WavFileNames() const;
    void SetWavFileNames(const QStringList& names);
    // How the soundtrack ends against the pictures (Soundtrack.h; Trim by
    // default), and the seconds a trimmed soundtrack fades out over (2 by
    // default; 0 cuts it). Fit is the callers' work on the counts: the
    // writer stores such a soundtrack whole.
    TAudioEnd AudioEnd() const { return audioEnd_; }
    void SetAudioEnd(TAudioEnd v) { audioEnd_ = v; }
    double AudioFade() const { return audioFade_; }
    void SetAudioFade(double seconds) { audioFade_ = seconds; }
    DWORD Compression() const { return compression_; }
    void SetCompression(DWORD v) { compression_ = v; }
    TPixelFormat PixelFormat() const { return pixelFormat_; }
    void SetPixelFormat(TPixelFormat v) { pixelFormat_ = v; }
    DWORD BytesPerSecond() const { return bytesPerSecond_; }
    void SetBytesPerSecond(DWORD v) { bytesPerSecond_ = v; }
    DWORD dwInterleaveEvery() const { return interleaveEvery_; }
    void SetdwInterleaveEvery(DWORD v) { interleaveEvery_ = v; }
    DWORD dwKeyFrameEvery() const { return keyFrameEvery_; }
    void SetdwKeyFrameEvery(DWORD v) { keyFrameEvery_ = v; }
    // The compression's quality, 1 (worst) to 10000 (best), as the save
    // options carry it; 0 is the codec's default.
    DWORD dwQuality() const { return quality_; }
    void SetdwQuality(DWORD v) { quality_ = v; }
    // The AAC sound's bit rate in an MP4, QuickTime or Matroska movie, in
    // bits a second (128000 by default).
    int AudioBitrate() const { return audioBitrate_; }
    void SetAudioBitrate(int v) { audioBitrate_ = v; }
    int Rate() const { return rate_; }
    void SetRate(int v) { rate_ = v; }
    TCompFlags CompFlag() const { return compFlag_; }
    void SetCompFlag(TCompFlags v) { compFlag_ = v; }

    // The frames' pictures, owned by the caller; one entry a frame, the
    // same picture any number of times. Stored pictures are decoded on
    // worker threads a few pictures ahead of the frame being written, so
    // that only those few are held decoded at a time.
    std::vector<TFrameRef> Bitmaps;
    // The views' paths of the runs of Bitmaps (a run: consecutive equal
    // entries), in order; a run past the end or without one has none.
    std::vector<std::optional<TViewPath>> Paths;
    // The frames as runs, for callers with long lists: a picture shown for
    // a million frames is one entry, not a million. WriteAVI takes either
    // Bitmaps (with Paths) or Runs, not both.
    std::vector<TFrameRun> Runs;
    // The movie's frames: those of Bitmaps or of Runs.
    std::int64_t FrameCount() const;

    // Sets PixelFormat to the enumerator with that ordinal (0..8); other
    // values change nothing.
    void SelectPixelFormat(int value);

    // Builds the movie at FileName, in the container its extension names
    // (ContainerOf: .mp4/.m4v, .mov, .mkv through libavformat, any other
    // name AVI); a codec or pixel format the container cannot hold is
    // refused before anything is written. With a Compression (a fourcc: 'MJPG',
    // 'H264' or 'FFV1'; 0 stores the frames as they are), the frames must be
    // 24-bit and are encoded as they are written, with dwQuality and
    // dwKeyFrameEvery passed to the encoder through the save options. Raises an Exception with the message of
    // the failure; the temporary movie is gone afterwards either way.
    void WriteAVI();

    // Called as WriteAVI goes, on its thread, with the percent done (the
    // frames are the first half, the save the second). Returning false
    // cancels: WriteAVI deletes the temporary movie, leaves FileName as it
    // was and raises EWriteCancelled.
    std::function<bool(int percent)> OnProgress;

    QString TempFileName() const { return tempFileName_; }
    const AVICOMPRESSOPTIONS& SaveOptions() const { return saveOptions_; }
    AVICOMPRESSOPTIONS* const* OptionPointers() const { return optionPointers_; }

private:
    friend BOOL SaveProgress(int percent);
    // Passes the progress on; false when the caller cancels.
    bool ReportProgress(int percent);
    // What the frames are encoded as: compression, size, rate, quality.
    avifile::EncoderSettings VideoSettings() const;
    // The slides of Bitmaps or Runs.
    std::vector<TSlide> Timeline() const;
    // Writes the slides' frames into the temporary movie or the muxer.
    void WriteVideoStream(const std::vector<TSlide>& slides);
    void ImportSoundtrack();
    // Decodes the soundtrack files into a WAVE file of 16-bit PCM, cut at
    // maxSeconds (negative: whole) and faded out over fadeSeconds; its name.
    QString DecodedSoundtrack(double maxSeconds, double fadeSeconds);
    // The soundtrack files decoded, cut and faded as for DecodedSoundtrack.
    DecodedSound DecodeSoundtrack(double maxSeconds, double fadeSeconds);
    // The movie's length in seconds.
    double MovieSeconds() const;
    // Writes a movie of another container than AVI through the muxer.
    void WriteMuxed(TContainer container, const std::vector<TSlide>& slides);
    void Save();
    void CleanUp();

    int height_;
    int width_;
    int frameTime_ = 1000;
    DWORD frameRate_ = 0;  // 0: the rate is 1000 / frameTime_
    DWORD frameScale_ = 0;
    TPlacement placement_ = TPlacement::Stretch;
    TColor background_ = clBlack;
    int crossfadeFrames_ = 0;
    double zoom_ = 1.0;
    QString fileName_;
    QString wavFileName_;
    QStringList moreWav_;  // the soundtrack files after the first
    TAudioEnd audioEnd_ = TAudioEnd::Trim;
    double audioFade_ = 2.0;
    // A trimmed or joined soundtrack, decoded, until the save is done.
    std::unique_ptr<QTemporaryFile> soundFile_;
    DWORD compression_ = 0;
    TPixelFormat pixelFormat_ = pfDevice;
    DWORD bytesPerSecond_ = 0;
    DWORD interleaveEvery_ = 0;
    DWORD keyFrameEvery_ = 0;
    DWORD quality_ = 0;
    int rate_ = 0;
    int audioBitrate_ = 128000;
    // The muxer the frames go to instead of the temporary AVI movie.
    TMovieMuxer* muxer_ = nullptr;
    TCompFlags compFlag_ = TCompFlags::AVICOMPRESSF_DATARATE;

    QString tempFileName_;
    PAVIFILE tempFile_ = nullptr;
    PAVISTREAM videoStream_ = nullptr;
    PAVISTREAM audioStream_ = nullptr;
    AVICOMPRESSOPTIONS saveOptions_{};
    AVICOMPRESSOPTIONS* optionPointers_[2] = {nullptr, nullptr};
    bool cancelled_ = false;
};
