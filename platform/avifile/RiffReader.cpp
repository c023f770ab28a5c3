// The reader is tolerant but bounded: every size read from the file is
// clamped to its parent chunk and to the file; plausible damage is repaired
// (a missing or broken index is rebuilt by scanning the movie data, a
// truncated last chunk is dropped, a RIFF size that overstates the file is
// clamped) and nonsense is rejected with AVIERR_BADFORMAT.
//
// Past 600 lines on purpose: it does one job, turning a RIFF file into
// sample tables, and every part of it (the AVI headers, idx1, the OpenDML
// indexes, the rebuild from the movie data, the short WAVE parser) reads
// through the one bounded chunk reader at the top, which is the part that
// keeps the whole file safe to read and is best kept in sight of its users.
#include "RiffReader.h"

#include "DecodeRun.h"
#include "RiffFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace avifile {

namespace {

// Index entries are read this many at a time.
constexpr std::uint64_t kEntriesPerBlock = 4096;

struct Chunk {
    FOURCC id = 0;
    std::uint32_t size = 0;      // as declared
    std::uint64_t pos = 0;       // of the 8-byte header
    std::uint64_t data = 0;      // first data byte
    std::uint64_t end = 0;       // end of the data, clamped to the parent
    bool truncated = false;      // the declared data runs past the parent
    FOURCC listType = 0;         // for RIFF and LIST chunks
};

class ParseError {
public:
    ParseError(HRESULT code, std::string what) : code(code), what(std::move(what)) {}
    HRESULT code;
    std::string what;
};

std::string Hex(std::uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

std::string FourccText(FOURCC f)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char((f >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

bool IsWaveFamily(WORD tag)
{
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE;
}

class Reader {
public:
    explicit Reader(const std::shared_ptr<File>& file) : file_(file), size_(file->Size()) {}

    std::uint64_t Size() const { return size_; }

    void Read(std::uint64_t pos, void* dst, std::size_t n)
    {
        if (pos > size_ || n > size_ - pos)
            throw ParseError(AVIERR_BADFORMAT, "read past the end at " + Hex(pos));
        if (!file_->ReadAt(pos, dst, n))
            throw ParseError(AVIERR_FILEREAD, "read error at " + Hex(pos));
    }

    // The next chunk header at `pos` inside [pos, parentEnd); false when
    // fewer than 8 bytes are left.
    bool ChunkAt(std::uint64_t pos, std::uint64_t parentEnd, Chunk& c)
    {
        if (pos > parentEnd || parentEnd - pos < 8)
            return false;
        std::uint8_t h[12];
        Read(pos, h, 8);
        c.id = rd32(h);
        c.size = rd32(h + 4);
        c.pos = pos;
        c.data = pos + 8;
        const std::uint64_t declaredEnd = c.data + c.size;
        c.truncated = declaredEnd > parentEnd;
        c.end = std::min(declaredEnd, parentEnd);
        c.listType = 0;
        if ((c.id == ckidLIST || c.id == ckidRIFF) && c.end - c.data >= 4) {
            Read(c.data, h + 8, 4);
            c.listType = rd32(h + 8);
        }
        return true;
    }

    // Position of the chunk after c (its data padded to an even size).
    static std::uint64_t After(const Chunk& c) { return c.data + c.size + (c.size & 1); }

    std::vector<std::uint8_t> Payload(const Chunk& c, std::uint32_t limit)
    {
        const std::uint64_t n = c.end - c.data;
        if (n > limit)
            throw ParseError(AVIERR_BADFORMAT,
                             "chunk '" + FourccText(c.id) + "' at " + Hex(c.pos) + " too large");
        std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
        if (n)
            Read(c.data, v.data(), v.size());
        return v;
    }

private:
    std::shared_ptr<File> file_;
    std::uint64_t size_;
};

// ---------------------------------------------------------------- AVI

struct StreamHeaders {
    std::shared_ptr<StreamData> data;
    bool haveIndx = false;
    Chunk indx;
};

struct MoviList {
    std::uint64_t fourccPos;  // the 'movi' list type: idx1 offsets count from here
    std::uint64_t end;
};

class AviParser {
public:
    AviParser(Reader& r, const std::shared_ptr<File>& file) : r_(r), file_(file) {}

    void Parse(const Chunk& riff, std::vector<std::shared_ptr<StreamData>>& out)
    {
        bool haveHdrl = false;
        Chunk c;
        for (std::uint64_t pos = riff.data + 4; r_.ChunkAt(pos, riff.end, c); pos = Reader::After(c)) {
            if (c.id == ckidLIST && c.listType == listtypeHDRL && !haveHdrl) {
                ParseHdrl(c);
                haveHdrl = true;
            } else if (c.id == ckidLIST && c.listType == listtypeMOVI) {
                movis_.push_back({c.data, c.end});
            } else if (c.id == ckidAVIOLDINDEX && !haveIdx1_) {
                idx1_ = c;
                haveIdx1_ = true;
            }
            if (c.truncated)
                break;
        }
        if (!haveHdrl || !haveAvih_)
            throw ParseError(AVIERR_BADFORMAT, "no 'hdrl' list with 'avih'");
        const bool firstHasMovi = !movis_.empty();

        // OpenDML continues in 'AVIX' parts after the first RIFF.
        for (std::uint64_t pos = std::max(Reader::After(riff), riff.end); r_.ChunkAt(pos, r_.Size(), c);
             pos = Reader::After(c)) {
            if (c.id != ckidRIFF || c.listType != formtypeAVIX)
                break;
            Chunk m;
            for (std::uint64_t p = c.data + 4; r_.ChunkAt(p, c.end, m); p = Reader::After(m)) {
                if (m.id == ckidLIST && m.listType == listtypeMOVI)
                    movis_.push_back({m.data, m.end});
                if (m.truncated)
                    break;
            }
            if (c.truncated)
                break;
        }

        FixStreams();
        if (!ReadOdmlIndexes()) {
            ClearTables();
            const std::size_t scanFrom = firstHasMovi && ReadIdx1() ? 1 : 0;
            for (std::size_t i = scanFrom; i < movis_.size(); ++i)
                ScanMovi(movis_[i]);
            // A table rebuilt from the movie data does not know which
            // samples are key frames: the samples themselves tell.
            if (scanFrom < movis_.size())
                for (auto& s : streams_)
                    MarkKeyFrames(*s.data);
        }
        for (auto& s : streams_) {
            if (s.data->Length() > std::numeric_limits<LONG>::max() ||
                std::uint64_t(s.data->info.dwStart) + std::uint64_t(s.data->Length()) >
                    std::uint64_t(std::numeric_limits<LONG>::max()))
                throw ParseError(AVIERR_BADFORMAT, "stream too long");
            s.data->SyncInfo();
            out.push_back(s.data);
        }
    }

private:
    void ParseHdrl(const Chunk& hdrl)
    {
        Chunk c;
        for (std::uint64_t pos = hdrl.data + 4; r_.ChunkAt(pos, hdrl.end, c); pos = Reader::After(c)) {
            if (c.id == ckidAVIMAINHDR) {
                std::uint8_t h[kAviMainHeaderSize] = {};
                r_.Read(c.data, h, std::size_t(std::min<std::uint64_t>(c.end - c.data, sizeof h)));
                microSecPerFrame_ = rd32(h);
                haveAvih_ = true;
            } else if (c.id == ckidLIST && c.listType == listtypeSTRL) {
                if (streams_.size() >= kMaxStreams)
                    throw ParseError(AVIERR_BADFORMAT, "more than 100 streams");
                ParseStrl(c);
            }
            if (c.truncated)
                break;
        }
    }

    void ParseStrl(const Chunk& strl)
    {
        StreamHeaders s;
        s.data = std::make_shared<StreamData>();
        s.data->file = file_;
        AVISTREAMINFOA& info = s.data->info;
        bool haveStrh = false;
        Chunk c;
        for (std::uint64_t pos = strl.data + 4; r_.ChunkAt(pos, strl.end, c); pos = Reader::After(c)) {
            if (c.id == ckidSTREAMHEADER && !haveStrh) {
                if (c.end - c.data < kStreamHeaderMinSize)
                    throw ParseError(AVIERR_BADFORMAT, "short 'strh' at " + Hex(c.pos));
                std::uint8_t h[kStreamHeaderSize] = {};
                r_.Read(c.data, h, std::size_t(std::min<std::uint64_t>(c.end - c.data, sizeof h)));
                info.fccType = rd32(h);
                info.fccHandler = rd32(h + 4);
                info.dwFlags = rd32(h + 8);
                info.wPriority = rd16(h + 12);
                info.wLanguage = rd16(h + 14);
                info.dwInitialFrames = rd32(h + 16);
                info.dwScale = rd32(h + 20);
                info.dwRate = rd32(h + 24);
                info.dwStart = rd32(h + 28);
                info.dwLength = rd32(h + 32);
                info.dwSuggestedBufferSize = rd32(h + 36);
                info.dwQuality = rd32(h + 40);
                info.dwSampleSize = rd32(h + 44);
                info.rcFrame.left = std::int16_t(rd16(h + 48));
                info.rcFrame.top = std::int16_t(rd16(h + 50));
                info.rcFrame.right = std::int16_t(rd16(h + 52));
                info.rcFrame.bottom = std::int16_t(rd16(h + 54));
                haveStrh = true;
            } else if (c.id == ckidSTREAMFORMAT && s.data->format.empty()) {
                s.data->format = r_.Payload(c, kMaxFormatSize);
            } else if (c.id == ckidSTREAMNAME) {
                char name[64] = {};
                r_.Read(c.data, name, std::size_t(std::min<std::uint64_t>(c.end - c.data, 63)));
                std::memcpy(info.szName, name, sizeof name);
                info.szName[63] = 0;
            } else if (c.id == ckidODMLINDEX && !s.haveIndx) {
                s.indx = c;
                s.haveIndx = true;
            }
            if (c.truncated)
                break;
        }
        if (!haveStrh)
            throw ParseError(AVIERR_BADFORMAT, "'strl' without 'strh' at " + Hex(strl.pos));
        streams_.push_back(std::move(s));
    }

    // Normalises what the headers say so that timing and sample counting
    // never divide by zero, and fills rcFrame when a writer left it empty.
    void FixStreams()
    {
        for (auto& s : streams_) {
            AVISTREAMINFOA& info = s.data->info;
            const auto& fmt = s.data->format;
            if (info.fccType == streamtypeVIDEO) {
                info.dwSampleSize = 0;  // one frame per chunk, whatever the header says
                if (fmt.size() >= sizeof(BITMAPINFOHEADER) && info.rcFrame.left == 0 &&
                    info.rcFrame.top == 0 && info.rcFrame.right == 0 && info.rcFrame.bottom == 0) {
                    BITMAPINFOHEADER bih;
                    std::memcpy(&bih, fmt.data(), sizeof bih);
                    const std::int64_t h = bih.biHeight < 0 ? -std::int64_t(bih.biHeight) : bih.biHeight;
                    info.rcFrame.right = LONG(std::clamp<std::int64_t>(bih.biWidth, 0, 0x7FFF));
                    info.rcFrame.bottom = LONG(std::clamp<std::int64_t>(h, 0, 0x7FFF));
                }
                if (info.dwScale == 0 || info.dwRate == 0) {
                    if (microSecPerFrame_ == 0)
                        throw ParseError(AVIERR_BADFORMAT, "video stream without a frame rate");
                    info.dwScale = microSecPerFrame_;
                    info.dwRate = 1000000;
                }
            } else if (info.fccType == streamtypeAUDIO) {
                WAVEFORMATEX wf{};
                if (fmt.size() >= 14)
                    std::memcpy(&wf, fmt.data(), std::min(fmt.size(), sizeof wf));
                if (fmt.size() >= 14 && wf.nBlockAlign > 0 &&
                    (IsWaveFamily(wf.wFormatTag) || info.dwSampleSize > 0))
                    info.dwSampleSize = wf.nBlockAlign;
                if (info.dwScale == 0 || info.dwRate == 0) {
                    if (fmt.size() < 14 || wf.nBlockAlign == 0 || wf.nAvgBytesPerSec == 0)
                        throw ParseError(AVIERR_BADFORMAT, "audio stream without a sample rate");
                    info.dwScale = wf.nBlockAlign;
                    info.dwRate = wf.nAvgBytesPerSec;
                }
            } else if (info.dwScale == 0 || info.dwRate == 0) {
                info.dwScale = 1;
                info.dwRate = 1;
            }
        }
    }

    void ClearTables()
    {
        for (auto& s : streams_) {
            s.data->chunks.clear();
            s.data->maxChunk = 0;
        }
        entryBudget_ = r_.Size() / 16;
    }

    // Every index entry stands for a chunk of at least 8 bytes plus 8 bytes
    // of index; a file cannot hold more entries than that, so an index that
    // claims more (or revisits the same index over and over) is nonsense.
    bool Spend(std::uint64_t n)
    {
        if (n > entryBudget_)
            return false;
        entryBudget_ -= n;
        return true;
    }

    bool DataInFile(std::uint64_t data, std::uint32_t size) const
    {
        return data >= 8 && data <= r_.Size() && size <= r_.Size() - data;
    }

    // ---- OpenDML: an 'indx' super index in every strl, pointing at ix## chunks.
    bool ReadOdmlIndexes()
    {
        if (streams_.empty())
            return false;
        for (const auto& s : streams_)
            if (!s.haveIndx)
                return false;
        ClearTables();
        bool any = false;
        for (auto& s : streams_) {
            if (!ReadIndx(s))
                return false;
            any = any || !s.data->chunks.empty();
        }
        return any;
    }

    bool ReadIndx(StreamHeaders& s)
    {
        const Chunk& c = s.indx;
        if (c.end - c.data < kSuperIndexHeaderSize)
            return false;
        std::uint8_t h[kSuperIndexHeaderSize];
        r_.Read(c.data, h, sizeof h);
        const WORD longsPerEntry = rd16(h);
        const BYTE indexType = h[3];
        const std::uint32_t inUse = rd32(h + 4);
        if (indexType == AVI_INDEX_OF_CHUNKS)
            return ReadStdIndex(c.data, c.end, s);
        if (indexType != AVI_INDEX_OF_INDEXES || longsPerEntry != 4)
            return false;
        const std::uint64_t n = std::min<std::uint64_t>(inUse, (c.end - c.data - sizeof h) / 16);
        // Each entry stands for 16 bytes of the file and for a standard
        // index of at least 32 more (its chunk and index headers) that it
        // alone points at: charge all of it, so that entries naming one
        // small index over and over cannot make millions of reads.
        if (!Spend(3 * n))
            return false;
        std::vector<std::uint8_t> block;
        for (std::uint64_t first = 0; first < n; first += kEntriesPerBlock) {
            const std::uint64_t count = std::min(kEntriesPerBlock, n - first);
            block.resize(std::size_t(count * 16));
            r_.Read(c.data + sizeof h + first * 16, block.data(), block.size());
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t ixPos = rd64(block.data() + 16 * i);
                Chunk ix;
                if (ixPos > r_.Size() || !r_.ChunkAt(ixPos, r_.Size(), ix))
                    return false;
                if (!ReadStdIndex(ix.data, ix.end, s))
                    return false;
            }
        }
        return true;
    }

    // A standard index (ix## chunk payload, or an indx of chunks) in [pos, end).
    bool ReadStdIndex(std::uint64_t pos, std::uint64_t end, StreamHeaders& s)
    {
        if (end - pos < kStdIndexHeaderSize)
            return false;
        std::uint8_t h[kStdIndexHeaderSize];
        r_.Read(pos, h, sizeof h);
        const WORD longsPerEntry = rd16(h);
        const BYTE indexType = h[3];
        const std::uint32_t inUse = rd32(h + 4);
        const std::uint64_t base = rd64(h + 12);
        if (indexType != AVI_INDEX_OF_CHUNKS || (longsPerEntry != 2 && longsPerEntry != 3) ||
            base > r_.Size())
            return false;
        const std::uint64_t stride = 4u * longsPerEntry;
        const std::uint64_t n = std::min<std::uint64_t>(inUse, (end - pos - sizeof h) / stride);
        if (!Spend(n))
            return false;
        std::vector<std::uint8_t> block;
        for (std::uint64_t first = 0; first < n; first += kEntriesPerBlock) {
            const std::uint64_t count = std::min(kEntriesPerBlock, n - first);
            block.resize(std::size_t(count * stride));
            r_.Read(pos + sizeof h + first * stride, block.data(), block.size());
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint8_t* e = block.data() + i * stride;
                const std::uint64_t data = base + rd32(e);
                const std::uint32_t raw = rd32(e + 4);
                const std::uint32_t size = raw & ~AVISTDINDEX_DELTAFRAME;
                if (!DataInFile(data, size))
                    return false;
                s.data->AddChunk(data, size, (raw & AVISTDINDEX_DELTAFRAME) ? 0 : AVIIF_KEYFRAME);
            }
        }
        return true;
    }

    // ---- AVI 1.0 idx1: offsets relative to the 'movi' list type or to the
    // start of the file; the first entry tells which.
    bool ReadIdx1()
    {
        if (!haveIdx1_)
            return false;
        const std::uint64_t n = (idx1_.end - idx1_.data) / 16;
        if (n == 0 || !Spend(n))
            return false;
        std::vector<std::uint8_t> block;
        bool baseKnown = false;
        std::uint64_t base = 0;
        for (std::uint64_t first = 0; first < n; first += kEntriesPerBlock) {
            const std::uint64_t count = std::min(kEntriesPerBlock, n - first);
            block.resize(std::size_t(count * 16));
            r_.Read(idx1_.data + first * 16, block.data(), block.size());
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint8_t* e = block.data() + i * 16;
                const FOURCC id = rd32(e);
                const DWORD flags = rd32(e + 4);
                const std::uint32_t off = rd32(e + 8);
                const std::uint32_t size = rd32(e + 12);
                const int stream = StreamOfChunkId(id);
                if ((flags & AVIIF_LIST) || id == listtypeREC || stream < 0 ||
                    std::size_t(stream) >= streams_.size() || ChunkSuffix(id) == cktypePALchange)
                    continue;
                if (!baseKnown) {
                    if (!FindIdx1Base(id, off, base))
                        return FailIdx1();
                    baseKnown = true;
                }
                const std::uint64_t data = base + off + 8;
                if (!DataInFile(data, size))
                    return FailIdx1();
                streams_[std::size_t(stream)].data->AddChunk(data, size, flags & AVIIF_KEYFRAME);
            }
        }
        return baseKnown || FailIdx1();
    }

    bool FindIdx1Base(FOURCC id, std::uint32_t off, std::uint64_t& base)
    {
        for (const std::uint64_t candidate : {movis_.front().fourccPos, std::uint64_t(0)}) {
            const std::uint64_t pos = candidate + off;
            if (pos > r_.Size() || r_.Size() - pos < 8)
                continue;
            std::uint8_t h[4];
            r_.Read(pos, h, 4);
            if (rd32(h) == id) {
                base = candidate;
                return true;
            }
        }
        return false;
    }

    bool FailIdx1()
    {
        ClearTables();
        return false;
    }

    // ---- No usable index: walk the movie data, 'rec ' lists included.
    void ScanMovi(const MoviList& m)
    {
        Chunk c;
        for (std::uint64_t pos = m.fourccPos + 4; r_.ChunkAt(pos, m.end, c);) {
            if (c.id == ckidLIST) {
                // Descend into 'rec ' groups; skip any other list whole.
                pos = c.listType == listtypeREC ? c.data + 4 : Reader::After(c);
                if (c.truncated && c.listType != listtypeREC)
                    break;
                continue;
            }
            if (c.truncated)
                break;  // a chunk cut off by the end of the file is dropped
            const int stream = StreamOfChunkId(c.id);
            if (stream >= 0 && std::size_t(stream) < streams_.size() &&
                ChunkSuffix(c.id) != cktypePALchange && ChunkSuffix(c.id) != WORD('i' | ('x' << 8))) {
                if (!Spend(1))
                    break;
                streams_[std::size_t(stream)].data->AddChunk(c.data, c.size, AVIIF_KEYFRAME);
            }
            pos = Reader::After(c);
        }
    }

    Reader& r_;
    std::shared_ptr<File> file_;
    std::vector<StreamHeaders> streams_;
    std::vector<MoviList> movis_;
    Chunk idx1_;
    bool haveIdx1_ = false;
    bool haveAvih_ = false;
    std::uint32_t microSecPerFrame_ = 0;
    std::uint64_t entryBudget_ = 0;
};

// ---------------------------------------------------------------- WAVE

void ParseWave(Reader& r, const std::shared_ptr<File>& file, const Chunk& riff,
               std::vector<std::shared_ptr<StreamData>>& out)
{
    std::vector<std::uint8_t> fmt;
    bool haveFmt = false, haveData = false;
    Chunk data, c;
    for (std::uint64_t pos = riff.data + 4; r.ChunkAt(pos, riff.end, c); pos = Reader::After(c)) {
        if (c.id == ckidWAVEFORMAT && !haveFmt) {
            fmt = r.Payload(c, kMaxFormatSize);
            haveFmt = true;
        } else if (c.id == ckidWAVEDATA && !haveData) {
            data = c;  // a data size past the end (a cut-off or streamed file) is clamped
            haveData = true;
        }
        if (c.truncated)
            break;
    }
    if (!haveFmt || fmt.size() < 14)
        throw ParseError(AVIERR_BADFORMAT, "no valid 'fmt ' chunk");
    if (!haveData)
        throw ParseError(AVIERR_BADFORMAT, "no 'data' chunk");

    // Stored as a WAVEFORMATEX: the 14-byte WAVEFORMAT and 16-byte
    // PCMWAVEFORMAT get the fields they lack; cbSize is clamped to the chunk.
    WAVEFORMATEX wf{};
    std::memcpy(&wf, fmt.data(), std::min(fmt.size(), sizeof wf));
    if (fmt.size() < 16)
        wf.wBitsPerSample = wf.nChannels ? WORD(wf.nBlockAlign * 8 / wf.nChannels) : 0;
    wf.cbSize = fmt.size() >= sizeof wf ? WORD(std::min<std::size_t>(wf.cbSize, fmt.size() - sizeof wf)) : 0;
    if (wf.nBlockAlign == 0 && IsWaveFamily(wf.wFormatTag))
        wf.nBlockAlign = WORD(wf.nChannels * ((wf.wBitsPerSample + 7) / 8));
    if (wf.nChannels == 0 || wf.nSamplesPerSec == 0 || wf.nBlockAlign == 0)
        throw ParseError(AVIERR_BADFORMAT, "nonsense wave format");

    auto s = std::make_shared<StreamData>();
    s->file = file;
    s->format.resize(sizeof wf + wf.cbSize);
    std::memcpy(s->format.data(), &wf, sizeof wf);
    if (wf.cbSize)
        std::memcpy(s->format.data() + sizeof wf, fmt.data() + sizeof wf, wf.cbSize);

    AVISTREAMINFOA& info = s->info;
    info.fccType = streamtypeAUDIO;
    info.dwScale = wf.nBlockAlign;
    const std::uint64_t bytesPerSec = IsWaveFamily(wf.wFormatTag)
                                          ? std::uint64_t(wf.nSamplesPerSec) * wf.nBlockAlign
                                          : wf.nAvgBytesPerSec;
    if (bytesPerSec == 0 || bytesPerSec > 0xFFFFFFFFu)
        throw ParseError(AVIERR_BADFORMAT, "nonsense data rate");
    info.dwRate = DWORD(bytesPerSec);
    info.dwSampleSize = wf.nBlockAlign;
    info.dwQuality = 0xFFFFFFFFu;  // the default quality
    if (data.end > data.data)
        s->AddChunk(data.data, std::uint32_t(data.end - data.data), AVIIF_KEYFRAME);
    info.dwSuggestedBufferSize = std::min<DWORD>(info.dwRate, DWORD(s->TotalBytes()));
    s->SyncInfo();
    out.push_back(std::move(s));
}

}  // namespace

HRESULT ParseMediaFile(const std::shared_ptr<File>& file,
                       std::vector<std::shared_ptr<StreamData>>& streams, std::string* diagnostic)
{
    streams.clear();
    Reader r(file);
    try {
        Chunk riff;
        if (!r.ChunkAt(0, r.Size(), riff) || r.Size() < 12)
            throw ParseError(AVIERR_BADFORMAT, "file shorter than a RIFF header");
        if (riff.id != ckidRIFF)
            throw ParseError(REGDB_E_CLASSNOTREG, "not a RIFF file");
        // A RIFF size that overstates the file (a cut-off file) or that is
        // plainly wrong (0) is replaced by the file's own end.
        if (riff.truncated || riff.size < 4) {
            riff.end = r.Size();
            std::uint8_t form[4];
            r.Read(8, form, 4);
            riff.listType = rd32(form);
        }
        if (riff.listType == formtypeAVI) {
            AviParser(r, file).Parse(riff, streams);
        } else if (riff.listType == formtypeWAVE) {
            ParseWave(r, file, riff, streams);
        } else {
            throw ParseError(REGDB_E_CLASSNOTREG, "RIFF form '" + FourccText(riff.listType) +
                                                      "' has no handler");
        }
    } catch (const ParseError& e) {
        streams.clear();
        if (diagnostic)
            *diagnostic = e.what;
        return e.code;
    } catch (const std::bad_alloc&) {
        streams.clear();
        if (diagnostic)
            *diagnostic = "out of memory";
        return AVIERR_MEMORY;
    }
    return S_OK;
}

}  // namespace avifile
