#include "DecodeAhead.h"

#include <algorithm>

#include "UsableCores.h"

namespace {

// The budget's picture count by the cores: the caller holds one while it
// draws it and each further core decodes one, 2 to 3 in all. Measured on
// 40 camera photos (4000x3000, 46 MiB each decoded) into a 720p movie,
// with 2 on 2 cores and 3 on 15 the writer stays within 1.5x ffmpeg's
// peak memory; a fourth picture on 15 cores would save 16% of the time
// for 50 MB more, 1.8x ffmpeg's (bench/README.md).
TDecodeAhead::Budget Complete(TDecodeAhead::Budget budget, std::size_t cores)
{
    if (budget.pictures == 0)
        budget.pictures = std::clamp<std::size_t>(cores, 2, 3);
    budget.together = std::max<std::size_t>(budget.together, 1);
    budget.pictures = std::max(budget.pictures, budget.together);
    return budget;
}

std::size_t BytesOf(const TBitmap& bitmap)
{
    return std::size_t(std::max<qsizetype>(0, bitmap.Image().sizeInBytes()));
}

}  // namespace

TDecodeAhead::TDecodeAhead(std::size_t count, Job job, Estimate estimate, std::size_t threads, Budget budget)
    : count_(count), job_(std::move(job)), estimate_(std::move(estimate)), budget_(Complete(budget, UsableCores()))
{
    if (threads == 0)
        threads = UsableCores();
    threads = std::min({threads, budget_.pictures, count_});
    places_.resize(budget_.pictures);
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
        heldBytes_ -= place.bytes;
        place.bytes = 0;
        if (place.decoder)
            idle_.push_back(std::move(place.decoder));
        released_ = i + 1;
    }
    changed_.notify_all();
}

std::size_t TDecodeAhead::Charge(std::size_t picture) const
{
    const std::size_t expected = estimate_ ? estimate_(picture) : 0;
    return expected ? expected : largest_;
}

bool TDecodeAhead::MayStartNext() const
{
    const std::size_t held = next_ - released_;
    if (held < budget_.together)
        return true;
    if (held >= places_.size())
        return false;
    const std::size_t charge = Charge(next_);
    return charge != 0 && heldBytes_ + charge <= budget_.bytes;
}

void TDecodeAhead::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || next_ >= count_ || MayStartNext(); });
        if (stop_ || next_ >= count_)
            return;
        const std::size_t i = next_++;
        Place& place = places_[i % places_.size()];
        place.bytes = Charge(i);
        heldBytes_ += place.bytes;
        if (!idle_.empty()) {
            place.decoder = std::move(idle_.back());
            idle_.pop_back();
        } else {
            place.decoder = std::make_unique<TPictureDecoder>();
        }
        TPictureDecoder& decoder = *place.decoder;
        lock.unlock();
        TBitmap bitmap;
        std::exception_ptr error;
        try {
            bitmap = job_(i, decoder);
        } catch (...) {
            error = std::current_exception();
        }
        const std::size_t bytes = BytesOf(bitmap);
        lock.lock();
        // Counted at its real size from now on: a smaller picture than
        // estimated lets the next one start.
        heldBytes_ = heldBytes_ - place.bytes + bytes;
        place.bytes = bytes;
        largest_ = std::max(largest_, bytes);
        place.bitmap = std::move(bitmap);
        place.error = error;
        place.ready = i + 1;
        changed_.notify_all();
    }
}
