// One stream's description and sample table: where each stored chunk of the
// stream lies in its file. Readers, written streams and editable copies all
// keep one of these; an editable copy is a copy of the table, never of the
// samples. Private to the library.
#pragma once

#include "AviTypes.h"
#include "FileIO.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace avifile {

class MovieStream;  // MovieReader.h

struct SampleChunk {
    std::uint64_t offset = 0;  // file offset of the chunk's data (after its 8-byte header)
    std::uint32_t size = 0;    // bytes of data
    std::uint32_t flags = 0;   // AVIIF_KEYFRAME
    std::uint64_t position = 0;  // fixed-size streams: stream byte of the chunk's first byte
};

class StreamData {
public:
    AVISTREAMINFOA info{};  // dwLength and dwSuggestedBufferSize follow the table
    std::vector<std::uint8_t> format;
    std::shared_ptr<File> file;
    std::vector<SampleChunk> chunks;
    std::uint64_t totalBytes = 0;
    std::uint32_t maxChunk = 0;
    // A stream of a movie read through libavformat (MovieReader.h): no
    // table; its samples, times and frames come from the movie reader.
    std::shared_ptr<MovieStream> movie;

    // Fixed-size streams (PCM audio) count samples of dwSampleSize bytes
    // across chunk boundaries; the others store one sample per chunk.
    bool FixedSize() const { return info.dwSampleSize != 0; }
    // Samples in the table (not the header's claim).
    std::int64_t Length() const
    {
        return FixedSize() ? std::int64_t(totalBytes / info.dwSampleSize)
                           : std::int64_t(chunks.size());
    }

    void AddChunk(std::uint64_t offset, std::uint32_t size, std::uint32_t flags);
    // Keeps dwLength and dwSuggestedBufferSize in step with the table.
    void SyncInfo();

    // AVIStreamRead on this table (sample numbers counted from dwStart).
    HRESULT Read(LONG start, LONG samples, void* buf, LONG size, LONG* bytesRead,
                 LONG* samplesRead) const;
    // Reads a fixed-size stream's bytes [pos, pos + n) of the stream.
    bool ReadBytes(std::uint64_t pos, std::uint8_t* dst, std::size_t n) const;
    // Index of the chunk holding stream byte pos (fixed-size streams).
    std::size_t ChunkAtByte(std::uint64_t pos) const;

    LONG SampleToTime(LONG sample) const;
    LONG TimeToSample(LONG ms) const;
};

}  // namespace avifile
