/*
 * Shared helpers behind the commands: messages with exit codes, readable names for errors and
 * codecs, strict number parsing, a progress line on stderr, and the opening of a movie and its
 * first video stream. A command passes a non-zero result of OpenMovie or OpenVideo straight on,
 * since the message is already printed. Exit code 1 means the work failed, 2 that the command line
 * was wrong. The movie library's last failure reason is shared state: OpenMovie clears it before
 * opening, and OpenErrorText appends what was noted since.
 */
#include "Commands.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace cli {

int Fail(const std::string& message)
{
    std::fprintf(stderr, "reelwright-cli: %s\n", message.c_str());
    return 1;
}

// The name must match an entry of CommandTable exactly; otherwise no usage line is printed, though
// the result is still 2.
int UsageError(const char* name)
{
    for (const Command& c : CommandTable())
        if (std::string(name) == c.name)
            std::fprintf(stderr, "Usage: reelwright-cli %s %s\n", c.name, c.usage);
    return 2;
}

namespace {

// The text, followed by the reason the library noted for its last failure
// when it noted one.
std::string WithLastReason(std::string text)
{
    const char* reason = nullptr;
    const char* file = nullptr;
    // An empty reason is dropped as well, so the text does not end in a bare colon.
    if (AviFileLastError(&reason, &file) && reason && *reason)
        text += std::string(": ") + reason;
    return text;
}

}  // namespace

std::string OpenErrorText(HRESULT hr)
{
    switch (hr) {
    case AVIERR_FILEOPEN:
        return "the file is missing or cannot be opened";
    case REGDB_E_CLASSNOTREG:
        return "not an AVI or WAVE file";
    case AVIERR_BADFORMAT:
        // The movie reader says what it could not read.
        return WithLastReason("the file is damaged or its format cannot be read");
    case AVIERR_FILEREAD:
        return "a read error occurred";
    case AVIERR_MEMORY:
        return WithLastReason("not enough memory");
    default: {
        char b[32];
        std::snprintf(b, sizeof b, "error 0x%08X", unsigned(hr));
        return b;
    }
    }
}

// Reads the code from its low byte up, so 0x34363248 gives H264. One byte outside printable ASCII
// turns the whole code into hex: 1 gives 0x00000001. Zero gives an empty string.
std::string FourccText(DWORD fcc)
{
    if (fcc == 0)
        return {};
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char((fcc >> (8 * i)) & 0xFF);
        if (c < 32 || c >= 127) {
            char b[16];
            std::snprintf(b, sizeof b, "0x%08X", fcc);
            return b;
        }
        s += c;
    }
    return s;
}

// An empty result means a plain DIB format with no codec to name; callers test for it to choose
// their wording.
std::string VideoCodecText(DWORD biCompression, DWORD fccHandler)
{
    const DWORD own[] = {BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS, mmioFOURCC('D', 'I', 'B', ' ')};
    for (DWORD c : own)
        if (biCompression == c)
            return {};
    BOOL decodable = 0;
    const char* name = AviVideoCodecName(biCompression, fccHandler, &decodable);
    // Appended rather than "'" + FourccText(...): GCC 12 at -O3 (Release)
    // warns falsely of overlapping copies in that form (-Wrestrict).
    std::string code = "'";
    code += FourccText(biCompression);
    code += '\'';
    if (!name)
        return code + " (unknown codec)";
    return code + " (" + name + (decodable ? ")" : ", no decoder on this system)");
}

std::string StreamCodecText(PAVISTREAM video)
{
    // A movie read through libavformat: its codec by name.
    AVISTREAMFACTS facts{};
    if (AviStreamGetFacts(video, &facts) == S_OK && facts.codec)
        return facts.codec;
    BITMAPINFOHEADER format{};
    LONG formatSize = sizeof format;
    AVISTREAMINFOA info{};
    // formatSize goes in as the room available and comes back as the size read; a format shorter
    // than the header is not used.
    if (AVIStreamReadFormat(video, 0, &format, &formatSize) == S_OK && formatSize >= LONG(sizeof format) &&
        AVIStreamInfo(video, &info, sizeof info) == S_OK)
        return VideoCodecText(format.biCompression, info.fccHandler);
    return {};
}

bool ParseLong(const std::string& text, LONG& value)
{
    // strtoll would skip leading blanks and accept a plus sign; this test on the first character
    // refuses both.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // A lone minus converts nothing and leaves end on the sign, so it fails here just as 12x does.
    // On failure value keeps what it had.
    if (errno != 0 || *end != '\0' || v < std::numeric_limits<LONG>::min() ||
        v > std::numeric_limits<LONG>::max())
        return false;
    value = LONG(v);
    return true;
}

ProgressLine::ProgressLine(bool quiet) : enabled_(!quiet && isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine()
{
    End();
}

// Resetting width_ makes a second call do nothing, so the destructor adds no extra newline after
// an explicit End.
void ProgressLine::End()
{
    if (enabled_ && width_ > 0)
        std::fputc('\n', stderr);
    width_ = 0;
}

void ProgressLine::Show(const std::string& text, bool final)
{
    if (!enabled_)
        return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // At most one update per 100 ms, so that a fast loop does not spend its time on the terminal;
    // the final text skips the limit, or the line could stop short of 100%.
    if (!final && lastShown_ >= 0 && now - lastShown_ < 100)
        return;
    lastShown_ = now;
    // Blanks cover what is left of a longer text before it.
    const std::size_t pad = width_ > text.size() ? width_ - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), int(pad), "");
    std::fflush(stderr);
    width_ = text.size();
}

int OpenMovie(const std::string& path, FileRef& file)
{
    // Cleared first, so that a reason in the message is this file's.
    AviFileClearLastError();
    if (HRESULT hr = AVIFileOpen(&file.p, path.c_str(), OF_READ, nullptr); hr != S_OK)
        return Fail("cannot open '" + path + "': " + OpenErrorText(hr));
    return 0;
}

int OpenVideo(const std::string& path, FileRef& file, StreamRef& video)
{
    if (const int failed = OpenMovie(path, file))
        return failed;
    if (AVIFileGetStream(file.p, &video.p, streamtypeVIDEO, 0) != S_OK)
        return Fail("'" + path + "' has no video stream");
    return 0;
}

}  // namespace cli
