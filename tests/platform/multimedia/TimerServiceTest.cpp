#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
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

// Waits until a one-shot timer of `delay` ms set now has fired. The one
// service thread fires ticks in the order of their deadlines, so a tick of
// another timer that was due before that deadline has fired by then too:
// "no tick came" is asserted after this, without judging by the clock.
void WaitForTicksDueWithin(UINT delay)
{
    TickLog marker;
    ASSERT_NE(timeSetEvent(delay, 0, LogTick, DWORD_PTR(&marker), TIME_ONESHOT), 0u);
    std::unique_lock lock(marker.mutex);
    ASSERT_TRUE(marker.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !marker.ticks.empty(); }));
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
    // Killed: no more ticks, not even those due within three periods.
    WaitForTicksDueWithin(15);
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
    // Where a second tick would have been due (4 ms), none comes.
    WaitForTicksDueWithin(10);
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

// Whether the thread `tid` (once known) is asleep within 30 s: its state in
// /proc is S (sleeping in the kernel, as a wait on a condition does).
bool UntilSleeping(const std::atomic<pid_t>& tid)
{
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < giveUp) {
        if (tid != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto paren = text.rfind(')');
            if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S')
                return true;
        }
        std::this_thread::yield();
    }
    return false;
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
    std::atomic<pid_t> killerTid{0};
    bool finishedWhenKilled = false;
    std::thread killer([&] {
        killerTid = pid_t(::syscall(SYS_gettid));
        timeKillEvent(id);
        finishedWhenKilled = b.finished;
        killed = true;
    });
    // The kill has begun once the killer sleeps (nothing else in it blocks
    // while the service thread holds no lock): it must not return yet.
    EXPECT_TRUE(UntilSleeping(killerTid));
    EXPECT_FALSE(killed);
    release.set_value();
    killer.join();
    EXPECT_TRUE(finishedWhenKilled);
    const int calls = b.calls;
    WaitForTicksDueWithin(5);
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

// At exit the service's thread is joined: a callback running when the
// program exits returns before the process ends, and the thread does not
// outlive the program. The child exits while its callback is still busy;
// the file the callback writes after that shows the exit waited for it.
TEST(TimerService, ExitWaitsForTheRunningCallbackAndEndsTheThread)
{
    // The child runs this test afresh: it finds the file's name in the
    // environment the parent set.
    constexpr const char* kMarker = "REELWRIGHT_TIMER_EXIT_MARKER";
    std::optional<QTemporaryDir> dir;
    if (!std::getenv(kMarker)) {
        dir.emplace();
        ::setenv(kMarker, QFile::encodeName(dir->path() + "/done").constData(), 1);
    }
    const std::string done = std::getenv(kMarker);
    static std::string gDone;
    static std::atomic<bool> gEntered{false};
    gDone = done;
    auto slowCallback = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
        if (gEntered.exchange(true))
            return;
        // Long enough that an exit which did not wait would end the process first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(gDone) << "returned";
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            timeSetEvent(1, 0, slowCallback, 0, TIME_PERIODIC);
            while (!gEntered)
                std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    ::unsetenv(kMarker);
    EXPECT_TRUE(QFile::exists(QFile::decodeName(done.c_str())));
}

}  // namespace
