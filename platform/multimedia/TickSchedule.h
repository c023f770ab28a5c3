// When the ticks of a periodic timer are due. A period is a rational number
// of seconds (scale / rate, as a video stream gives its frame period), so a
// frame rate whose period is no whole number of milliseconds (24 or
// 30000/1001 frames per second) keeps step with the clock: tick k is due at
// exactly k x scale / rate seconds after the start, and the periods between
// ticks alternate around the true one instead of all being rounded the
// same way.
#pragma once

#include <cstdint>

namespace ticks {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The due time of tick k, in nanoseconds from the start: k x scale / rate
// seconds, rounded down to a whole nanosecond. rate must not be 0; k and
// scale are such that k x scale fits 63 bits (2^32 ticks of any 32-bit
// scale).
constexpr std::int64_t DueNanos(std::int64_t k, std::uint32_t scale, std::uint32_t rate)
{
    // Whole seconds and the remainder apart, so nothing overflows: the
    // remainder is below rate (< 2^32) and times 10^9 stays below 2^63.
    const std::int64_t units = k * std::int64_t(scale);
    return units / rate * kNanosPerSecond + units % rate * kNanosPerSecond / rate;
}

// The first tick due after the given time (nanoseconds from the start):
// the smallest k with DueNanos(k) > elapsed.
constexpr std::int64_t NextTickAfter(std::int64_t elapsed, std::uint32_t scale, std::uint32_t rate)
{
    if (elapsed < 0 || scale == 0)
        return 1;
    // elapsed x rate / (scale x 10^9), from a floating estimate made exact
    // by stepping: the estimate is off by at most a tick or two.
    std::int64_t k = std::int64_t(double(elapsed) * double(rate) / (double(scale) * double(kNanosPerSecond)));
    if (k < 0)
        k = 0;
    while (k > 0 && DueNanos(k, scale, rate) > elapsed)
        --k;
    while (DueNanos(k, scale, rate) <= elapsed)
        ++k;
    return k;
}

}  // namespace ticks
