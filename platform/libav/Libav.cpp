#include "Libav.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <QtGlobal>
#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>

#include "UsableCores.h"

namespace libav {
namespace {

constexpr unsigned kMaxCodecThreads = 16;
// A line longer than this (FFmpeg's own are far shorter) is cut.
constexpr std::size_t kMaxLine = 4096;

void FlushRepeats(struct ThreadLog& t);

// Each thread's share of the log: FFmpeg may write one line in several
// calls, the prefix ("[h264 @ 0x...] ") only before the first. A count of
// repeats not written yet is written when the thread ends.
struct ThreadLog {
    ~ThreadLog() { FlushRepeats(*this); }

    int quiet = 0;
    int printPrefix = 1;
    std::string partial;
    int partialLevel = AV_LOG_WARNING;
    std::string last;  // the last line written
    int lastLevel = AV_LOG_WARNING;
    unsigned repeats = 0;
};
thread_local ThreadLog threadLog;

void Write(int level, const std::string& line)
{
    if (level <= AV_LOG_ERROR)
        qCritical("%s", line.c_str());
    else
        qWarning("%s", line.c_str());
}

void FlushRepeats(ThreadLog& t)
{
    if (t.repeats > 0)
        Write(t.lastLevel, "    Last message repeated " + std::to_string(t.repeats) +
                               (t.repeats == 1 ? " time" : " times"));
    t.repeats = 0;
}

void EndLine(ThreadLog& t)
{
    std::string line = std::move(t.partial);
    t.partial.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return;
    if (line == t.last) {
        ++t.repeats;
        return;
    }
    FlushRepeats(t);
    Write(t.partialLevel, line);
    t.last = std::move(line);
    t.lastLevel = t.partialLevel;
}

void Callback(void* context, int level, const char* format, va_list args)
{
    ThreadLog& t = threadLog;
    if (level > AV_LOG_WARNING || t.quiet > 0)
        return;
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = av_log_format_line2(context, level, format, copy, piece, sizeof piece, &t.printPrefix);
    va_end(copy);
    if (n <= 0)
        return;
    if (t.partial.empty())
        t.partialLevel = level;
    t.partialLevel = std::min(t.partialLevel, level);
    t.partial.append(piece, std::min<std::size_t>(std::size_t(n), sizeof piece - 1));
    if (t.partial.back() == '\n' || t.partial.size() >= kMaxLine) {
        if (t.partial.size() > kMaxLine)
            t.partial.resize(kMaxLine);
        EndLine(t);
        t.printPrefix = 1;
    }
}

}  // namespace

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

int CodecThreads()
{
    return int(std::min(UsableCores(), kMaxCodecThreads));
}

void RouteLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Below warning level FFmpeg need not even format its messages.
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(Callback);
    });
}

QuietScope::QuietScope()
{
    ++threadLog.quiet;
}

QuietScope::~QuietScope()
{
    --threadLog.quiet;
}

}  // namespace libav
