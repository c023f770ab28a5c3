/*
 * Pictures pass from worker threads to the caller through a ring of places, picture i using place
 * i modulo the ring's size. Work claims the next index, runs the job unlocked and publishes a
 * bitmap or an error; Take waits for that result, and Release empties the place and moves the
 * window on. One mutex guards the counters and results, and one condition variable signals each
 * change.
 */
#include "DecodeAhead.h"

#include <algorithm>

TDecodeAhead::TDecodeAhead(std::size_t count, Job job, std::size_t threads, std::size_t depth)
    : count_(count), job_(std::move(job))
{
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    if (depth == 0)
        depth = threads + 1;
    threads = std::min(threads, count_);
    for (std::size_t k = 0; k < depth; ++k) {
        decoders_.push_back(std::make_unique<TPictureDecoder>());
        places_.push_back(Place{decoders_.back().get(), TBitmap(), nullptr, 0});
    }
    for (std::size_t k = 0; k < threads; ++k)
        workers_.emplace_back([this] { Work(); });
}

TDecodeAhead::~TDecodeAhead()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

const TBitmap& TDecodeAhead::Take(std::size_t i)
{
    Place& place = places_[i % places_.size()];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return place.ready == i + 1; });
    if (place.error)
        std::rethrow_exception(place.error);
    return place.bitmap;
}

void TDecodeAhead::Release(std::size_t i)
{
    Place& place = places_[i % places_.size()];
    {
        std::lock_guard lock(mutex_);
        place.bitmap = TBitmap();
        place.error = nullptr;
        released_ = i + 1;
    }
    changed_.notify_all();
}

void TDecodeAhead::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // With 3 places and released_ at 1, pictures 1 to 3 may start; picture 3 reuses place 0,
        // which Release(0) has emptied.
        changed_.wait(lock, [this] { return stop_ || next_ >= count_ || next_ < released_ + places_.size(); });
        if (stop_ || next_ >= count_)
            return;
        const std::size_t i = next_++;
        Place& place = places_[i % places_.size()];
        lock.unlock();
        TBitmap bitmap;
        // An exception leaving a thread function would end the program, so it is kept for Take to
        // rethrow.
        std::exception_ptr error;
        try {
            bitmap = job_(i, *place.decoder);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        place.bitmap = std::move(bitmap);
        place.error = error;
        place.ready = i + 1;
        changed_.notify_all();
    }
}
