// The tick schedule of the timer service: when tick k of a periodic timer
// with a period of scale / rate seconds is due. Played for a minute at the
// frame rates whose period is no whole number of milliseconds, the ticks
// must keep the clock's pace (and so the sound's) to the nanosecond.
#include <gtest/gtest.h>

#include "FrameClock.h"
#include "MMSystem.h"
#include "TickSchedule.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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

// Frames of a movie whose rate varies (a phone's recording: 30 fps, a
// stretch at 15, a frame held for a second, two frames of one time) and of
// one at 25 fps: the frame due at a moment is the last one whose time has
// come, within the range played.
TEST(FrameClock, TheFrameDueIsTheLastWhoseTimeHasCome)
{
    const std::vector<std::int64_t> vfr = {0, 33, 67, 100, 167, 233, 300, 1300, 1333, 1333, 1367};
    const auto vfrTimes = [&](int k) { return vfr[std::size_t(k)]; };
    const auto cfrTimes = [](int k) { return std::int64_t(k) * 40; };
    struct Case {
        const char* what;
        bool variable;
        int first, last;
        std::int64_t ms;
        int frame;
    };
    const Case cases[] = {
        {"before the range", true, 2, 10, 10, 2},
        {"on a frame's time", true, 0, 10, 100, 3},
        {"just before the next", true, 0, 10, 166, 3},
        {"inside the slow stretch", true, 0, 10, 200, 4},
        {"inside the held frame", true, 0, 10, 1000, 6},
        {"frames of one time: the last of them", true, 0, 10, 1333, 9},
        {"past the range: its last frame", true, 0, 7, 5000, 7},
        {"past the movie", true, 0, 10, 99999, 10},
        {"a range of one frame", true, 4, 4, 1300, 4},
        {"25 fps", false, 0, 1000, 39, 0},
        {"25 fps, frame 25", false, 0, 1000, 1000, 25},
        {"25 fps, an hour in", false, 0, 1'000'000, 3'600'000 + 39, 90'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int got = c.variable ? frameclock::FrameAt(vfrTimes, c.first, c.last, c.ms)
                                   : frameclock::FrameAt(cfrTimes, c.first, c.last, c.ms);
        EXPECT_EQ(got, c.frame);
    }
}

// A timer whose owner names each due time fires once for each, at once for
// a time already past, and never while no time is named: a one-shot
// timer due later fires after it, and the scheduled one has not fired again.
TEST(TickSchedule, AScheduledTimerFiresOnceForEachDueTimeNamed)
{
    static std::mutex mutex;
    static std::condition_variable fired;
    static std::vector<DWORD_PTR> ticks;
    ticks.clear();
    const auto record = [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        std::lock_guard lock(mutex);
        ticks.push_back(user);
        fired.notify_all();
    };
    const auto waitFor = [](std::size_t n) {
        std::unique_lock lock(mutex);
        return fired.wait_for(lock, std::chrono::seconds(30), [n] { return ticks.size() >= n; });
    };
    const UINT id = timeSetScheduledEvent(timeSteadyNow() - 1'000'000, record, 1);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitFor(1));
    // Nothing named: a one-shot 20 ms away fires, the scheduled timer not.
    ASSERT_NE(timeSetEvent(20, 0, record, 2, TIME_ONESHOT), 0u);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(timeSetNextDue(id, timeSteadyNow()), TIMERR_NOERROR);
    ASSERT_TRUE(waitFor(3));
    // A due time an hour away, then one before a one-shot's 40 ms.
    EXPECT_EQ(timeSetNextDue(id, timeSteadyNow() + 3'600'000'000'000), TIMERR_NOERROR);
    const std::int64_t before = timeSteadyNow();
    ASSERT_NE(timeSetEvent(40, 0, record, 2, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetNextDue(id, before + 20'000'000), TIMERR_NOERROR);
    ASSERT_TRUE(waitFor(5));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ticks, (std::vector<DWORD_PTR>{1, 2, 1, 1, 2}));
    }
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_EQ(timeSetNextDue(id, timeSteadyNow()), MMSYSERR_INVALPARAM);
    const UINT periodic = timeSetPeriodicEvent(1, 25, NoTick, 0);
    EXPECT_EQ(timeSetNextDue(periodic, timeSteadyNow()), MMSYSERR_INVALPARAM);
    timeKillEvent(periodic);
    EXPECT_EQ(timeSetScheduledEvent(timeSteadyNow(), nullptr, 0), 0u);
}

}  // namespace
