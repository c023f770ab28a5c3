// What the opaque handles of AviFile.h are, and the registry that lets every
// operation refuse a handle that is not (or no longer) live instead of
// touching freed memory. Private to the library.
#pragma once

#include "AviFile.h"
#include "AviWriter.h"
#include "CodecDecoder.h"
#include "MovieReader.h"
#include "StreamData.h"

#include <atomic>
#include <memory>
#include <vector>

struct IAVIFile {
    std::atomic<ULONG> refs{1};
    std::vector<std::shared_ptr<avifile::StreamData>> streams;  // a file opened for reading
    std::shared_ptr<avifile::WriteSession> session;             // a file opened for writing
};

// A stream reads through its table. Streams of a file opened for writing
// share the table that the write session fills; editable copies own a copy
// of the table and stay readable after their source and its file are gone.
struct IAVIStream {
    std::atomic<ULONG> refs{1};
    std::shared_ptr<avifile::StreamData> data;
    std::shared_ptr<avifile::WriteSession> session;  // null: read-only
    std::size_t index = 0;                            // in the session
};

struct IGetFrame {
    std::shared_ptr<const avifile::StreamData> data;
    WORD wantedBits = 0;  // 24 or 32: convert; 0: as decoded
    bool deltaFrames = false;  // RLE: a sample draws over the previous frame
    std::unique_ptr<avifile::CodecDecoder> codec;  // compressed video; null: our own decoder
    std::unique_ptr<avifile::MovieFrames> movie;   // a movie read through libavformat
    std::vector<std::uint8_t> sample;
    std::vector<std::uint8_t> frame;      // the decoded frame (from a codec: at wantedBits)
    std::vector<std::uint8_t> converted;  // the frame at wantedBits
    std::int64_t frameIndex = -1;         // chunk index of `frame`, -1 if none
};

namespace avifile {

void RegisterHandle(const void* h);
void UnregisterHandle(const void* h);
bool IsLiveHandle(const void* h);

template <class T>
T* Live(T* h)
{
    return h && IsLiveHandle(h) ? h : nullptr;
}

}  // namespace avifile
