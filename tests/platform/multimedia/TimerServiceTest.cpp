#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "MMSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(MulDiv, RoundsToNearestWithA64BitProduct)
{
    struct Case {
        int number, numerator, denominator, expected;
    };
    const Case cases[] = {
        {1, 1000, 25, 40},          // 25 frames per second
        {1001, 1000, 30000, 33},    // 30000/1001 frames per second
        {1, 1000, 15, 67},          // 15 frames per second
        {1, 1000, 3000, 0},         // faster than 2000 frames per second
        {1, 1000, 0, -1},           // no rate
        {5, 1, 2, 3},               // a half goes away from zero
        {-5, 1, 2, -3},
        {5, -1, 2, -3},
        {5, 1, -2, -3},
        {100000, 100000, 100000, 100000},  // the product needs 64 bits
        {0x7FFFFFFF, 2, 1, -1},     // the result does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " x " << c.numerator << " / " << c.denominator);
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected);
    }
}

TEST(TimerService, RefusesDelaysOutsideItsRange)
{
    auto noop = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {};
    for (UINT delay : {0u, UINT(-1), TIMER_MAX_DELAY + 1})
        EXPECT_EQ(timeSetEvent(delay, 0, noop, 0, TIME_PERIODIC), 0u) << delay;
    EXPECT_EQ(timeSetEvent(10, 0, nullptr, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeKillEvent(123456), MMSYSERR_INVALPARAM);
}

struct TickLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> ticks;
    std::vector<DWORD_PTR> users;
};

void LogTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* log = reinterpret_cast<TickLog*>(user);
    std::lock_guard lock(log->mutex);
    log->ticks.push_back(Clock::now());
    log->users.push_back(user);
    log->changed.notify_all();
}

// Tick k of a periodic timer is never early: it comes at or after
// start + k x period, whatever the callbacks before it cost.
TEST(TimerService, PeriodicTicksFollowTheirDeadlines)
{
    TickLog log;
    const auto before = Clock::now();
    const UINT id = timeSetEvent(5, 0, LogTick, DWORD_PTR(&log), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    {
        std::unique_lock lock(log.mutex);
        ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(30), [&] { return log.ticks.size() >= 8; }));
    }
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    std::lock_guard lock(log.mutex);
    const std::size_t seen = log.ticks.size();
    for (std::size_t k = 0; k < seen; ++k) {
        EXPECT_GE(log.ticks[k] - before, std::chrono::milliseconds(5 * (k + 1))) << k;
        EXPECT_EQ(log.users[k], DWORD_PTR(&log));
    }
    // Killed: no more ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log.ticks.size(), seen);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(TimerService, OneShotFiresOnce)
{
    TickLog log;
    const UINT id = timeSetEvent(2, 0, LogTick, DWORD_PTR(&log), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    {
        std::unique_lock lock(log.mutex);
        ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !log.ticks.empty(); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.ticks.size(), 1u);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

struct Blocking {
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
};

void BlockInCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* b = reinterpret_cast<Blocking*>(user);
    if (b->calls++ == 0) {
        b->entered.set_value();
        b->release.wait();
        b->finished = true;
    }
}

// Killing a timer whose callback is running returns only once the callback
// has returned, so the callback's data can be freed right after the kill.
TEST(TimerService, KillWaitsForARunningCallback)
{
    Blocking b;
    std::promise<void> release;
    b.release = release.get_future().share();
    const UINT id = timeSetEvent(1, 0, BlockInCallback, DWORD_PTR(&b), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    b.entered.get_future().wait();

    std::atomic<bool> killed{false};
    bool finishedWhenKilled = false;
    std::thread killer([&] {
        timeKillEvent(id);
        finishedWhenKilled = b.finished;
        killed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(killed);
    release.set_value();
    killer.join();
    EXPECT_TRUE(finishedWhenKilled);
    const int calls = b.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(b.calls, calls);
}

// Two timers run side by side on the one service thread.
TEST(TimerService, TimersRunSideBySide)
{
    TickLog a, b;
    const UINT ida = timeSetEvent(3, 0, LogTick, DWORD_PTR(&a), TIME_PERIODIC);
    const UINT idb = timeSetEvent(4, 0, LogTick, DWORD_PTR(&b), TIME_PERIODIC);
    ASSERT_NE(ida, idb);
    for (TickLog* log : {&a, &b}) {
        std::unique_lock lock(log->mutex);
        ASSERT_TRUE(log->changed.wait_for(lock, std::chrono::seconds(30), [&] { return log->ticks.size() >= 3; }));
    }
    EXPECT_EQ(timeKillEvent(ida), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(idb), TIMERR_NOERROR);
}

}  // namespace
