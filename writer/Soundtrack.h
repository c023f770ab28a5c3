// How a movie's soundtrack ends against its pictures, and the pieces the
// writer and its callers use for it.
//   trim: a soundtrack longer than the pictures stops with the last
//         picture, fading out over the last seconds (the default);
//   keep: the whole soundtrack is stored, however long;
//   fit:  the callers scale every picture's count (FitCounts) so that the
//         pictures last as long as the soundtrack.
// A soundtrack shorter than the pictures ends in silence: nothing is
// written after it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

enum class TAudioEnd { Trim, Keep, Fit };

// The names as the command line and list files spell them.
const char* AudioEndName(TAudioEnd end);
// The ending of a name (exact, lower case); none for any other text.
std::optional<TAudioEnd> AudioEndOfName(const QString& name);

// The longest fade-out a movie takes, in seconds.
constexpr double kMaxAudioFade = 60.0;

// The counts scaled by one factor so that they add up to totalFrames
// exactly: each gets its share of totalFrames rounded down, and the frames
// left over go one each to the largest remainders (the earlier of equal
// ones). Zero counts stay zero; when every count is zero, so is the
// result. totalFrames must not be negative.
std::vector<int> FitCounts(std::vector<int> counts, std::int64_t totalFrames);

// Fades the last fadeFrames sample frames of 16-bit interleaved PCM out
// linearly: a sample frame k frames before the end (k = 1 for the last)
// keeps k / (fadeFrames + 1) of its level, rounded to nearest and clamped,
// so the gain falls from 1 towards 0 at the very end. A fade longer than
// the sound fades all of it.
void FadeOut(std::vector<std::int16_t>& samples, int channels, std::int64_t fadeFrames);

// The soundtrack files' total length in seconds, as the sound file reader
// gives each (defined with the writer, which opens them the same way).
// Raises an Exception naming the first file it cannot read.
double SoundtrackSeconds(const QStringList& files);

// The counts fitted (FitCounts) to the soundtrack files' length at a
// frame rate, rounded to whole frames. Raises an Exception when the
// soundtrack is longer than a movie's frames allow, or as
// SoundtrackSeconds.
std::vector<int> FitCountsToSoundtrack(std::vector<int> counts, const QStringList& files, double framesPerSecond);

// A soundtrack's name list as the window's Wave box and a list file's
// soundtrack line hold it: names separated by ";", blanks at their ends
// left out.
QStringList SplitSoundtracks(const QString& text);
