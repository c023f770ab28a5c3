// The movie as a list describes it: its pictures in order, each with its
// repeat count, and the movie's settings. The window keeps its image list
// in one; the list file (.rwlist) and `reelwright-cli make --list` read and
// write the same thing, so a saved list makes the same movie everywhere.
//
// The list file is the `--list` format, one `PATH [COUNT]` a line, with the
// settings in lines that start with "#!" after a version line:
//
//     #!reelwright-list 1
//     #!fps 24
//     #!size 640x480
//     #!depth 24
//     #!codec mjpeg
//     #!quality 3
//     #!placement stretch
//     #!background #000000
//     #!audio-end trim
//     #!audio-fade 2
//     #!soundtrack music.wav
//     #!crossfade 1
//     #!zoom 1.2
//     title.jpg 48
//     holiday/beach 01.jpg 24
//     harbour.jpg 75 from=0,0,2000,1125 to=1500,1000,2000,1125 ease
//
// A COUNT is frames ("48") or seconds ("2s", "2.5s"): seconds become whole
// frames at the list's fps as the file is read (the fps line may come after
// the pictures), or at the rate the reader is given when the list has no
// fps line. The model and the file it writes hold frames.
//
// A picture's line may end in the path of its view (rectangles X,Y,W,H in
// the picture's pixels, upright), moving linearly or, with "ease", slowly
// at both ends.
//
// A file whose first line is not the version line is an old picture list:
// every line starting with "#" is a comment there, as it always was.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StoredPicture.h"
#include "ViewPath.h"
#include "AviFile.h"
#include "Forms.h"

// The settings of the movie a list makes.
struct TMovieSettings {
    int framesPerSecond = 24;  // 1..100
    // The frame size; 0 x 0: the first picture's size.
    int width = 0;
    int height = 0;
    int depth = 24;  // bits a pixel: 1, 4, 8 or 24
    QString codec = QStringLiteral("raw");  // raw, mjpeg, h264, ffv1 or vp9
    // The codec's own quality figure (lower is better); none: its default.
    std::optional<int> quality;
    // How a picture is placed in the frame (stretch, fit, fill, none) and
    // the colour around it: kept as text, as the list file writes them.
    QString placement = QStringLiteral("stretch");
    QString background = QStringLiteral("#000000");
    // How the soundtrack ends (trim, keep, fit) and a trimmed one's
    // fade-out in seconds (0 to 60).
    QString audioEnd = QStringLiteral("trim");
    double audioFade = 2.0;
    // File names, ";" between them (played one after the other; a list file
    // gives one soundtrack line each); empty: none.
    QString soundtrack;
    // Seconds of cross-fade between pictures (0: a cut) and the zoom over
    // each picture's run (1: none; 1 to 10).
    double crossfade = 0;
    double zoom = 1;
};

// Which settings a list file gave: the others keep their defaults, and a
// command line may override any of them.
struct TSettingsGiven {
    bool framesPerSecond = false, size = false, depth = false, codec = false, quality = false,
         placement = false, background = false, soundtrack = false, audioEnd = false, audioFade = false,
         crossfade = false, zoom = false;
};

// One picture of the list.
struct TListEntry {
    QString path;  // absolute, or as an old list gave it
    std::int32_t count = 1;  // frames
    // The picture as the window read it when it was added; null until then
    // (a list file holds only the path).
    std::shared_ptr<const TStoredPicture> picture;
    // The view's path over the picture's run; none: the whole picture.
    std::optional<TViewPath> view = std::nullopt;
};

struct TMovieList {
    TMovieSettings settings;
    TSettingsGiven given;
    std::vector<TListEntry> entries;
    // The entries whose count the list file gave in seconds, as read: their
    // index and the duration in millionths of a second. Their counts are
    // that at the list's rate; a reader making the movie at another rate
    // converts again. Editing the entries does not keep it.
    std::vector<std::pair<std::size_t, std::int64_t>> inSeconds;

    // The frames the movie has: every entry's count.
    std::int64_t FrameCount() const;
};

// A list file that cannot be read: the message names the file and the line
// ("list 'holiday.rwlist', line 7: COUNT must be ...").
class EListFile : public Exception {
public:
    EListFile(const QString& message, std::size_t line) : Exception(message), line_(line) {}
    // The line's number, from 1; 0 when the file as a whole is the fault.
    std::size_t Line() const { return line_; }

private:
    std::size_t line_;
};

namespace movielist {

// The version of the list file this program writes and reads.
constexpr int kVersion = 1;
// The extension of a list file, without the dot.
inline constexpr const char* kExtension = "rwlist";
// The largest COUNT a line may give: a movie's frame limit.
constexpr std::int32_t kMaxCount = 10'000'000;

// A duration in seconds as a list line or a command line gives it: digits,
// an optional point with up to six more, then "s" ("3s", "2.5s", "0.04s").
// Its millionths of a second; none for text that is not one.
std::optional<std::int64_t> ParseSeconds(std::string_view field);
// Whether a field is meant as seconds (digits and points ending in "s"),
// whether or not ParseSeconds can read it.
bool LooksLikeSeconds(std::string_view field);
// A decimal number as a list's settings and paths give it: digits with an
// optional point and fraction and an optional sign, nothing else (no
// exponent, no blanks), finite.
bool ParseDecimal(std::string_view field, double& value);
// Whether a field is meant as a frame count: an optional sign and digits.
bool LooksLikeCount(std::string_view field);
// Why such a field is no count a list or command line may give ("COUNT
// must be a whole number from 0 to 10000000, not '-3'"); empty when it is
// one, with the count in `count`.
std::string CountProblem(std::string_view field, std::int32_t& count);
// The whole frames a duration lasts at `fps`, to the nearest (a half up);
// a duration above 0 lasts at least one frame.
std::int64_t FramesOfSeconds(std::int64_t micros, int fps);
// A length of frames at `fps` as a person reads it: "3.0 s" (two decimals
// below a second), and from a minute on "m:ss" or "h:mm:ss".
QString DurationText(std::int64_t frames, int fps);

// The codecs a list names and their fourccs (0: uncompressed).
bool CodecFourcc(const QString& name, DWORD& fourcc);
QString CodecName(DWORD fourcc);

// Reads a list's text. `shown` names the list in messages ("'pics.txt'" or
// "standard input"); relative paths are taken from `folder` in a file with
// the version line (the list's own folder) and kept as they are in an old
// list. Counts in seconds are taken at the list's fps, or at `fps` when it
// gives none. Raises EListFile for the first line that cannot be read.
TMovieList Parse(const QByteArray& text, const std::string& shown, const QString& folder,
                 int fps = TMovieSettings().framesPerSecond);

// Reads a list file ("-": standard input, its paths relative to the
// current folder); `fps` as for Parse. Raises EListFile.
TMovieList Read(const QString& fileName, int fps = TMovieSettings().framesPerSecond);

// Lays the settings `list` gave over `into` (a later list's setting wins
// over an earlier one's) and marks them in `given`. A list's codec brings
// its quality with it, the codec's own figure or none.
void MergeGivenSettings(const TMovieList& list, TMovieSettings& into, TSettingsGiven& given);

// The text of a list file in `folder`: the version line, every setting,
// then the pictures with their counts, the paths of those under the folder
// relative to it. Raises EListFile for a file name a line cannot hold (a
// line break, blanks at its end).
QByteArray Format(const TMovieList& list, const QString& folder);

// Writes a list file, replacing the file only once all of it is written.
// Raises an Exception when the file cannot be written.
void Write(const TMovieList& list, const QString& fileName);

}  // namespace movielist
