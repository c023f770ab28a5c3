// Decoding the stored pictures of a movie or of the image list ahead of
// their use, on worker threads.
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

// Runs a decoding job for pictures 0, 1, 2, ... on worker threads, at most
// `depth` pictures ahead of the one the caller has last let go. Each place
// in that ring keeps its decoder, so a picture is decoded into the memory
// of the one that had its place before. The caller takes the pictures in
// order and gives each back before taking the next.
class TDecodeAhead {
public:
    using Job = std::function<TBitmap(std::size_t picture, TPictureDecoder& decoder)>;

    // By default a worker for each core and a place for each worker and
    // one more, so that one picture is in use while the next are decoded.
    TDecodeAhead(std::size_t count, Job job, std::size_t threads = 0, std::size_t depth = 0);
    TDecodeAhead(const TDecodeAhead&) = delete;
    TDecodeAhead& operator=(const TDecodeAhead&) = delete;
    // Stops the workers once their current job ends.
    ~TDecodeAhead();

    // Picture i: waits for its job, raises what the job raised.
    const TBitmap& Take(std::size_t i);
    // Lets picture i go; its place takes a picture further on.
    void Release(std::size_t i);

private:
    struct Place {
        TPictureDecoder* decoder;
        TBitmap bitmap;
        std::exception_ptr error;
        std::size_t ready = 0;  // 1 + the picture it holds, 0 for none
    };
    void Work();

    const std::size_t count_;
    const Job job_;
    std::vector<std::unique_ptr<TPictureDecoder>> decoders_;
    std::vector<Place> places_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;      // the next picture a worker takes on
    std::size_t released_ = 0;  // pictures the caller is done with
    bool stop_ = false;
    std::vector<std::thread> workers_;  // last: they start once the members above exist
};
