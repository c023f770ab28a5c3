// Helpers shared by the tests: running outside programs (ffmpeg, ffprobe)
// as judges, and small file utilities.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program with arguments, optionally feeding stdin; waits up to
// timeoutMs. exitCode is -1 when it could not start or timed out. When
// REELWRIGHT_TEST_FIXTURES names a folder, what ffmpeg makes from its own
// generators alone is kept there and given back by later calls.
ProcessResult run(const QString& program, const QStringList& args,
                  const QByteArray& input = {}, int timeoutMs = 120000);

// Runs ffmpeg quietly (-v error -y, then the arguments) to make a file:
// success, or the failure with the command and ffmpeg's complaint.
::testing::AssertionResult ffmpegMakes(const QStringList& args);

// ffprobe's stream facts of a file (the "streams" array and "format").
QJsonObject ffprobe(const QString& path);

// Every video frame of a movie as top-down BGR24 bytes, frames back to back.
QByteArray ffmpegVideoBgr24(const QString& path);

// The first audio stream's samples converted to the given raw format
// (for example "s16le" or "f64le").
QByteArray ffmpegAudio(const QString& path, const QString& format);

// GStreamer, a second player, decodes a movie to its end: the pictures to
// raw video and, when withSound, the sound to raw samples, each into a sink
// of its own. Empty when it did; else what went wrong (a stream it has no
// decoder for, an error, or that it had not ended after timeoutMs, twice:
// gst-launch now and then stalls in its own threads on a busy machine).
QString gstreamerDecodeFailure(const QString& movie, bool withSound, int timeoutMs = 30000);

// Sets an environment variable for the life of the object, then puts back
// what was there (so one test's temporary folder never leaks into the next).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

QByteArray readFile(const QString& path);
// The mean difference of the colour channels of two pictures of one size.
double MeanDifference(const QImage& a, const QImage& b);
void writeFile(const QString& path, const QByteArray& data);

}  // namespace testsupport
