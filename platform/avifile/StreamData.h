// One stream's description and sample table: where each stored chunk of the
// stream lies in its file. Readers, written streams and editable copies all
// keep one of these; an editable copy is a copy of the table, never of the
// samples. Private to the library.
#pragma once

#include "AviTypes.h"
#include "FileIO.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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

// A stream's chunks in order, stored as runs: chunks of one size and kind
// that repeat the same stored data (a still's frames in a scratch movie) or
// that follow each other in the file (8-byte header, data, pad byte) are
// one entry. A table of ten million frames of one picture is a few entries,
// not a quarter of a gigabyte. Only the key-frame flag is kept; positions
// are the running total of the sizes.
class SampleTable {
public:
    SampleTable() = default;
    SampleTable(std::initializer_list<SampleChunk> chunks);
    explicit SampleTable(const std::vector<SampleChunk>& chunks);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    SampleChunk operator[](std::size_t i) const;
    SampleChunk back() const { return (*this)[count_ - 1]; }
    // Appends a chunk at the table's end (its position is the bytes before).
    void push_back(std::uint64_t offset, std::uint32_t size, std::uint32_t flags);
    void clear();
    // Bytes of all chunks.
    std::uint64_t Bytes() const { return bytes_; }
    // The last chunk whose position is at most pos (0 for an empty table).
    std::size_t AtByte(std::uint64_t pos) const;
    std::size_t Runs() const { return runs_.size(); }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SampleChunk;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = SampleChunk;
        const_iterator() = default;
        const_iterator(const SampleTable* t, std::size_t run, std::uint32_t k) : t_(t), run_(run), k_(k) {}
        SampleChunk operator*() const { return t_->At(run_, k_); }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& o) const { return run_ == o.run_ && k_ == o.k_; }

    private:
        const SampleTable* t_ = nullptr;
        std::size_t run_ = 0;
        std::uint32_t k_ = 0;
    };
    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, runs_.size(), 0}; }

private:
    struct Run {
        std::uint64_t offset;    // the first chunk's data
        std::uint64_t position;  // the first chunk's first byte in the stream
        std::uint64_t first;     // the first chunk's number
        std::uint32_t size;
        // The chunks in the run (kCountMask), whether they are key frames
        // and whether each lies after the one before (else all share one
        // place).
        std::uint32_t bits;
    };
    static constexpr std::uint32_t kKey = 1u << 31;
    static constexpr std::uint32_t kFollows = 1u << 30;
    static constexpr std::uint32_t kCountMask = kFollows - 1;
    static std::uint32_t Count(const Run& r) { return r.bits & kCountMask; }
    static std::uint64_t Stride(const Run& r) { return 8 + std::uint64_t(r.size) + (r.size & 1); }
    SampleChunk At(std::size_t run, std::uint32_t k) const;
    std::size_t RunOf(std::size_t i) const;

    std::vector<Run> runs_;
    std::size_t count_ = 0;
    std::uint64_t bytes_ = 0;
};

class StreamData {
public:
    AVISTREAMINFOA info{};  // dwLength and dwSuggestedBufferSize follow the table
    std::vector<std::uint8_t> format;
    std::shared_ptr<File> file;
    SampleTable chunks;
    std::uint32_t maxChunk = 0;
    // A stream of a movie read through libavformat (MovieReader.h): no
    // table; its samples, times and frames come from the movie reader.
    std::shared_ptr<MovieStream> movie;

    // Bytes of all chunks in the table.
    std::uint64_t TotalBytes() const { return chunks.Bytes(); }
    // Fixed-size streams (PCM audio) count samples of dwSampleSize bytes
    // across chunk boundaries; the others store one sample per chunk.
    bool FixedSize() const { return info.dwSampleSize != 0; }
    // Samples in the table (not the header's claim).
    std::int64_t Length() const
    {
        return FixedSize() ? std::int64_t(TotalBytes() / info.dwSampleSize)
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
