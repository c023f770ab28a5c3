// Writes a RIFF AVI file front to back: a reserved header area, the movie
// data chunk by chunk, and at the end the indexes and the real headers.
// The first RIFF part is a plain AVI 1.0 file (hdrl, movi, idx1); when it
// reaches the part limit (1 GiB) the movie continues in OpenDML 'AVIX'
// parts, each with ix## standard indexes, an 'indx' super index per stream
// and the 'dmlh' total frame count. Private to the library.
#pragma once

#include "AviTypes.h"
#include "FileIO.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace avifile {

// What the headers need to know of a stream at the end.
struct MuxStreamHeader {
    AVISTREAMINFOA info{};
    std::vector<std::uint8_t> format;
};

// The size at which a RIFF part is closed; AviFileSetRiffPartLimitForTesting
// lowers it.
std::uint64_t RiffPartLimit();

// The chunk id suffix ("db", "dc", "wb") for a stream of this kind.
WORD ChunkSuffixFor(const AVISTREAMINFOA& info, const std::vector<std::uint8_t>& format);

// A muxer without a file (out null) writes nothing and only counts: it
// tells where the parts end and how many super-index entries they take.
class AviMuxer {
public:
    AviMuxer(std::shared_ptr<File> out, std::size_t streamCount, std::uint32_t superIndexEntries,
             std::uint64_t partLimit = RiffPartLimit());

    // Bytes to reserve after the RIFF header for these streams' headers.
    static std::size_t HeaderReserve(const std::vector<MuxStreamHeader>& streams,
                                     std::uint32_t superIndexEntries);

    // Writes the RIFF header, leaves `headerReserve` bytes and opens 'movi'.
    HRESULT Begin(std::size_t headerReserve);

    // One chunk: StartChunk, its data in pieces, EndChunk. dataOffset
    // receives where the data lies in the file.
    HRESULT StartChunk(std::size_t stream, FOURCC ckid, std::uint32_t size, DWORD flags,
                       std::uint64_t* dataOffset);
    HRESULT ChunkData(const void* data, std::size_t n);
    HRESULT ChunkCopy(File& src, std::uint64_t srcOffset, std::uint64_t n);
    HRESULT EndChunk();

    // Closes the last part, writes the indexes and the headers.
    // AVIERR_BUFFERTOOSMALL when the headers outgrew the reserved area.
    HRESULT Finish(const std::vector<MuxStreamHeader>& streams);

    std::uint64_t BytesWritten() const { return pos_; }
    // The most super-index entries a stream has taken so far (after Finish:
    // in all).
    std::uint32_t SuperEntriesUsed() const;

private:
    struct SuperEntry {
        std::uint64_t ixPos;
        std::uint32_t ixSize;
        std::uint64_t chunks;
        std::uint64_t bytes;
    };
    struct StreamState {
        FOURCC ckid = 0;
        std::uint64_t partChunks = 0, partBytes = 0;
        std::vector<SuperEntry> supers;
        std::uint64_t chunks = 0, bytes = 0, firstPartChunks = 0;
        std::uint32_t maxChunk = 0;
    };
    // The current part's chunks in file order, for its indexes: chunks of
    // one stream, of one size and kind, that follow each other in the file
    // are one run (a still's repeated frames cost one entry, not one each).
    struct ChunkRun {
        std::uint64_t pos;    // the first chunk's header
        std::uint32_t size;   // each chunk's data bytes
        std::uint32_t count;  // chunks, each kChunkHeader + size (padded) after the one before
        std::uint16_t stream;
        bool key;
    };

    bool Put(const void* data, std::size_t n);
    bool Put32(std::uint32_t v);
    std::uint64_t PendingIndexBytes() const;
    // Chunks of the first part, all streams: the entries of idx1.
    std::uint64_t FirstPartChunks() const;
    HRESULT ClosePart(bool writeStdIndexes);
    // Writes an index entry for each chunk of the part's runs, of one
    // stream (all streams when stream is streams_.size()), made by
    // entry(out, run, chunkPos), in blocks: an index of millions of entries
    // is never held whole. A muxer that only counts adds up their size.
    template <class Entry>
    bool PutEntries(std::size_t bytesPerEntry, std::size_t stream, Entry entry);
    HRESULT OpenNextPart();
    std::vector<std::uint8_t> BuildHeader(const std::vector<MuxStreamHeader>& streams, bool odml) const;

    std::shared_ptr<File> out_;
    std::uint64_t limit_;
    std::uint32_t superEntries_;
    std::vector<StreamState> streams_;
    std::vector<ChunkRun> runs_;
    std::size_t reserve_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t partStart_ = 0, moviListPos_ = 0;
    std::size_t parts_ = 0;
    std::uint64_t chunkLeft_ = 0;
    bool chunkPad_ = false, inChunk_ = false, failed_ = false;
};

}  // namespace avifile
