// Shared by the program's users of FFmpeg's libraries: handle owners, the
// codecs' thread count, and FFmpeg's diagnostics in the program's log.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace libav {

// Each frees its handle with the call FFmpeg pairs with its allocation.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

// FFmpeg's text for an error code (AVERROR), as av_strerror gives it.
std::string ErrorText(int error);

// The threads a codec may use: one for each usable core (UsableCores.h),
// at most 16, as FFmpeg's own choice is.
int CodecThreads();

// Sends FFmpeg's messages of warning level and above to the program's log
// (qWarning, qCritical for errors), one line each, a line repeated on one
// thread counted instead of written again; drops the rest. Installed once
// for the whole process; every place that opens a codec or a file through
// FFmpeg calls it first.
void RouteLog();

// While one exists, FFmpeg's messages from this thread are dropped: for a
// call whose known harmless message would only mislead. Messages from a
// codec's own threads still come through.
class QuietScope {
public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
};

}  // namespace libav
