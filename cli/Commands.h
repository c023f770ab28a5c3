// The commands of reelwright-cli and the helpers they share. A command gets
// its own arguments (without the program and command names) and returns
// the exit status: 0 done, 1 failed (a message was printed), 2 bad usage.
#pragma once

#include "AviFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;    // the arguments, as shown in the usage text
    const char* summary;  // one line
    const char* options;  // COMMAND --help: the arguments and options, one a line
    const char* notes;    // COMMAND --help: paragraphs after the options, or ""
    int (*run)(const Args& args);
};

int RunInfo(const Args& args);
int RunFrame(const Args& args);
int RunMake(const Args& args);
int RunExtract(const Args& args);

// Prints "reelwright-cli: " and the message to stderr; returns 1.
int Fail(const std::string& message);
// Prints the usage line of one command to stderr; returns 2.
int UsageError(const char* name);
// Why a movie could not be opened, for an AVIFileOpen result.
std::string OpenErrorText(HRESULT hr);
// A four-character code as text, in hexadecimal when it is not printable;
// 0 is "".
std::string FourccText(DWORD fcc);
// Video compressed with a codec as its fourcc and the codec's name:
// "'MJPG' (Motion JPEG)"; a codec without a decoder here or an unknown one
// says so. Empty for what the library decodes itself (BI_RGB, RLE ...).
std::string VideoCodecText(DWORD biCompression, DWORD fccHandler);
// VideoCodecText for a video stream, from its format and header; empty
// when they cannot be read.
std::string StreamCodecText(PAVISTREAM video);
// A whole decimal number, nothing else; false when the text is not one.
bool ParseLong(const std::string& text, LONG& value);

// The progress of a long job on one line of stderr, rewritten in place
// ("\rframes 120/500 (24%)") and ended with a newline when the object goes.
// It shows only when stderr is a terminal and the user did not ask for
// quiet: a log file or a pipe gets no carriage returns.
class ProgressLine {
public:
    explicit ProgressLine(bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    // Shows the text in place of the last one. Updates come at most ten
    // times a second, except the last of a job (final), which always shows.
    void Show(const std::string& text, bool final = false);
    // Ends the line, so that a message can follow on a line of its own.
    void End();

private:
    bool enabled_;
    std::size_t width_ = 0;  // of the text on the line now
    std::int64_t lastShown_ = -1;  // steady clock, milliseconds
};

// Releases the library handles a command holds, on every path.
struct FileRef {
    PAVIFILE p = nullptr;
    ~FileRef() { if (p) AVIFileRelease(p); }
};
struct StreamRef {
    PAVISTREAM p = nullptr;
    ~StreamRef() { if (p) AVIStreamRelease(p); }
};
struct FrameRef {
    PGETFRAME p = nullptr;
    ~FrameRef() { if (p) AVIStreamGetFrameClose(p); }
};

// Opens a movie for reading; on failure prints why and returns 1, else 0.
int OpenMovie(const std::string& path, FileRef& file);
// Opens a movie and its first video stream; on failure prints why and
// returns 1, else 0.
int OpenVideo(const std::string& path, FileRef& file, StreamRef& video);

const std::vector<Command>& CommandTable();

}  // namespace cli
