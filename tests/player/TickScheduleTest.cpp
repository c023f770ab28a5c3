// The tick schedule of the timer service: when tick k of a periodic timer
// with a period of scale / rate seconds is due. Played for a minute at the
// frame rates whose period is no whole number of milliseconds, the ticks
// must keep the clock's pace (and so the sound's) to the nanosecond.
#include <gtest/gtest.h>

#include "MMSystem.h"
#include "TickSchedule.h"

#include <cstdint>

namespace {

using ticks::DueNanos;
using ticks::NextTickAfter;

struct RateCase {
    const char* name;
    std::uint32_t scale;
    std::uint32_t rate;
    std::int64_t periodFloorNs;  // the true period, rounded down
    int shortMs;                 // the two whole-millisecond gaps between ticks
    int longMs;
};

const RateCase kRates[] = {
    {"24 fps", 1, 24, 41'666'666, 41, 42},
    {"29.97 fps", 1001, 30000, 33'366'666, 33, 34},
    {"25 fps", 1, 25, 40'000'000, 40, 40},
    {"100 fps", 1, 100, 10'000'000, 10, 10},
    {"12.5 fps as 2/25", 2, 25, 80'000'000, 80, 80},
};

TEST(TickSchedule, AMinuteOfTicksKeepsTheClocksPace)
{
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.name);
        // The ticks of one minute, and one more.
        const std::int64_t perMinute = std::int64_t(60) * c.rate / c.scale;
        EXPECT_EQ(DueNanos(0, c.scale, c.rate), 0);
        std::int64_t shortGaps = 0;
        std::int64_t longGaps = 0;
        for (std::int64_t k = 1; k <= perMinute + 1; ++k) {
            const std::int64_t due = DueNanos(k, c.scale, c.rate);
            // Never early and less than a nanosecond late against the exact
            // time k x scale / rate.
            const long double exact = (long double)k * c.scale * 1e9L / c.rate;
            ASSERT_LE((long double)due, exact) << k;
            ASSERT_GT((long double)due + 1, exact) << k;
            // Each period is the true one within a nanosecond.
            const std::int64_t gap = due - DueNanos(k - 1, c.scale, c.rate);
            ASSERT_GE(gap, c.periodFloorNs) << k;
            ASSERT_LE(gap, c.periodFloorNs + 1) << k;
            // On a millisecond clock the gaps alternate around the period.
            const std::int64_t gapMs = due / 1'000'000 - DueNanos(k - 1, c.scale, c.rate) / 1'000'000;
            if (gapMs == c.shortMs)
                ++shortGaps;
            else if (gapMs == c.longMs)
                ++longGaps;
            else
                ADD_FAILURE() << "tick " << k << " comes " << gapMs << " ms after the one before";
        }
        // After a minute the picture is where the clock is: the minute's
        // last tick is due within one period before 60 s (whole-millisecond
        // periods of 42 or 33 ms would be 480 ms late or 360 ms early by then).
        const std::int64_t minute = std::int64_t(60) * 1'000'000'000;
        EXPECT_GE(minute - DueNanos(perMinute, c.scale, c.rate), 0);
        EXPECT_LT(minute - DueNanos(perMinute, c.scale, c.rate), c.periodFloorNs);
        if (c.shortMs != c.longMs) {
            EXPECT_GT(shortGaps, 0);
            EXPECT_GT(longGaps, 0);
        }
    }
}

TEST(TickSchedule, LongPlaybacksNeitherOverflowNorDrift)
{
    // Ten hours at 29.97 fps, a week at 100 fps, and the largest scale and
    // rate a stream may give.
    EXPECT_EQ(DueNanos(1'080'000, 1001, 30000), std::int64_t(36'036) * 1'000'000'000);
    EXPECT_EQ(DueNanos(60'480'000, 1, 100), std::int64_t(604'800) * 1'000'000'000);
    EXPECT_EQ(DueNanos(1, 0xFFFFFFFFu, 0xFFFFFFFFu), 1'000'000'000);
    EXPECT_EQ(DueNanos(2'000'000'000, 0xFFFFFFFFu, 0xFFFFFFFFu), std::int64_t(2'000'000'000) * 1'000'000'000);
}

TEST(TickSchedule, TheNextTickAfterAStallLiesOnTheSameGrid)
{
    struct Case {
        std::int64_t elapsed;
        std::uint32_t scale, rate;
        std::int64_t next;
    };
    const Case cases[] = {
        {0, 1, 24, 1},
        {41'666'665, 1, 24, 1},   // just before tick 1
        {41'666'666, 1, 24, 2},   // tick 1 itself is not after
        {60'000'000'000, 1, 24, 1441},
        {59'999'999'999, 1001, 30000, 1799},
        {60'060'000'000, 1001, 30000, 1801},
        {-5, 1, 25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        const std::int64_t k = NextTickAfter(c.elapsed, c.scale, c.rate);
        EXPECT_EQ(k, c.next);
        EXPECT_GT(DueNanos(k, c.scale, c.rate), c.elapsed);
        if (k > 1) {
            EXPECT_LE(DueNanos(k - 1, c.scale, c.rate), c.elapsed);
        }
    }
}

void NoTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

TEST(TickSchedule, TheServiceRefusesPeriodsItCannotKeep)
{
    struct Case {
        DWORD scale, rate;
        bool started;
    };
    const Case cases[] = {
        {1, 24, true},           {1001, 30000, true}, {1, 2000, true},  // 0.5 ms: 1 ms rounded
        {1, 2001, false},        {1, 3000, false},    {0, 25, false},   {1, 0, false},
        {1000001, 1000, false},  {1000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + "/" + std::to_string(c.rate));
        const MMRESULT id = timeSetPeriodicEvent(c.scale, c.rate, NoTick, 0);
        EXPECT_EQ(id != 0, c.started);
        if (id != 0) {
            EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
        }
    }
    EXPECT_EQ(timeSetPeriodicEvent(1, 25, nullptr, 0), 0u);
}

}  // namespace
