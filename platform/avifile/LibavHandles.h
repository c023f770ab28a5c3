// Owners of FFmpeg's handles for the library's codec code (the frame
// getter's decoder, the movie encoder and the music-file reader), from the
// owners every user of FFmpeg in the program shares (Libav.h).
#pragma once

#include "Libav.h"

#include <memory>

namespace avifile {

using libav::CodecContextFree;
using libav::FormatClose;
using libav::FrameFree;
using libav::PacketFree;
using libav::ParserFree;
using libav::SwrFree;
using libav::SwsFree;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;

}  // namespace avifile
