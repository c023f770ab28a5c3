/*
 * Builds and searches the table that ties a movie's packets, numbered in decode order, to its
 * frames in presentation order. Add grows parallel arrays by one slot a packet; Finish then fills
 * absent times, sorts the shown packets and drops the decode times. Frame lookups need a Finish
 * that returned true. The frame and key lists hold packet numbers, so their times are read through
 * pts_.
 */
#include "FrameIndex.h"

#include <algorithm>
#include <iterator>

namespace avifile {

bool FrameIndex::Add(const Packet& p)
{
    // Checked before anything is stored, so a refusal leaves the arrays equally long. Packet
    // numbers are kept in 32 bits, hence the second limit.
    if (Bytes() + kBytesPerPacket > budget_ || Packets() >= std::numeric_limits<std::uint32_t>::max())
        return false;
    const std::int64_t t = p.pts;
    if (p.pts == kNoTime)
        missingPts_ = true;
    dts_.push_back(p.dts);
    // Known positions must rise; unknown ones (a packet split off by a
    // parser) are holes that PacketAtPos steps over.
    if (p.pos >= 0) {
        if (p.pos <= lastKnownPos_)
            posSorted_ = false;
        lastKnownPos_ = p.pos;
    }
    pts_.push_back(t);
    pos_.push_back(p.pos);
    flags_.push_back(std::uint8_t((p.key ? kKey : 0) | (p.discard ? kDiscard : 0)));
    if (p.key)
        keys_.push_back(std::uint32_t(Packets() - 1));
    return true;
}

bool FrameIndex::Finish()
{
    // Must come before dts_ is cleared and before the sort, which compares pts_.
    if (missingPts_)
        FillMissingTimes();
    dts_.clear();
    dts_.shrink_to_fit();
    order_.clear();
    for (std::size_t i = 0; i < Packets(); ++i) {
        // A discarded packet gets no frame number but keeps its slot, so StartFor can still choose
        // it.
        if (flags_[i] & kDiscard)
            continue;
        if (pts_[i] == kNoTime)
            return false;
        order_.push_back(std::uint32_t(i));
    }
    // Equal times keep their decode order, as a decoder gives them.
    std::stable_sort(order_.begin(), order_.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return pts_[a] < pts_[b]; });
    order_.shrink_to_fit();
    pts_.shrink_to_fit();
    pos_.shrink_to_fit();
    flags_.shrink_to_fit();
    keys_.shrink_to_fit();
    return !order_.empty();
}

// Example: decode times 0 1 2 3 and stated times 1, 4, none, none give a delay of 1 and candidates
// 1 2 3 4; 2 and 3 are free and go to the last two packets.
void FrameIndex::FillMissingTimes()
{
    std::int64_t minPts = std::numeric_limits<std::int64_t>::max();
    std::int64_t minDts = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> known;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < Packets(); ++i) {
        if (pts_[i] != kNoTime) {
            minPts = std::min(minPts, pts_[i]);
            known.push_back(pts_[i]);
        } else {
            missing.push_back(i);
        }
        if (dts_[i] != kNoTime)
            minDts = std::min(minDts, dts_[i]);
    }
    std::vector<std::int64_t> candidates;
    std::int64_t delay = 0;
    const bool shiftable = minPts != std::numeric_limits<std::int64_t>::max() &&
                           minDts != std::numeric_limits<std::int64_t>::max() &&
                           !__builtin_sub_overflow(minPts, minDts, &delay);
    for (std::size_t i = 0; shiftable && i < Packets(); ++i) {
        std::int64_t c = 0;
        // One packet that cannot be shifted voids all candidates, so every gap falls back to its
        // decode time.
        if (dts_[i] == kNoTime || __builtin_add_overflow(dts_[i], delay, &c)) {
            candidates.clear();
            break;
        }
        candidates.push_back(c);
    }
    // The shifted decode times no packet states, in order.
    std::sort(candidates.begin(), candidates.end());
    std::sort(known.begin(), known.end());
    std::vector<std::int64_t> free;
    std::set_difference(candidates.begin(), candidates.end(), known.begin(), known.end(),
                        std::back_inserter(free));
    // A stated time that matches no candidate removes none, which leaves too many free times and
    // fails this test.
    const bool fits = free.size() == missing.size();
    for (std::size_t k = 0; k < missing.size(); ++k)
        pts_[missing[k]] = fits ? free[k] : dts_[missing[k]];
}

std::size_t FrameIndex::StartFor(std::size_t n) const
{
    const std::size_t p = order_[n];
    const std::int64_t t = pts_[p];
    // Searching past p itself lets a key packet serve as its own start.
    auto it = std::upper_bound(keys_.begin(), keys_.end(), std::uint32_t(p));
    while (it != keys_.begin()) {
        --it;
        if (pts_[*it] <= t)
            return *it;
    }
    return 0;
}

std::int64_t FrameIndex::FrameAt(std::int64_t pts) const
{
    // Among equal times this finds the first frame, whereas FrameAtOrBefore finds the last.
    auto it = std::lower_bound(order_.begin(), order_.end(), pts,
                               [this](std::uint32_t p, std::int64_t t) { return pts_[p] < t; });
    if (it == order_.end() || pts_[*it] != pts)
        return -1;
    return std::int64_t(it - order_.begin());
}

std::size_t FrameIndex::FrameAtOrBefore(std::int64_t t) const
{
    auto it = std::upper_bound(order_.begin(), order_.end(), t,
                               [this](std::int64_t v, std::uint32_t p) { return v < pts_[p]; });
    return it == order_.begin() ? 0 : std::size_t(it - order_.begin() - 1);
}

std::int64_t FrameIndex::PacketAtPos(std::int64_t pos) const
{
    if (!posSorted_ || pos < 0)
        return -1;
    // A binary search over the known positions: each probe looks at the
    // nearest known one at or before it.
    std::size_t lo = 0, hi = Packets();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        std::size_t k = mid;
        while (k > lo && pos_[k] < 0)
            --k;
        // Slots after k up to mid are holes, so all of them can be skipped. Looking for 400 in
        // 100, -1, -1, 400: mid 2 falls back to slot 0, lo becomes 3 and slot 3 matches.
        if (pos_[k] < 0 || pos_[k] < pos)
            lo = mid + 1;
        else if (pos_[k] == pos)
            return std::int64_t(k);
        else
            hi = k;
    }
    return -1;
}

bool FrameIndex::VariableRate() const
{
    if (Frames() < 3)
        return false;
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (std::size_t n = 1; n < Frames(); ++n) {
        std::int64_t d = 0;
        if (__builtin_sub_overflow(FramePts(n), FramePts(n - 1), &d))
            return true;  // times too far apart to subtract: no constant rate
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // Gaps of 33 and 34 ticks count as constant, 33 and 35 as varying.
    return hi - lo > 1;
}

}  // namespace avifile
