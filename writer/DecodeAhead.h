// Decoding the stored pictures of a movie or of the image list ahead of
// their use, on worker threads, within a memory budget.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "StoredPicture.h"

// How much TDecodeAhead may hold at once.
struct TDecodeBudget {
    std::size_t pictures = 0;                    // held at once; 0: 2 or 3 by the usable cores
    std::size_t bytes = std::size_t(256) << 20;  // of held pictures
    // Pictures the caller holds at once (2 for a cross-fade's outgoing and
    // incoming one): that many are always allowed, however large.
    std::size_t together = 1;
};

// Runs a decoding job for pictures 0, 1, 2, ... on worker threads, ahead of
// the caller, which takes the pictures in order and gives each back before
// taking the next. A picture is held from the start of its decoding until
// it is given back; the pictures held at once stay within a budget, so the
// memory does not grow with the number of cores. A worker waits before it
// starts a picture that would take the held pictures over the budget; the
// budget's `together` pictures (one, or the two of a cross-fade) are always
// allowed, however large. The caller may take picture i + 1 before it gives
// back picture i when `together` is 2.
//
// Each held picture has a decoder of its own. A decoder that is given back
// keeps its memory for the next picture (a decoded picture of the same
// size reuses it), so there are never more decoders than pictures held at
// once.
class TDecodeAhead {
public:
    using Job = std::function<TBitmap(std::size_t picture, TPictureDecoder& decoder)>;
    // The bytes picture i will take once decoded, at most (from its file's
    // header), or 0 when unknown: it is counted at that size while it is
    // decoded. A picture of unknown size is counted at the size of the
    // largest one decoded so far, and waits for the others to be decoded
    // when none is.
    using Estimate = std::function<std::size_t(std::size_t picture)>;

    using Budget = TDecodeBudget;

    // threads 0: one for each usable core (UsableCores.h), and no more than
    // the budget's pictures.
    TDecodeAhead(std::size_t count, Job job, Estimate estimate = {}, std::size_t threads = 0,
                 Budget budget = Budget());
    TDecodeAhead(const TDecodeAhead&) = delete;
    TDecodeAhead& operator=(const TDecodeAhead&) = delete;
    // Stops the workers once their current job ends.
    ~TDecodeAhead();

    // Picture i: waits for its job, raises what the job raised.
    const TBitmap& Take(std::size_t i);
    // Lets picture i go, with its share of the budget.
    void Release(std::size_t i);

private:
    struct Place {
        std::unique_ptr<TPictureDecoder> decoder;
        TBitmap bitmap;
        std::exception_ptr error;
        std::size_t bytes = 0;  // what it counts in the budget
        std::size_t ready = 0;  // 1 + the picture it holds, 0 for none
    };
    bool MayStartNext() const;
    std::size_t Charge(std::size_t picture) const;
    void Work();

    const std::size_t count_;
    const Job job_;
    const Estimate estimate_;
    const Budget budget_;
    std::vector<std::unique_ptr<TPictureDecoder>> idle_;  // decoders of no held picture
    std::vector<Place> places_;  // picture i in place i % budget_.pictures
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;       // the next picture a worker takes on
    std::size_t released_ = 0;   // pictures the caller is done with
    std::size_t heldBytes_ = 0;  // of pictures released_ .. next_ - 1
    std::size_t largest_ = 0;    // bytes of the largest picture decoded
    bool stop_ = false;
    std::vector<std::thread> workers_;  // last: they start once the members above exist
};
