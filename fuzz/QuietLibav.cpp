// Linked into the fuzz targets that reach FFmpeg. They feed it damaged input
// by the million, and its warnings about each one, routed to the program's
// log, would only slow the run. The log is installed here, before any codec
// opens (its level is set once, the first time), so the silence set after
// it stays.
#include "Libav.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

const bool quietLibav = [] {
    libav::RouteLog();
    av_log_set_level(AV_LOG_QUIET);
    return true;
}();

}  // namespace
