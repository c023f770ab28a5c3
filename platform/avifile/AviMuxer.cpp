/*
 * Writes an AVI movie front to back: chunk data is appended as it comes, and sizes, indexes and
 * the header are filled in around it. Begin lays down a zeroed header area and opens the movi
 * list; each chunk then goes through StartChunk, ChunkData or ChunkCopy, and EndChunk, and Finish
 * closes the last part and writes the real header over the reserved area. When a chunk would push
 * the current RIFF part past its limit, StartChunk closes that part with its indexes and opens an
 * AVIX part, which makes the movie an OpenDML file. Chunk positions are kept as runs of equal,
 * adjacent chunks until their part is closed. With no output file the same calls just advance the
 * position, which measures a movie without writing it.
 */
#include "AviMuxer.h"

#include "AviTestHooks.h"
#include "RiffFormat.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace avifile {

namespace {

constexpr std::uint64_t kDefaultPartLimit = 1ull << 30;
// A muxer copies its limit at construction, so changing this value leaves existing muxers as they
// are.
std::atomic<std::uint64_t> g_partLimit{kDefaultPartLimit};

constexpr std::uint32_t kChunkHeader = 8;
constexpr std::uint32_t kDmlhListSize = 12 + 8 + kOdmlHeaderSize;  // LIST odml dmlh

// RIFF chunks start on even offsets, so an odd payload takes one byte more: 5 becomes 6, 6 stays
// 6. The pad byte is never part of the size stored in the chunk header.
std::uint32_t Padded(std::size_t n) { return std::uint32_t(n + (n & 1)); }

// The strh rectangle has 16-bit fields, so a larger coordinate is pinned to the range's end
// instead of wrapping: 40000 is stored as 32767.
std::int16_t Clamp16(LONG v) { return std::int16_t(std::clamp<LONG>(v, -32768, 32767)); }

// The frame rectangle, taken from the format when the caller left it empty.
RECT FrameRect(const MuxStreamHeader& s)
{
    RECT r = s.info.rcFrame;
    // All four sides must be zero for the format to step in; a rectangle the caller set, even
    // partly, is kept as given.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0 &&
        s.info.fccType == streamtypeVIDEO && s.format.size() >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER bih;
        // The format is a plain byte vector, so the header is copied out rather than read through
        // a cast pointer.
        std::memcpy(&bih, s.format.data(), sizeof bih);
        r.right = bih.biWidth;
        // Top-down bitmaps have a negative height: -480 gives a bottom of 480. Negating in 64 bits
        // keeps the most negative LONG from overflowing, and the result is then cut to the largest
        // LONG.
        r.bottom = LONG(std::min<std::int64_t>(
            bih.biHeight < 0 ? -std::int64_t(bih.biHeight) : bih.biHeight, 0x7FFFFFFF));
    }
    return r;
}

std::uint64_t SamplesOf(const AVISTREAMINFOA& info, std::uint64_t chunks, std::uint64_t bytes)
{
    // A stream with a sample size counts samples by bytes, so 4000 bytes at 4 bytes a sample are
    // 1000 samples however they were chunked. With sample size 0 each chunk is one sample.
    return info.dwSampleSize ? bytes / info.dwSampleSize : chunks;
}

DWORD Clamp32(std::uint64_t v) { return DWORD(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

std::uint64_t RiffPartLimit() { return g_partLimit.load(); }

WORD ChunkSuffixFor(const AVISTREAMINFOA& info, const std::vector<std::uint8_t>& format)
{
    // Audio gets the audio suffix whatever its format; of the rest, just video stored as BI_RGB or
    // BI_BITFIELDS counts as uncompressed. RLE video, or video whose format is too short to hold a
    // BITMAPINFOHEADER, falls through to the compressed suffix.
    if (info.fccType == streamtypeAUDIO)
        return cktypeWAVEbytes;
    if (info.fccType == streamtypeVIDEO && format.size() >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, format.data(), sizeof bih);
        if (bih.biCompression == BI_RGB || bih.biCompression == BI_BITFIELDS)
            return cktypeDIBbits;
    }
    return cktypeDIBcompressed;
}

// A null out makes a muxer that only counts. The limit is held between 1 byte and 2 GiB, which
// keeps the 32-bit offsets and sizes within a part workable, and there is at least one super index
// slot, matching the minimum HeaderReserve assumes.
AviMuxer::AviMuxer(std::shared_ptr<File> out, std::size_t streamCount,
                   std::uint32_t superIndexEntries, std::uint64_t partLimit)
    : out_(std::move(out)),
      limit_(std::clamp<std::uint64_t>(partLimit, 1, 1ull << 31)),
      superEntries_(std::max<std::uint32_t>(superIndexEntries, 1)),
      streams_(streamCount)
{
}

// Computes the largest header BuildHeader can produce for these streams, with super indexes and
// the odml list included even though a single-part movie leaves them out. The formats, names and
// slot count must not grow between this call and Finish, or the header no longer fits the area.
std::size_t AviMuxer::HeaderReserve(const std::vector<MuxStreamHeader>& streams,
                                    std::uint32_t superIndexEntries)
{
    std::size_t n = 12 + kChunkHeader + kAviMainHeaderSize;  // LIST hdrl, avih
    for (const auto& s : streams) {
        n += 12 + kChunkHeader + kStreamHeaderSize + kChunkHeader + Padded(s.format.size());
        n += kChunkHeader + kSuperIndexHeaderSize + 16u * std::max<std::uint32_t>(superIndexEntries, 1);
        // szName may fill its array without a terminator, hence the bounded length. The stored
        // name carries a terminator, so "abc" takes 4 bytes and "abcd" takes 5, padded to 6.
        const std::size_t name = strnlen(s.info.szName, sizeof s.info.szName);
        if (name)
            n += kChunkHeader + Padded(name + 1);
    }
    return n + kDmlhListSize + kChunkHeader;  // odml list, room for a JUNK header
}

// The largest number of super index entries held by one stream, which is the slot count a muxer
// needs for the same chunks. Entries are added as parts close, so the figure is complete after
// Finish; it is 0 for a movie that stayed in one part.
std::uint32_t AviMuxer::SuperEntriesUsed() const
{
    std::size_t most = 0;
    for (const auto& s : streams_)
        most = std::max(most, s.supers.size());
    return std::uint32_t(std::min<std::size_t>(most, 0xFFFFFFFFu));
}

bool AviMuxer::Put(const void* data, std::size_t n)
{
    // A failure sticks: after one failed append the position no longer matches the file, so later
    // writes are refused too. Without an output file the append is skipped but the position still
    // advances, so part splits are worked out in the same way.
    if (failed_ || (out_ && !out_->Append(data, n))) {
        failed_ = true;
        return false;
    }
    pos_ += n;
    return true;
}

bool AviMuxer::Put32(std::uint32_t v)
{
    std::uint8_t b[4];
    set32(b, v);
    return Put(b, 4);
}

HRESULT AviMuxer::Begin(std::size_t headerReserve)
{
    // The area must be sized before any data is written, because the movi list follows it directly
    // and cannot be moved later.
    reserve_ = headerReserve;
    partStart_ = 0;
    parts_ = 1;
    // RIFF 'AVI ', the header area (zeros for now), LIST 'movi'.
    std::vector<std::uint8_t> head;
    put32(head, ckidRIFF);
    // This size and the movi list's size stay 0 until ClosePart patches them, once the part's end
    // is known.
    put32(head, 0);
    put32(head, formtypeAVI);
    head.resize(head.size() + reserve_);
    if (!Put(head.data(), head.size()))
        return AVIERR_FILEWRITE;
    moviListPos_ = pos_;
    std::vector<std::uint8_t> movi;
    put32(movi, ckidLIST);
    put32(movi, 0);
    put32(movi, listtypeMOVI);
    return Put(movi.data(), movi.size()) ? S_OK : AVIERR_FILEWRITE;
}

// Index bytes that closing the current part would add: ix## chunks for
// every stream, and in the first part the idx1 as well.
std::uint64_t AviMuxer::PendingIndexBytes() const
{
    // The trailing 8 in each stream's sum and the extra idx1 entry leave room for the chunk about
    // to be added. Its stream is not known here, so every stream is charged for it, which errs
    // towards closing a part early. With 150 chunks in the first part, idx1 is put at 8 + 16 * 151
    // = 2424 bytes.
    std::uint64_t n = 0;
    for (const auto& s : streams_)
        n += kChunkHeader + kStdIndexHeaderSize + 8ull * s.partChunks + 8;
    if (parts_ == 1)
        n += kChunkHeader + 16ull * (FirstPartChunks() + 1);
    return n;
}

std::uint64_t AviMuxer::FirstPartChunks() const
{
    std::uint64_t n = 0;
    for (const auto& s : streams_)
        n += s.firstPartChunks;
    return n;
}

HRESULT AviMuxer::StartChunk(std::size_t stream, FOURCC ckid, std::uint32_t size, DWORD flags,
                             std::uint64_t* dataOffset)
{
    // Chunks cannot nest: the previous one must have been ended, or its remaining data would land
    // inside the new chunk.
    if (failed_ || inChunk_ || stream >= streams_.size())
        return AVIERR_INTERNAL;
    const std::uint64_t need = kChunkHeader + Padded(size);
    bool partHasChunks = false;
    // A part is closed only if it already holds a chunk. A chunk larger than the limit therefore
    // gets a part to itself instead of opening empty parts one after another.
    for (const auto& s : streams_)
        partHasChunks = partHasChunks || s.partChunks > 0;
    if (partHasChunks && pos_ - partStart_ + need + PendingIndexBytes() > limit_) {
        if (HRESULT hr = ClosePart(true); hr != S_OK)
            return hr;
        if (HRESULT hr = OpenNextPart(); hr != S_OK)
            return hr;
    }
    StreamState& s = streams_[stream];
    // One id is kept per stream and the indexes use it for all of the stream's chunks, so a stream
    // has to pass the same ckid each time.
    s.ckid = ckid;
    const std::uint64_t chunkPos = pos_;
    if (!Put32(ckid) || !Put32(size))
        return AVIERR_FILEWRITE;
    const bool key = flags & AVIIF_KEYFRAME;
    // A chunk joins the last run when stream, size and key flag match and it lies exactly where
    // the run's next chunk would. For a run at 5000 with 3 chunks of 999 bytes the stride is 8 +
    // 1000, so the fourth must start at 8024. A chunk of another stream in between ends the run,
    // since its successor is no longer adjacent.
    if (ChunkRun* last = runs_.empty() ? nullptr : &runs_.back();
        last && last->stream == stream && last->size == size && last->key == key && last->count < 0xFFFFFFFFu &&
        last->pos + std::uint64_t(last->count) * (kChunkHeader + Padded(size)) == chunkPos)
        ++last->count;
    else
        runs_.push_back({chunkPos, size, 1, std::uint16_t(stream), key});
    // The counters come in three spans: per part for the ix## chunks and the super index, over the
    // whole movie for the stream lengths, and for the first part alone for idx1 and avih.
    ++s.partChunks;
    s.partBytes += size;
    ++s.chunks;
    s.bytes += size;
    s.maxChunk = std::max(s.maxChunk, size);
    if (parts_ == 1)
        ++s.firstPartChunks;
    // The offset of the payload, past the 8-byte chunk header, so the caller can find the sample
    // in the file again.
    if (dataOffset)
        *dataOffset = pos_;
    // The size is already in the file, so ChunkData and ChunkCopy may deliver the payload in
    // pieces but must add up to exactly this many bytes.
    chunkLeft_ = size;
    chunkPad_ = size & 1;
    inChunk_ = true;
    return S_OK;
}

HRESULT AviMuxer::ChunkData(const void* data, std::size_t n)
{
    if (!inChunk_ || n > chunkLeft_)
        return AVIERR_INTERNAL;
    if (n && !Put(data, n))
        return AVIERR_FILEWRITE;
    chunkLeft_ -= n;
    return S_OK;
}

HRESULT AviMuxer::ChunkCopy(File& src, std::uint64_t srcOffset, std::uint64_t n)
{
    // Unlike ChunkData, which learns of an earlier failure from Put, this writes past Put and so
    // must check failed_ itself and advance pos_ itself.
    if (!inChunk_ || n > chunkLeft_ || failed_)
        return AVIERR_INTERNAL;
    bool srcFailed = false;
    if (n && out_ && !out_->AppendFrom(src, srcOffset, n, srcFailed)) {
        // A read error on the source also ends this muxer, because the chunk may be partly
        // written; srcFailed merely decides which error the caller sees.
        failed_ = true;
        return srcFailed ? AVIERR_FILEREAD : AVIERR_FILEWRITE;
    }
    pos_ += n;
    chunkLeft_ -= n;
    return S_OK;
}

HRESULT AviMuxer::EndChunk()
{
    // A chunk that got less than its announced size cannot be ended, since the next header would
    // then lie inside its payload. A chunk of size 0 may be ended right after StartChunk.
    if (!inChunk_ || chunkLeft_ != 0)
        return AVIERR_INTERNAL;
    inChunk_ = false;
    const std::uint8_t zero = 0;
    if (chunkPad_ && !Put(&zero, 1))
        return AVIERR_FILEWRITE;
    return S_OK;
}

// Writes one index entry for each chunk of the current part, expanding the runs in file order.
// Passing streams_.size() as the stream selects all streams, as idx1 needs; a smaller number
// selects that stream alone, as ix## needs. entry appends bytesPerEntry bytes for a chunk, given
// the position of its header.
template <class Entry>
bool AviMuxer::PutEntries(std::size_t bytesPerEntry, std::size_t stream, Entry entry)
{
    // A muxer that only counts needs the index's size, not its bytes.
    if (!out_) {
        if (failed_)
            return false;
        std::uint64_t n = 0;
        for (const ChunkRun& r : runs_)
            if (stream == streams_.size() || r.stream == stream)
                n += r.count;
        pos_ += n * bytesPerEntry;
        return true;
    }
    // Entries are gathered into blocks of about 64 KiB, so a long index neither sits in memory
    // whole nor costs one write per entry.
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::uint8_t> block;
    block.reserve(kBlock + bytesPerEntry);
    for (const ChunkRun& r : runs_) {
        if (stream != streams_.size() && r.stream != stream)
            continue;
        for (std::uint32_t k = 0; k < r.count; ++k) {
            entry(block, r, r.pos + std::uint64_t(k) * (kChunkHeader + Padded(r.size)));
            if (block.size() >= kBlock) {
                if (!Put(block.data(), block.size()))
                    return false;
                block.clear();
            }
        }
    }
    return Put(block.data(), block.size());
}

// Ends the current part. The order matters: ix## chunks go inside the movi list and so precede the
// patch of its size, while idx1 follows the list but still counts in the RIFF size, which is
// patched last.
HRESULT AviMuxer::ClosePart(bool writeStdIndexes)
{
    if (writeStdIndexes) {
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            StreamState& s = streams_[i];
            const std::uint64_t entries = s.partChunks;
            if (entries == 0)
                continue;
            const std::uint32_t payload = kStdIndexHeaderSize + std::uint32_t(8 * entries);
            std::vector<std::uint8_t> ix;
            // The stream number becomes two decimal digits, so stream 12 has the index chunk ix12.
            put32(ix, mmioFOURCC('i', 'x', char('0' + i / 10), char('0' + i % 10)));
            put32(ix, payload);
            put16(ix, 2);                      // wLongsPerEntry
            ix.push_back(0);                   // bIndexSubType
            ix.push_back(AVI_INDEX_OF_CHUNKS); // bIndexType
            put32(ix, std::uint32_t(entries)); // nEntriesInUse
            put32(ix, s.ckid);                 // dwChunkId
            // Entry offsets are 32-bit and count from this base, the start of the part, which is
            // what lets a movie grow past 4 GiB.
            put64(ix, partStart_);             // qwBaseOffset
            put32(ix, 0);                      // dwReserved3
            // Recorded before the chunk is written, while pos_ still points at its header, and
            // before the part counters are reset below. The recorded size includes the 8-byte
            // chunk header.
            s.supers.push_back({pos_, kChunkHeader + payload, s.partChunks, s.partBytes});
            if (!Put(ix.data(), ix.size()))
                return AVIERR_FILEWRITE;
            // dwOffset (to the data, from the base), dwSize with the delta flag.
            const bool written = PutEntries(8, i, [this](std::vector<std::uint8_t>& out, const ChunkRun& r, std::uint64_t pos) {
                // These offsets point at the payload, and the flag marks frames that are not key
                // frames; idx1 below points at the chunk header and flags the key frames instead.
                put32(out, std::uint32_t(pos + kChunkHeader - partStart_));
                put32(out, r.size | (r.key ? 0 : AVISTDINDEX_DELTAFRAME));
            });
            if (!written)
                return AVIERR_FILEWRITE;
        }
    }
    for (auto& s : streams_)
        s.partChunks = s.partBytes = 0;
    std::uint8_t size[4];
    // A list's size counts from its type code, 8 bytes after the list's start, up to the current
    // end.
    set32(size, std::uint32_t(pos_ - (moviListPos_ + 8)));
    if (out_ && !out_->WriteAt(moviListPos_ + 4, size, 4))
        return AVIERR_FILEWRITE;
    // Only the first part carries the old index, so a reader that knows nothing of OpenDML still
    // finds that part's chunks.
    if (parts_ == 1) {
        std::vector<std::uint8_t> idx;
        put32(idx, ckidAVIOLDINDEX);
        put32(idx, std::uint32_t(16 * FirstPartChunks()));
        if (!Put(idx.data(), idx.size()))
            return AVIERR_FILEWRITE;
        // Offsets in idx1 count from the 'movi' code, so the first chunk of the list has offset 4.
        const std::uint64_t movi = moviListPos_ + 8;
        const bool written = PutEntries(16, streams_.size(), [this, movi](std::vector<std::uint8_t>& out, const ChunkRun& r, std::uint64_t pos) {
            put32(out, streams_[r.stream].ckid);
            put32(out, r.key ? AVIIF_KEYFRAME : 0);
            put32(out, std::uint32_t(pos - movi));
            put32(out, r.size);
        });
        if (!written)
            return AVIERR_FILEWRITE;
    }
    // The runs must last until both kinds of index are written. Dropping them here keeps the
    // memory for positions down to a single part's worth.
    runs_.clear();
    runs_.shrink_to_fit();
    set32(size, std::uint32_t(pos_ - (partStart_ + 8)));
    return !out_ || out_->WriteAt(partStart_ + 4, size, 4) ? S_OK : AVIERR_FILEWRITE;
}

HRESULT AviMuxer::OpenNextPart()
{
    // Later parts have no header area: the movi list starts right after the 12 bytes of RIFF, size
    // and form type.
    partStart_ = pos_;
    moviListPos_ = pos_ + 12;
    ++parts_;
    std::vector<std::uint8_t> head;
    put32(head, ckidRIFF);
    put32(head, 0);
    put32(head, formtypeAVIX);
    put32(head, ckidLIST);
    put32(head, 0);
    put32(head, listtypeMOVI);
    return Put(head.data(), head.size()) ? S_OK : AVIERR_FILEWRITE;
}

HRESULT AviMuxer::Finish(const std::vector<MuxStreamHeader>& streams)
{
    if (failed_)
        return AVIERR_FILEWRITE;
    if (inChunk_ || streams.size() > streams_.size())
        return AVIERR_INTERNAL;
    // A muxer may have been made with room for more streams than came.
    for (std::size_t i = streams.size(); i < streams_.size(); ++i)
        if (streams_[i].chunks)
            return AVIERR_INTERNAL;
    // Done before ClosePart, so that the indexes and the header cover just the streams that came.
    streams_.resize(streams.size());
    const bool odml = parts_ > 1;
    // A movie that never outgrew its first part gets idx1 alone and stays a plain AVI file.
    // Otherwise the last part needs its ix## chunks too, and closing it adds the final super index
    // entries that are checked next and written by BuildHeader.
    if (HRESULT hr = ClosePart(odml); hr != S_OK)
        return hr;
    for (const auto& s : streams_)
        if (s.supers.size() > superEntries_)
            return AVIERR_BUFFERTOOSMALL;
    std::vector<std::uint8_t> header = BuildHeader(streams, odml);
    // The header must either fill the area exactly or leave at least the 8 bytes a JUNK header
    // takes; a gap of 1 to 7 bytes could not be described as a chunk.
    if (header.size() + kChunkHeader > reserve_ && header.size() != reserve_)
        return AVIERR_BUFFERTOOSMALL;
    if (header.size() < reserve_) {
        // The rest of the area becomes a JUNK chunk.
        put32(header, ckidJUNK);
        // The header has already grown by the JUNK code, and the 4 taken off are the size field
        // itself. A header of 1000 bytes in an area of 1100 gives 1100 - 1004 - 4 = 92 bytes of
        // filler.
        put32(header, std::uint32_t(reserve_ - header.size() - 4));
        header.resize(reserve_, 0);
    }
    // The area starts at byte 12, after RIFF, size and form type. Until this write succeeds the
    // file has zeros where its header belongs.
    if (out_ && (!out_->WriteAt(12, header.data(), header.size()) || !out_->Flush()))
        return AVIERR_FILEWRITE;
    return S_OK;
}

std::vector<std::uint8_t> AviMuxer::BuildHeader(const std::vector<MuxStreamHeader>& streams,
                                                bool odml) const
{
    // The first video stream (or the first stream) sets the movie's figures.
    std::size_t main = 0;
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].info.fccType == streamtypeVIDEO) {
            main = i;
            break;
        }
    std::uint64_t maxBytesPerSec = 0;
    std::uint32_t maxChunk = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const AVISTREAMINFOA& info = streams[i].info;
        // Without a fixed sample size the largest chunk stands for every sample, so the data rate
        // is an upper estimate; the 1 added below rounds the division up.
        const std::uint64_t perSample = info.dwSampleSize ? info.dwSampleSize : streams_[i].maxChunk;
        if (info.dwScale)
            maxBytesPerSec += perSample * info.dwRate / info.dwScale + 1;
        maxChunk = std::max(maxChunk, streams_[i].maxChunk);
    }

    std::vector<std::uint8_t> h;
    put32(h, ckidLIST);
    put32(h, 0);  // patched below
    put32(h, listtypeHDRL);

    put32(h, ckidAVIMAINHDR);
    put32(h, kAviMainHeaderSize);
    {
        DWORD usPerFrame = 0, width = 0, height = 0, totalFrames = 0;
        if (!streams.empty()) {
            const AVISTREAMINFOA& info = streams[main].info;
            // Adding half the divisor rounds to the nearest microsecond: rate 30000 with scale
            // 1001 gives 33367. A rate of 0 leaves the field 0 rather than dividing by it.
            if (info.dwRate)
                usPerFrame = Clamp32((std::uint64_t(info.dwScale) * 1000000u + info.dwRate / 2) / info.dwRate);
            const RECT r = FrameRect(streams[main]);
            width = DWORD(std::max<LONG>(0, r.right - r.left));
            height = DWORD(std::max<LONG>(0, r.bottom - r.top));
            // In an OpenDML file avih counts the frames of the first part only.
            totalFrames = Clamp32(SamplesOf(info, odml ? streams_[main].firstPartChunks : streams_[main].chunks,
                                            streams_[main].bytes));
        }
        put32(h, usPerFrame);                    // dwMicroSecPerFrame
        put32(h, Clamp32(maxBytesPerSec));       // dwMaxBytesPerSec
        put32(h, 0);                             // dwPaddingGranularity
        put32(h, AVIF_HASINDEX | (streams.size() > 1 ? AVIF_ISINTERLEAVED : 0));  // dwFlags
        put32(h, totalFrames);                   // dwTotalFrames
        put32(h, 0);                             // dwInitialFrames
        put32(h, DWORD(streams.size()));         // dwStreams
        put32(h, maxChunk + kChunkHeader);       // dwSuggestedBufferSize
        put32(h, width);                         // dwWidth
        put32(h, height);                        // dwHeight
        for (int i = 0; i < 4; ++i)
            put32(h, 0);                         // dwReserved
    }

    for (std::size_t i = 0; i < streams.size(); ++i) {
        const MuxStreamHeader& s = streams[i];
        const StreamState& st = streams_[i];
        const std::size_t strlPos = h.size();
        put32(h, ckidLIST);
        put32(h, 0);
        put32(h, listtypeSTRL);

        put32(h, ckidSTREAMHEADER);
        put32(h, kStreamHeaderSize);
        const RECT r = FrameRect(s);
        put32(h, s.info.fccType);
        put32(h, s.info.fccHandler);
        put32(h, s.info.dwFlags);
        put16(h, s.info.wPriority);
        put16(h, s.info.wLanguage);
        put32(h, s.info.dwInitialFrames);
        put32(h, s.info.dwScale);
        put32(h, s.info.dwRate);
        put32(h, s.info.dwStart);
        put32(h, Clamp32(SamplesOf(s.info, st.chunks, st.bytes)));   // dwLength
        // The largest chunk actually written replaces the caller's suggestion, which is used just
        // for a stream without data.
        put32(h, st.maxChunk ? st.maxChunk : s.info.dwSuggestedBufferSize);
        put32(h, s.info.dwQuality);
        put32(h, s.info.dwSampleSize);
        put16(h, std::uint16_t(Clamp16(r.left)));
        put16(h, std::uint16_t(Clamp16(r.top)));
        put16(h, std::uint16_t(Clamp16(r.right)));
        put16(h, std::uint16_t(Clamp16(r.bottom)));

        put32(h, ckidSTREAMFORMAT);
        put32(h, std::uint32_t(s.format.size()));
        h.insert(h.end(), s.format.begin(), s.format.end());
        if (s.format.size() & 1)
            h.push_back(0);

        if (odml) {
            put32(h, ckidODMLINDEX);
            put32(h, kSuperIndexHeaderSize + 16 * superEntries_);
            put16(h, 4);                          // wLongsPerEntry
            h.push_back(0);                       // bIndexSubType
            h.push_back(AVI_INDEX_OF_INDEXES);    // bIndexType
            put32(h, std::uint32_t(st.supers.size()));  // nEntriesInUse
            // A stream that never received a chunk has no id yet, so the one its type and format
            // call for is built here.
            put32(h, st.ckid ? st.ckid : StreamChunkId(unsigned(i), ChunkSuffixFor(s.info, s.format)));
            for (int k = 0; k < 3; ++k)
                put32(h, 0);                      // dwReserved
            // All reserved slots are written, the unused ones as zeros, so the header's size does
            // not depend on how many parts the movie has.
            for (std::uint32_t k = 0; k < superEntries_; ++k) {
                const SuperEntry e = k < st.supers.size() ? st.supers[k] : SuperEntry{0, 0, 0, 0};
                put64(h, e.ixPos);                // qwOffset
                put32(h, e.ixSize);               // dwSize
                put32(h, Clamp32(SamplesOf(s.info, e.chunks, e.bytes)));  // dwDuration
            }
        }

        const std::size_t name = strnlen(s.info.szName, sizeof s.info.szName);
        if (name) {
            put32(h, ckidSTREAMNAME);
            put32(h, std::uint32_t(name + 1));
            h.insert(h.end(), s.info.szName, s.info.szName + name);
            h.push_back(0);
            if ((name + 1) & 1)
                h.push_back(0);
        }
        // The list's size is known only now that its chunks are appended. It leaves out the 8
        // bytes of the list's own code and size.
        set32(h.data() + strlPos + 4, std::uint32_t(h.size() - strlPos - 8));
    }

    if (odml) {
        put32(h, ckidLIST);
        put32(h, 4 + kChunkHeader + kOdmlHeaderSize);
        put32(h, listtypeODML);
        put32(h, ckidODMLHEADER);
        put32(h, kOdmlHeaderSize);
        put32(h, streams.empty() ? 0 : Clamp32(SamplesOf(streams[main].info, streams_[main].chunks,
                                                         streams_[main].bytes)));  // dwTotalFrames
        // The total frame count written above is the first 4 bytes of the dmlh data; the rest of
        // it is zero.
        h.resize(h.size() + kOdmlHeaderSize - 4, 0);
    }
    set32(h.data() + 4, std::uint32_t(h.size() - 8));
    return h;
}

}  // namespace avifile

void AviFileSetRiffPartLimitForTesting(std::uint64_t bytes)
{
    // Passing 0 restores the default limit.
    avifile::g_partLimit.store(bytes ? bytes : avifile::kDefaultPartLimit);
}
