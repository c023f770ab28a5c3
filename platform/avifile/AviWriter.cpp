#include "AviWriter.h"

#include "RiffFormat.h"
#include "RiffReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace avifile {

namespace {

// Super-index entries reserved per stream in a file written sample by
// sample: 256 RIFF parts of 1 GiB. A longer movie is saved afresh at the end.
constexpr std::uint32_t kStreamingSuperEntries = 256;
// Room for a format that grows a little after the first sample.
constexpr std::size_t kHeaderSlack = 1024;

// The save writes every stream's samples of one interleave period before
// the next period: half a second of audio between the frames it goes with.
constexpr std::uint64_t kInterleaveMs = 500;
// Longest audio chunk the save writes.
constexpr std::uint64_t kMaxAudioChunk = 1 << 20;

using u128 = unsigned __int128;

std::vector<MuxStreamHeader> Headers(const std::vector<std::shared_ptr<StreamData>>& streams)
{
    std::vector<MuxStreamHeader> h;
    for (const auto& s : streams)
        h.push_back({s->info, s->format});
    return h;
}

// Interleave period of 0-based sample k of a stream.
std::uint64_t PeriodOf(const AVISTREAMINFOA& info, std::uint64_t k)
{
    const u128 ms1000 = u128(info.dwStart + k) * info.dwScale * 1000u;
    return std::uint64_t(ms1000 / (u128(info.dwRate) * kInterleaveMs));
}

// First 0-based sample of a stream that lies after interleave period p.
std::uint64_t FirstSampleAfter(const AVISTREAMINFOA& info, std::uint64_t p)
{
    const u128 num = u128(p + 1) * info.dwRate * kInterleaveMs;
    const u128 den = u128(info.dwScale) * 1000u;
    const u128 k = (num + den - 1) / den;
    return k > info.dwStart ? std::uint64_t(std::min<u128>(k - info.dwStart, u128(1) << 62)) : 0;
}

// Whether stream i is the only saved stream read from a scratch file, the
// only stream with samples in that file, and stores one sample per chunk in
// increasing, non-overlapping places, so that once a sample is copied
// nothing before its end is read again.
bool ReadsScratchInOrder(const std::vector<std::shared_ptr<const StreamData>>& streams,
                         std::size_t i)
{
    const StreamData& s = *streams[i];
    if (s.FixedSize() || !s.file->Scratch() || s.file->StreamsWithData() != 1)
        return false;
    for (std::size_t j = 0; j < streams.size(); ++j)
        if (j != i && streams[j]->file == s.file)
            return false;
    std::uint64_t end = 0;
    for (const SampleChunk& c : s.chunks) {
        if (c.offset < end)
            return false;
        end = c.offset + c.size;
    }
    return true;
}

// Where one piece of a saved chunk's bytes lies in its source file.
struct SourceRange {
    File* file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// One chunk of the saved movie.
struct PlannedChunk {
    std::size_t stream = 0;
    std::uint32_t size = 0;
    DWORD flags = 0;
    std::vector<SourceRange> ranges;  // the chunk's bytes, in order
    std::uint64_t copiedUpTo = 0;     // a scratch source may give back the bytes before
};

// Walks the saved streams in their interleaved order, one chunk at a time:
// every stream's samples of one interleave period before the next period,
// the streams of a period in the given order. Fixed-size (audio) samples
// are gathered into chunks of at most kMaxAudioChunk; other streams keep
// their chunks.
class Interleaver {
public:
    explicit Interleaver(const std::vector<std::shared_ptr<const StreamData>>& streams)
        : streams_(streams), next_(streams.size(), 0), release_(streams.size(), false)
    {
        for (std::size_t i = 0; i < streams.size(); ++i)
            release_[i] = ReadsScratchInOrder(streams, i);
    }

    // The next chunk; false when every sample is placed or on an error (hr).
    bool Next(PlannedChunk& c, HRESULT& hr)
    {
        hr = S_OK;
        for (;;) {
            if (stream_ == streams_.size()) {
                if (!StartPeriod())
                    return false;
            }
            if (NextOfStream(c, hr))
                return true;
            if (hr != S_OK)
                return false;
            ++stream_;
            entered_ = false;
        }
    }

private:
    // Moves to the earliest period that still has samples; false if none.
    bool StartPeriod()
    {
        period_ = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t i = 0; i < streams_.size(); ++i)
            if (next_[i] < std::uint64_t(streams_[i]->Length()))
                period_ = std::min(period_, PeriodOf(streams_[i]->info, next_[i]));
        stream_ = 0;
        entered_ = false;
        return period_ != std::numeric_limits<std::uint64_t>::max();
    }

    bool NextOfStream(PlannedChunk& c, HRESULT& hr)
    {
        const StreamData& s = *streams_[stream_];
        const std::uint64_t length = std::uint64_t(s.Length());
        std::uint64_t& next = next_[stream_];
        c.stream = stream_;
        c.ranges.clear();
        c.copiedUpTo = 0;
        if (!s.FixedSize()) {
            if (next >= length || PeriodOf(s.info, next) > period_)
                return false;
            const SampleChunk ch = s.chunks[std::size_t(next)];
            c.size = ch.size;
            c.flags = ch.flags;
            c.ranges.push_back({s.file.get(), ch.offset, ch.size});
            if (release_[stream_])
                c.copiedUpTo = ch.offset + ch.size;
            ++next;
            return true;
        }
        // Audio: the samples up to the end of the period (at least one),
        // in chunks of at most kMaxAudioChunk.
        if (!entered_) {
            entered_ = true;
            end_ = next >= length || PeriodOf(s.info, next) > period_
                       ? next
                       : std::min(length, std::max(next + 1, FirstSampleAfter(s.info, period_)));
        }
        if (next >= end_)
            return false;
        const std::uint64_t ss = s.info.dwSampleSize;
        const std::uint64_t n = std::min(std::max<std::uint64_t>(1, kMaxAudioChunk / ss), end_ - next);
        const std::uint64_t bytes = n * ss;
        if (bytes > 0x7FFFFFF0u) {
            hr = AVIERR_BADSIZE;
            return false;
        }
        c.size = std::uint32_t(bytes);
        c.flags = AVIIF_KEYFRAME;
        // The range may span several stored chunks.
        std::uint64_t pos = next * ss, left = bytes;
        for (std::size_t k = s.ChunkAtByte(pos); left > 0 && k < s.chunks.size(); ++k) {
            const SampleChunk ch = s.chunks[k];
            if (pos < ch.position || pos >= ch.position + ch.size)
                continue;
            const std::uint64_t take = std::min<std::uint64_t>(left, ch.position + ch.size - pos);
            c.ranges.push_back({s.file.get(), ch.offset + (pos - ch.position), take});
            pos += take;
            left -= take;
        }
        if (left != 0) {
            hr = AVIERR_FILEREAD;
            return false;
        }
        next += n;
        return true;
    }

    const std::vector<std::shared_ptr<const StreamData>>& streams_;
    std::vector<std::uint64_t> next_;  // each stream's next 0-based sample
    std::vector<bool> release_;
    std::uint64_t period_ = 0;
    std::size_t stream_ = 0;
    bool entered_ = false;   // the current stream's end_ is known
    std::uint64_t end_ = 0;  // the current audio stream's end in this period
};

// Progress of a save in percent, passed on to the caller's callback when it
// changes.
class Progress {
public:
    Progress(AVISAVECALLBACK cb, std::uint64_t total) : cb_(cb), total_(total) {}
    // False when the callback cancels the save.
    bool Add(std::uint64_t bytes)
    {
        if (!cb_)
            return true;
        done_ += bytes;
        const int percent = total_ ? int(u128(done_) * 100 / total_) : 100;
        if (percent == last_)
            return true;
        last_ = percent;
        return !cb_(percent);
    }

private:
    AVISAVECALLBACK cb_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    int last_ = -1;
};

std::vector<MuxStreamHeader> SaveHeaders(const std::vector<std::shared_ptr<const StreamData>>& streams)
{
    std::vector<MuxStreamHeader> headers;
    for (const auto& s : streams) {
        MuxStreamHeader h{s->info, s->format};
        h.info.dwLength = 0;
        headers.push_back(std::move(h));
    }
    return headers;
}

// Writes every chunk of the saved movie through mux, in interleaved order.
// A muxer without a file only counts, which is how the save learns the
// movie's layout before it writes a byte.
HRESULT WriteChunks(AviMuxer& mux, const std::vector<std::shared_ptr<const StreamData>>& streams,
                    Progress* progress)
{
    std::vector<FOURCC> ckids;
    for (std::size_t i = 0; i < streams.size(); ++i)
        ckids.push_back(StreamChunkId(unsigned(i), ChunkSuffixFor(streams[i]->info, streams[i]->format)));
    Interleaver walk(streams);
    PlannedChunk c;
    HRESULT hr = S_OK;
    while (walk.Next(c, hr)) {
        if (HRESULT e = mux.StartChunk(c.stream, ckids[c.stream], c.size, c.flags, nullptr); e != S_OK)
            return e;
        for (const SourceRange& r : c.ranges)
            if (HRESULT e = mux.ChunkCopy(*r.file, r.offset, r.size); e != S_OK)
                return e;
        if (HRESULT e = mux.EndChunk(); e != S_OK)
            return e;
        if (progress) {
            if (c.copiedUpTo)
                c.ranges.front().file->ReleaseBelow(c.copiedUpTo);
            if (!progress->Add(c.size))
                return AVIERR_USERABORT;
        }
    }
    return hr;
}

// The super-index entries each stream needs: where the RIFF parts end
// depends on the chunks' sizes and on the header area, which grows with the
// entries reserved, so the layout is counted until the reserve holds it.
HRESULT SuperEntriesNeeded(const std::vector<std::shared_ptr<const StreamData>>& streams,
                           const std::vector<MuxStreamHeader>& headers, std::uint32_t& entries)
{
    entries = 1;
    for (;;) {
        AviMuxer count(nullptr, streams.size(), entries);
        HRESULT hr = count.Begin(AviMuxer::HeaderReserve(headers, entries));
        if (hr == S_OK)
            hr = WriteChunks(count, streams, nullptr);
        if (hr == S_OK)
            hr = count.Finish(headers);
        if (hr != S_OK && hr != AVIERR_BUFFERTOOSMALL)
            return hr;
        const std::uint32_t used = count.SuperEntriesUsed();
        if (used <= entries)
            return hr;
        entries = used;
    }
}

// Removes the half-written file on every path that does not rename it.
struct TempFileGuard {
    std::string path;
    ~TempFileGuard()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// Closes the finished movie and puts it in place of path (File::PutInPlace).
HRESULT PutInPlace(std::shared_ptr<File> out, TempFileGuard& temp, const std::string& path)
{
    return out->PutInPlace(path, temp.path) ? S_OK : AVIERR_FILEWRITE;
}

}  // namespace

WriteSession::WriteSession(std::shared_ptr<File> file, std::string path)
    : file_(std::move(file)), path_(std::move(path))
{
}

HRESULT WriteSession::CreateStream(const AVISTREAMINFOA& info, std::size_t& index)
{
    if (finished_)
        return AVIERR_READONLY;
    if (streams_.size() >= kMaxStreams || info.dwScale == 0 || info.dwRate == 0)
        return AVIERR_BADPARAM;
    auto s = std::make_shared<StreamData>();
    s->info = info;
    s->info.dwLength = 0;
    s->info.szName[sizeof s->info.szName - 1] = 0;
    if (s->info.fccType == streamtypeVIDEO)
        s->info.dwSampleSize = 0;
    s->file = file_;
    index = streams_.size();
    streams_.push_back(std::move(s));
    return S_OK;
}

HRESULT WriteSession::SetFormat(std::size_t index, LONG pos, const void* format, LONG size)
{
    if (finished_)
        return AVIERR_READONLY;
    if (!format || size <= 0 || std::uint32_t(size) > kMaxFormatSize || pos < 0)
        return AVIERR_BADPARAM;
    StreamData& s = *streams_[index];
    // Only the stream's format, not a change of format part-way.
    if (pos > 0 && s.Length() > 0)
        return AVIERR_UNSUPPORTED;
    if ((s.info.fccType == streamtypeVIDEO && std::size_t(size) < sizeof(BITMAPINFOHEADER)) ||
        (s.info.fccType == streamtypeAUDIO && size < 14))
        return AVIERR_BADFORMAT;
    const auto* p = static_cast<const std::uint8_t*>(format);
    s.format.assign(p, p + size);
    if (s.info.fccType == streamtypeAUDIO && s.info.dwSampleSize == 0 && s.chunks.empty()) {
        WAVEFORMATEX wf{};
        std::memcpy(&wf, p, std::min<std::size_t>(std::size_t(size), sizeof wf));
        if (wf.wFormatTag == WAVE_FORMAT_PCM || wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
            wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
            s.info.dwSampleSize = wf.nBlockAlign;
    }
    return S_OK;
}

HRESULT WriteSession::Write(std::size_t index, LONG start, LONG samples, const void* buf,
                            LONG size, DWORD flags, LONG* samplesWritten, LONG* bytesWritten)
{
    if (samplesWritten)
        *samplesWritten = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    if (finished_)
        return AVIERR_READONLY;
    StreamData& s = *streams_[index];
    if (size < 0 || samples < 0 || (size > 0 && !buf) || start != s.Length() + LONG(s.info.dwStart))
        return AVIERR_BADPARAM;
    LONG count = 1;
    if (s.FixedSize()) {
        if (size % LONG(s.info.dwSampleSize) != 0)
            return AVIERR_BADSIZE;
        count = size / LONG(s.info.dwSampleSize);
    }
    if (count > std::numeric_limits<LONG>::max() - LONG(s.info.dwStart) - s.Length())
        return AVIERR_BADSIZE;
    if (!mux_) {
        mux_ = std::make_unique<AviMuxer>(file_, kMaxStreams, kStreamingSuperEntries);
        if (HRESULT hr = mux_->Begin(AviMuxer::HeaderReserve(Headers(streams_), kStreamingSuperEntries) +
                                     kHeaderSlack);
            hr != S_OK)
            return hr;
    }
    const auto written = [&] {
        s.SyncInfo();
        if (samplesWritten)
            *samplesWritten = count;
        if (bytesWritten)
            *bytesWritten = size;
        return S_OK;
    };
    // A scratch movie is only read back by a save, through its table: a
    // frame that repeats the one before byte for byte (a still shown for
    // many frames) is stored once, and the table points at it again.
    if (file_->Scratch() && !s.FixedSize() && !s.chunks.empty()) {
        const SampleChunk last = s.chunks.back();
        if (last.size == std::uint32_t(size) && (last.flags & AVIIF_KEYFRAME) == (flags & AVIIF_KEYFRAME) &&
            file_->SameBytesAt(last.offset, buf, std::size_t(size))) {
            s.AddChunk(last.offset, last.size, last.flags);
            repeated_ = true;
            return written();
        }
    }
    const FOURCC ckid = StreamChunkId(unsigned(index), ChunkSuffixFor(s.info, s.format));
    std::uint64_t offset = 0;
    HRESULT hr = mux_->StartChunk(index, ckid, std::uint32_t(size), flags, &offset);
    if (hr == S_OK)
        hr = mux_->ChunkData(buf, std::size_t(size));
    if (hr == S_OK)
        hr = mux_->EndChunk();
    if (hr != S_OK)
        return hr;
    if (s.chunks.empty())
        file_->NoteStreamWithData();
    s.AddChunk(offset, std::uint32_t(size), flags & AVIIF_KEYFRAME);
    return written();
}

HRESULT WriteSession::Finish()
{
    if (finished_)
        return S_OK;
    finished_ = true;
    // A scratch file that gave bytes back to a save, or that stores
    // repeated frames once, is no movie: its indexes and headers would
    // describe holes or miss frames.
    if (file_->Released() || repeated_) {
        file_->Unlock();
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (!mux_) {
        mux_ = std::make_unique<AviMuxer>(file_, kMaxStreams, kStreamingSuperEntries);
        hr = mux_->Begin(AviMuxer::HeaderReserve(Headers(streams_), kStreamingSuperEntries));
    }
    if (hr == S_OK)
        hr = mux_->Finish(Headers(streams_));
    if (hr == AVIERR_BUFFERTOOSMALL) {
        std::vector<std::shared_ptr<const StreamData>> copies(streams_.begin(), streams_.end());
        hr = SaveStreams(path_, copies, nullptr);
    }
    if (!file_->Flush() && hr == S_OK)
        hr = AVIERR_FILEWRITE;
    if (hr != S_OK)
        file_->Discard();
    file_->Unlock();
    return hr;
}

HRESULT SaveStreams(const std::string& path,
                    const std::vector<std::shared_ptr<const StreamData>>& streams,
                    AVISAVECALLBACK cb)
{
    if (streams.empty() || streams.size() > kMaxStreams || path.empty())
        return AVIERR_BADPARAM;
    std::uint64_t total = 0;
    for (const auto& s : streams) {
        if (!s || s->format.empty() || s->info.dwScale == 0 || s->info.dwRate == 0 || !s->file)
            return AVIERR_BADFORMAT;
        total += s->TotalBytes();
    }
    const std::vector<MuxStreamHeader> headers = SaveHeaders(streams);
    std::uint32_t superEntries = 0;
    if (HRESULT hr = SuperEntriesNeeded(streams, headers, superEntries); hr != S_OK)
        return hr;

    std::shared_ptr<File> out;
    TempFileGuard temp;
    if (HRESULT hr = File::CreateBeside(path, out, temp.path); hr != S_OK)
        return hr;
    AviMuxer mux(out, streams.size(), superEntries);
    Progress progress(cb, total);
    HRESULT hr = mux.Begin(AviMuxer::HeaderReserve(headers, superEntries));
    if (hr == S_OK)
        hr = WriteChunks(mux, streams, &progress);
    if (hr == S_OK)
        hr = mux.Finish(headers);
    if (hr == S_OK)
        hr = PutInPlace(std::move(out), temp, path);
    return hr;
}

}  // namespace avifile
