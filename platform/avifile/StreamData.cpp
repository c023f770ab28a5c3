/*
 * Stores a stream's chunks as compact runs and serves reads and time conversions from them. Chunks
 * added to a stream go into its table, which extends the last run or opens a new one while keeping
 * running totals of chunks and bytes. Lookups binary-search those totals by chunk number or stream
 * byte and compute the chunk from its run. Reads map samples to chunks, then fetch the data from
 * the stream's file. Adding chunks leaves the header fields alone, so SyncInfo has to follow.
 */
#include "StreamData.h"

#include <algorithm>
#include <limits>

namespace avifile {

namespace {

using u128 = unsigned __int128;

LONG ClampLong(u128 v)
{
    return v > u128(std::numeric_limits<LONG>::max()) ? std::numeric_limits<LONG>::max() : LONG(v);
}

}  // namespace

// The chunks' own positions are ignored: push_back works them out again from the sizes.
SampleTable::SampleTable(std::initializer_list<SampleChunk> chunks)
{
    for (const SampleChunk& c : chunks)
        push_back(c.offset, c.size, c.flags);
}

SampleTable::SampleTable(const std::vector<SampleChunk>& chunks)
{
    for (const SampleChunk& c : chunks)
        push_back(c.offset, c.size, c.flags);
}

// Extends the last run if size, key flag and place all fit, else opens a new one. With 5-byte
// chunks the stride is 8 + 5 + 1 = 14: after offset 100, a chunk at 114 makes a following run
// whose third must lie at 128, while a second one at 100 makes a repeating run.
void SampleTable::push_back(std::uint64_t offset, std::uint32_t size, std::uint32_t flags)
{
    const std::uint32_t key = (flags & AVIIF_KEYFRAME) ? kKey : 0;
    if (!runs_.empty()) {
        Run& r = runs_.back();
        const std::uint32_t n = Count(r);
        // A full count must open a new run, as one more would carry into the flag bits.
        if (r.size == size && (r.bits & kKey) == key && n < kCountMask) {
            // A second chunk decides whether the run repeats or follows.
            const bool follows = n == 1 ? offset == r.offset + Stride(r) : (r.bits & kFollows) != 0;
            if (offset == r.offset + (follows ? Stride(r) * n : 0)) {
                r.bits = (r.bits & ~kCountMask & ~kFollows) | (follows ? kFollows : 0) | (n + 1);
                ++count_;
                bytes_ += size;
                return;
            }
        }
    }
    // Position and first number are the totals before this chunk, so the run is stored before they
    // grow. kFollows stays clear until a second chunk settles it.
    runs_.push_back({offset, bytes_, count_, size, key | 1});
    ++count_;
    bytes_ += size;
}

void SampleTable::clear()
{
    runs_.clear();
    count_ = 0;
    bytes_ = 0;
}

// Needs a non-empty table. Run 0 starts at chunk 0, so the search never stops at the beginning.
// With runs starting at 0, 5 and 9, chunk 7 finds the one at 9 and steps back to the one at 5.
std::size_t SampleTable::RunOf(std::size_t i) const
{
    auto it = std::upper_bound(runs_.begin(), runs_.end(), std::uint64_t(i),
                               [](std::uint64_t v, const Run& r) { return v < r.first; });
    return std::size_t(it - runs_.begin()) - 1;
}

SampleChunk SampleTable::At(std::size_t run, std::uint32_t k) const
{
    const Run& r = runs_[run];
    SampleChunk c;
    c.offset = r.offset + ((r.bits & kFollows) ? Stride(r) * k : 0);
    c.size = r.size;
    c.flags = (r.bits & kKey) ? AVIIF_KEYFRAME : 0;
    c.position = r.position + std::uint64_t(r.size) * k;
    return c;
}

SampleChunk SampleTable::operator[](std::size_t i) const
{
    const std::size_t run = RunOf(i);
    return At(run, std::uint32_t(i - runs_[run].first));
}

SampleTable::const_iterator& SampleTable::const_iterator::operator++()
{
    // Leaving the last run gives run = runs_.size(), k = 0, which is exactly end().
    if (++k_ >= Count(t_->runs_[run_])) {
        ++run_;
        k_ = 0;
    }
    return *this;
}

std::size_t SampleTable::AtByte(std::uint64_t pos) const
{
    auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                               [](std::uint64_t p, const Run& r) { return p < r.position; });
    if (it == runs_.begin())
        return 0;
    const Run& r = *(it - 1);
    const std::uint64_t n = Count(r);
    // Empty chunks share one position, so the last is taken, which also avoids dividing by zero.
    // The cap holds a pos past the end to the run's last chunk: for three 10-byte chunks from 100,
    // pos 125 gives k = 2, and so does 500.
    const std::uint64_t k = r.size == 0 ? n - 1 : std::min<std::uint64_t>(n - 1, (pos - r.position) / r.size);
    return std::size_t(r.first + k);
}

void StreamData::AddChunk(std::uint64_t offset, std::uint32_t size, std::uint32_t flags)
{
    chunks.push_back(offset, size, flags);
    maxChunk = std::max(maxChunk, size);
}

void StreamData::SyncInfo()
{
    const std::int64_t n = Length();
    info.dwLength = DWORD(std::min<std::int64_t>(n, std::numeric_limits<LONG>::max()));
    // The suggested size is only ever raised, so a larger value already set stays.
    info.dwSuggestedBufferSize = std::max<DWORD>(info.dwSuggestedBufferSize, maxChunk);
}

std::size_t StreamData::ChunkAtByte(std::uint64_t pos) const
{
    return chunks.AtByte(pos);
}

bool StreamData::ReadBytes(std::uint64_t pos, std::uint8_t* dst, std::size_t n) const
{
    if (pos + n > TotalBytes() || !file)
        return false;
    for (std::size_t i = ChunkAtByte(pos); n > 0 && i < chunks.size(); ++i) {
        const SampleChunk c = chunks[i];
        // Passes over chunks that do not hold pos, such as empty ones.
        if (pos < c.position || pos >= c.position + c.size)
            continue;
        const std::uint64_t inChunk = pos - c.position;
        const std::size_t take = std::size_t(std::min<std::uint64_t>(n, c.size - inChunk));
        if (!file->ReadAt(c.offset + inChunk, dst, take))
            return false;
        dst += take;
        pos += take;
        n -= take;
    }
    return n == 0;
}

HRESULT StreamData::Read(LONG start, LONG samples, void* buf, LONG size, LONG* bytesRead,
                         LONG* samplesRead) const
{
    // Both counts are cleared first, so the early error returns leave them at zero.
    if (bytesRead)
        *bytesRead = 0;
    if (samplesRead)
        *samplesRead = 0;
    if (samples < AVISTREAMREAD_CONVENIENT || (buf && size < 0))
        return AVIERR_BADPARAM;
    if (samples == 0)
        return S_OK;
    // Taken in 64 bits, so a start before dwStart turns negative and gives AVIERR_NODATA instead
    // of wrapping.
    const std::int64_t index = std::int64_t(start) - std::int64_t(info.dwStart);
    const std::int64_t length = Length();
    if (index < 0 || index >= length)
        return AVIERR_NODATA;
    auto* out = static_cast<std::uint8_t*>(buf);

    if (FixedSize()) {
        const std::uint64_t ss = info.dwSampleSize;
        std::int64_t want;
        if (samples != AVISTREAMREAD_CONVENIENT) {
            want = samples;
        } else if (buf) {
            want = std::int64_t(std::uint64_t(size) / ss);
        } else {
            // The rest of the chunk that holds the first sample.
            const SampleChunk c = chunks[ChunkAtByte(std::uint64_t(index) * ss)];
            // With 4-byte samples and a 4096-byte chunk at position 0, index 1000 gives (4096 -
            // 4000) / 4 = 24. At least 1, since a sample may straddle the chunk's end.
            want = std::max<std::int64_t>(
                1, std::int64_t((c.position + c.size - std::uint64_t(index) * ss) / ss));
        }
        want = std::min(want, length - index);
        if (buf) {
            const std::int64_t fit = std::int64_t(std::uint64_t(size) / ss);
            if (fit == 0) {
                // Tells the caller how many bytes one sample needs.
                if (bytesRead)
                    *bytesRead = LONG(ss);
                return AVIERR_BUFFERTOOSMALL;
            }
            want = std::min(want, fit);
        }
        // Keeps the byte count within a LONG, in which it is reported.
        want = std::min<std::int64_t>(want, std::numeric_limits<LONG>::max() / std::int64_t(ss));
        const std::uint64_t bytes = std::uint64_t(want) * ss;
        if (buf && !ReadBytes(std::uint64_t(index) * ss, out, std::size_t(bytes)))
            return AVIERR_FILEREAD;
        if (bytesRead)
            *bytesRead = LONG(bytes);
        if (samplesRead)
            *samplesRead = LONG(want);
        return S_OK;
    }

    // One chunk per sample: whole samples only, as many as asked that fit.
    const SampleChunk first = chunks[std::size_t(index)];
    if (!buf) {
        if (bytesRead)
            *bytesRead = LONG(std::min<std::uint32_t>(first.size, std::numeric_limits<LONG>::max()));
        if (samplesRead)
            *samplesRead = 1;
        return S_OK;
    }
    if (first.size > std::uint32_t(size)) {
        if (bytesRead)
            *bytesRead = LONG(std::min<std::uint32_t>(first.size, std::numeric_limits<LONG>::max()));
        return AVIERR_BUFFERTOOSMALL;
    }
    const std::int64_t want =
        std::min<std::int64_t>(samples == AVISTREAMREAD_CONVENIENT ? 1 : samples, length - index);
    std::uint64_t used = 0;
    std::int64_t n = 0;
    for (; n < want; ++n) {
        const SampleChunk c = chunks[std::size_t(index + n)];
        // Stops before the first chunk that does not fit. The first chunk was checked above, so at
        // least one sample is delivered.
        if (used + c.size > std::uint64_t(size))
            break;
        if (c.size > 0 && (!file || !file->ReadAt(c.offset, out + used, c.size)))
            return AVIERR_FILEREAD;
        used += c.size;
    }
    if (bytesRead)
        *bytesRead = LONG(used);
    if (samplesRead)
        *samplesRead = LONG(n);
    return S_OK;
}

// Rounds to the nearest millisecond, halves up.
LONG StreamData::SampleToTime(LONG sample) const
{
    if (sample < 0 || info.dwRate == 0 || info.dwScale == 0)
        return -1;
    // Adding half the divisor rounds to nearest: at rate 30, scale 1, sample 1 gives (2000 + 30) /
    // 60 = 33. The product can exceed 64 bits, hence u128.
    const u128 num = u128(sample) * info.dwScale * 2000u + info.dwRate;
    return ClampLong(num / (u128(info.dwRate) * 2));
}

// The sample playing at a time given in whole milliseconds, reading the time
// as SampleToTime rounded it: ms stands for the instant ms + 0.5, so that
// TimeToSample(SampleToTime(s)) == s for every sample longer than 1 ms.
LONG StreamData::TimeToSample(LONG ms) const
{
    if (ms < 0 || info.dwRate == 0 || info.dwScale == 0)
        return -1;
    // Doubling keeps the half millisecond whole: 33 ms at rate 30, scale 1 gives 67 * 30 / 2000 =
    // 1, the sample that SampleToTime put at 33.
    const u128 num = (u128(ms) * 2 + 1) * info.dwRate;
    return ClampLong(num / (u128(info.dwScale) * 2000u));
}

}  // namespace avifile
