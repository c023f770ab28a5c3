// The writer's second thread: it runs one write job at a time, so that the
// frame loop renders and converts the next frame while the library writes
// this one.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WriteThread {
public:
    WriteThread() : thread_([this] { Loop(); }) {}
    WriteThread(const WriteThread&) = delete;
    WriteThread& operator=(const WriteThread&) = delete;
    // Runs the job posted last, if it has not run yet, then stops the thread.
    ~WriteThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Waits for the job before (see Wait) and starts this one; false, and
    // the job is not run, once any job has failed.
    bool Post(std::function<bool()> job)
    {
        if (!Wait())
            return false;
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        changed_.notify_all();
        return true;
    }
    // Waits until the posted job has run; false if any job failed.
    bool Wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
        return ok_;
    }

private:
    // On the write thread.
    void Loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || job_; });
            if (!job_)
                return;
            lock.unlock();
            const bool ok = job_();
            lock.lock();
            ok_ = ok_ && ok;
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<bool()> job_;
    bool ok_ = true;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the members above exist
};
