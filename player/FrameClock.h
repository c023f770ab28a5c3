// Which frame of a movie is due at a moment of its own time, for movies
// whose frames each have their own time (a variable frame rate) as well as
// for those of one rate: the times come from a function of the frame
// number, rising with it, as the video-file library gives them
// (AVIStreamSampleToTime of the frame's sample).
#pragma once

#include <cstdint>

namespace frameclock {

// The last frame of first .. last whose time is at or before ms; first
// when none is (ms lies before the range). times(k) is frame k's time in
// milliseconds. Frames of equal times resolve to the last of them.
template <class Times>
int FrameAt(const Times& times, int first, int last, std::int64_t ms)
{
    if (last <= first || std::int64_t(times(first)) >= ms)
        return first;
    // times(lo) <= ms holds throughout; hi is past the answer.
    int lo = first;
    std::int64_t hi = std::int64_t(last) + 1;
    while (hi - lo > 1) {
        const int mid = int(lo + (hi - lo) / 2);
        if (std::int64_t(times(mid)) <= ms)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace frameclock
