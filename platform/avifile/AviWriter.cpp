#include "AviWriter.h"

#include "RiffFormat.h"
#include "RiffReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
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

// Whether stream i is the only saved stream read from a scratch file and
// stores one sample per chunk in increasing, non-overlapping places, so that
// once a sample is copied nothing before its end is read again.
bool ReadsScratchInOrder(const std::vector<std::shared_ptr<const StreamData>>& streams,
                         std::size_t i)
{
    const StreamData& s = *streams[i];
    if (s.FixedSize() || !s.file->Scratch())
        return false;
    for (std::size_t j = 0; j < streams.size(); ++j)
        if (j != i && streams[j]->file == s.file)
            return false;
    for (std::size_t k = 1; k < s.chunks.size(); ++k)
        if (s.chunks[k].offset < s.chunks[k - 1].offset + s.chunks[k - 1].size)
            return false;
    return true;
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

HRESULT SaveOnce(const std::string& path,
                 const std::vector<std::shared_ptr<const StreamData>>& streams,
                 AVISAVECALLBACK cb, std::uint32_t superEntries)
{
    std::vector<MuxStreamHeader> headers;
    std::uint64_t totalBytes = 0;
    for (const auto& s : streams) {
        MuxStreamHeader h{s->info, s->format};
        h.info.dwLength = 0;
        headers.push_back(std::move(h));
        totalBytes += s->totalBytes;
    }

    std::shared_ptr<File> out;
    TempFileGuard temp;
    if (HRESULT hr = File::CreateBeside(path, out, temp.path); hr != S_OK)
        return hr;
    AviMuxer mux(out, streams.size(), superEntries);
    if (HRESULT hr = mux.Begin(AviMuxer::HeaderReserve(headers, superEntries)); hr != S_OK)
        return hr;

    std::vector<FOURCC> ckids;
    std::vector<std::uint64_t> next(streams.size(), 0);
    for (std::size_t i = 0; i < streams.size(); ++i)
        ckids.push_back(StreamChunkId(unsigned(i), ChunkSuffixFor(streams[i]->info, streams[i]->format)));

    // A scratch file's bytes are given back as they are copied when one
    // saved stream alone reads that file, front to back, a chunk a sample.
    std::vector<bool> release(streams.size(), false);
    for (std::size_t i = 0; i < streams.size(); ++i)
        release[i] = ReadsScratchInOrder(streams, i);

    std::uint64_t copied = 0;
    int lastPercent = -1;
    for (;;) {
        // The earliest period that still has samples to write.
        std::uint64_t period = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t i = 0; i < streams.size(); ++i)
            if (next[i] < std::uint64_t(streams[i]->Length()))
                period = std::min(period, PeriodOf(streams[i]->info, next[i]));
        if (period == std::numeric_limits<std::uint64_t>::max())
            break;

        for (std::size_t i = 0; i < streams.size(); ++i) {
            const StreamData& s = *streams[i];
            const std::uint64_t length = std::uint64_t(s.Length());
            if (s.FixedSize()) {
                if (next[i] >= length || PeriodOf(s.info, next[i]) > period)
                    continue;
                const std::uint64_t ss = s.info.dwSampleSize;
                const std::uint64_t end = std::min(length, std::max(next[i] + 1, FirstSampleAfter(s.info, period)));
                const std::uint64_t perChunk = std::max<std::uint64_t>(1, kMaxAudioChunk / ss);
                while (next[i] < end) {
                    const std::uint64_t n = std::min(perChunk, end - next[i]);
                    const std::uint64_t bytes = n * ss;
                    if (bytes > 0x7FFFFFF0u)
                        return AVIERR_BADSIZE;
                    if (HRESULT hr = mux.StartChunk(i, ckids[i], std::uint32_t(bytes), AVIIF_KEYFRAME, nullptr); hr != S_OK)
                        return hr;
                    // The range may span several stored chunks.
                    std::uint64_t pos = next[i] * ss, left = bytes;
                    for (std::size_t c = s.ChunkAtByte(pos); left > 0 && c < s.chunks.size(); ++c) {
                        const SampleChunk& ch = s.chunks[c];
                        if (pos < ch.position || pos >= ch.position + ch.size)
                            continue;
                        const std::uint64_t take = std::min<std::uint64_t>(left, ch.position + ch.size - pos);
                        if (HRESULT hr = mux.ChunkCopy(*s.file, ch.offset + (pos - ch.position), take); hr != S_OK)
                            return hr;
                        pos += take;
                        left -= take;
                    }
                    if (left != 0)
                        return AVIERR_FILEREAD;
                    if (HRESULT hr = mux.EndChunk(); hr != S_OK)
                        return hr;
                    next[i] += n;
                    copied += bytes;
                }
            } else {
                while (next[i] < length && PeriodOf(s.info, next[i]) <= period) {
                    const SampleChunk& ch = s.chunks[std::size_t(next[i])];
                    if (HRESULT hr = mux.StartChunk(i, ckids[i], ch.size, ch.flags, nullptr); hr != S_OK)
                        return hr;
                    if (HRESULT hr = mux.ChunkCopy(*s.file, ch.offset, ch.size); hr != S_OK)
                        return hr;
                    if (release[i])
                        s.file->ReleaseBelow(ch.offset + ch.size);
                    if (HRESULT hr = mux.EndChunk(); hr != S_OK)
                        return hr;
                    ++next[i];
                    copied += ch.size;
                }
            }
        }
        if (cb) {
            const int percent = totalBytes ? int(u128(copied) * 100 / totalBytes) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                if (cb(percent))
                    return AVIERR_USERABORT;
            }
        }
    }

    if (HRESULT hr = mux.Finish(headers); hr != S_OK)
        return hr;
    out.reset();
    if (::rename(temp.path.c_str(), path.c_str()) != 0)
        return AVIERR_FILEWRITE;
    temp.path.clear();
    return S_OK;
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
    const FOURCC ckid = StreamChunkId(unsigned(index), ChunkSuffixFor(s.info, s.format));
    std::uint64_t offset = 0;
    HRESULT hr = mux_->StartChunk(index, ckid, std::uint32_t(size), flags, &offset);
    if (hr == S_OK)
        hr = mux_->ChunkData(buf, std::size_t(size));
    if (hr == S_OK)
        hr = mux_->EndChunk();
    if (hr != S_OK)
        return hr;
    s.AddChunk(offset, std::uint32_t(size), flags & AVIIF_KEYFRAME);
    s.SyncInfo();
    if (samplesWritten)
        *samplesWritten = count;
    if (bytesWritten)
        *bytesWritten = size;
    return S_OK;
}

HRESULT WriteSession::Finish()
{
    if (finished_)
        return S_OK;
    finished_ = true;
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
    file_->Flush();
    file_->Unlock();
    return hr;
}

HRESULT SaveStreams(const std::string& path,
                    const std::vector<std::shared_ptr<const StreamData>>& streams,
                    AVISAVECALLBACK cb)
{
    if (streams.empty() || streams.size() > kMaxStreams || path.empty())
        return AVIERR_BADPARAM;
    std::uint64_t total = 0, chunks = 0;
    for (const auto& s : streams) {
        if (!s || s->format.empty() || s->info.dwScale == 0 || s->info.dwRate == 0 || !s->file)
            return AVIERR_BADFORMAT;
        total += s->totalBytes;
        if (!s->FixedSize()) {
            chunks += s->chunks.size();
        } else if (s->Length() > 0) {
            // Audio is written a chunk per interleave period (longer periods
            // split), and never less than a sample a chunk.
            const std::uint64_t periods =
                PeriodOf(s->info, std::uint64_t(s->Length() - 1)) - PeriodOf(s->info, 0) + 1;
            chunks += std::min<std::uint64_t>(std::uint64_t(s->Length()),
                                              periods + s->totalBytes / kMaxAudioChunk + 1);
        }
    }
    // Two neighbouring RIFF parts always hold more than the limit, so this
    // many super-index entries are enough; should they not be, try larger.
    const std::uint64_t withOverhead = total + 40 * chunks;
    const std::uint64_t limit = RiffPartLimit();
    std::uint64_t parts = 2 * (withOverhead / limit + 1) + 2;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const HRESULT hr = SaveOnce(path, streams, cb,
                                    std::uint32_t(std::min<std::uint64_t>(parts, 1u << 24)));
        if (hr != AVIERR_BUFFERTOOSMALL)
            return hr;
        parts *= 4;
    }
    return AVIERR_INTERNAL;
}

}  // namespace avifile
