// The timer service: one thread, started with the first timer, that sleeps
// to the earliest absolute deadline of the live timers and runs callbacks
// there. Deadlines are computed from each timer's start, so the cost of a
// callback and the lateness of a wake-up never accumulate.
#include "MMSystem.h"
#include "TickSchedule.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A due time given in nanoseconds since the steady clock's epoch.
Clock::time_point SteadyAt(std::int64_t nanos)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos)));
}

// How far a periodic timer may fall behind before its missed ticks are
// dropped instead of fired one after the other.
constexpr int kMaxTicksBehind = 100;

struct Timer {
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    // The period, scale / rate seconds: whole milliseconds are uDelay / 1000.
    std::uint32_t scale = 1;
    std::uint32_t rate = 1000;
    Clock::time_point start;
    std::int64_t tick = 1;  // the next tick is due at ticks::DueNanos(tick) from start
    bool periodic = false;
    // A timer whose owner names each due time: `due` is the next one, or
    // none (Clock::time_point::max()) until the owner names it.
    bool scheduled = false;
    Clock::time_point due = Clock::time_point::max();

    Clock::time_point DueAt(std::int64_t k) const
    {
        return start + std::chrono::nanoseconds(ticks::DueNanos(k, scale, rate));
    }
    Clock::time_point Due() const { return scheduled ? due : DueAt(tick); }
};

class TimerService {
public:
    static TimerService& Instance()
    {
        // Never destroyed: callbacks may still be cancelled while static
        // objects are being torn down at exit. Its thread is stopped and
        // joined at exit (Shutdown), so that no thread outlives the program.
        static TimerService* service = new TimerService;
        return *service;
    }

    // Adds a timer; 0 once the program is exiting (no thread runs it then).
    UINT Add(const Timer& timer)
    {
        std::unique_lock lock(mutex_);
        if (stopping_)
            return 0;
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
            std::atexit([] { Instance().Shutdown(); });
        }
        do {
            ++nextId_;
        } while (nextId_ == 0 || timers_.count(nextId_));
        timers_[nextId_] = timer;
        changed_.notify_all();
        return nextId_;
    }

    bool SetDue(UINT id, Clock::time_point due)
    {
        std::unique_lock lock(mutex_);
        const auto it = timers_.find(id);
        if (it == timers_.end() || !it->second.scheduled)
            return false;
        it->second.due = due;
        changed_.notify_all();
        return true;
    }

    bool Remove(UINT id)
    {
        std::unique_lock lock(mutex_);
        if (!timers_.erase(id))
            return false;
        changed_.notify_all();
        // A callback of this timer may be running right now: wait for it,
        // unless it is the callback itself that cancels its timer.
        if (std::this_thread::get_id() != thread_.get_id())
            idle_.wait(lock, [&] { return running_ != id; });
        return true;
    }

    // At exit: the thread ends once the callback it may be running has
    // returned; timers still set never fire again. A program that exits
    // from a callback leaves the thread to end with the process.
    void Shutdown()
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        if (!thread_.joinable())
            return;
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();
            return;
        }
        lock.unlock();
        thread_.join();
    }

private:
    void Run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (timers_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto next = timers_.begin();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.Due() < next->second.Due())
                    next = it;
            const Clock::time_point due = next->second.Due();
            if (due == Clock::time_point::max()) {
                changed_.wait(lock);  // no timer has a tick due
                continue;
            }
            if (Clock::now() < due) {
                changed_.wait_until(lock, due);
                continue;  // the timers may have changed meanwhile
            }
            const UINT id = next->first;
            Timer& timer = next->second;
            const Timer fired = timer;
            if (timer.scheduled) {
                timer.due = Clock::time_point::max();  // until the owner names the next
            } else if (timer.periodic) {
                ++timer.tick;
                // A tick that is already due fires at once, so a service
                // that fell behind catches up and the count of ticks keeps
                // pace with the clock. Only after a long stall (the machine
                // suspended, say) are the missed ticks dropped, staying on
                // the grid of start + k x period.
                const Clock::time_point now = Clock::now();
                if (timer.DueAt(timer.tick + kMaxTicksBehind) <= now)
                    timer.tick = ticks::NextTickAfter(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now - timer.start).count(),
                        timer.scale, timer.rate);
            } else {
                timers_.erase(next);
            }
            running_ = id;
            lock.unlock();
            fired.callback(id, 0, fired.user, 0, 0);
            lock.lock();
            running_ = 0;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable idle_;
    std::map<UINT, Timer> timers_;
    UINT nextId_ = 0;
    UINT running_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

MMRESULT timeSetEvent(UINT uDelay, UINT /*uResolution*/, LPTIMECALLBACK lpTimeProc,
                      DWORD_PTR dwUser, UINT fuEvent)
{
    if (uDelay < TIMER_MIN_DELAY || uDelay > TIMER_MAX_DELAY || !lpTimeProc)
        return 0;
    Timer timer;
    timer.callback = lpTimeProc;
    timer.user = dwUser;
    timer.scale = uDelay;
    timer.rate = 1000;
    timer.start = Clock::now();
    timer.periodic = (fuEvent & TIME_PERIODIC) != 0;
    return TimerService::Instance().Add(timer);
}

MMRESULT timeSetPeriodicEvent(DWORD dwScale, DWORD dwRate, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser)
{
    if (!lpTimeProc || dwRate == 0 || dwScale == 0)
        return 0;
    // The same limits as timeSetEvent, on the period rounded to whole ms.
    const std::uint64_t ms = (std::uint64_t(dwScale) * 1000 + dwRate / 2) / dwRate;
    if (ms < TIMER_MIN_DELAY || ms > TIMER_MAX_DELAY)
        return 0;
    Timer timer;
    timer.callback = lpTimeProc;
    timer.user = dwUser;
    timer.scale = dwScale;
    timer.rate = dwRate;
    timer.start = Clock::now();
    timer.periodic = true;
    return TimerService::Instance().Add(timer);
}

MMRESULT timeSetScheduledEvent(std::int64_t firstDue, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser)
{
    if (!lpTimeProc)
        return 0;
    Timer timer;
    timer.callback = lpTimeProc;
    timer.user = dwUser;
    timer.start = Clock::now();
    timer.scheduled = true;
    timer.due = SteadyAt(firstDue);
    return TimerService::Instance().Add(timer);
}

MMRESULT timeSetNextDue(UINT uTimerID, std::int64_t due)
{
    if (uTimerID == 0 || !TimerService::Instance().SetDue(uTimerID, SteadyAt(due)))
        return MMSYSERR_INVALPARAM;
    return TIMERR_NOERROR;
}

std::int64_t timeSteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

MMRESULT timeKillEvent(UINT uTimerID)
{
    if (uTimerID == 0 || !TimerService::Instance().Remove(uTimerID))
        return MMSYSERR_INVALPARAM;
    return TIMERR_NOERROR;
}

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    std::int64_t product = std::int64_t(number) * numerator;
    std::int64_t d = denominator;
    if (d < 0) {
        d = -d;
        product = -product;
    }
    // Halves away from zero.
    const std::int64_t half = d / 2;
    const std::int64_t q = product >= 0 ? (product + half) / d : -((-product + half) / d);
    if (q > INT32_MAX || q < INT32_MIN)
        return -1;
    return int(q);
}
