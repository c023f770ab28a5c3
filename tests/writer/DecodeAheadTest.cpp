// The read-ahead of stored pictures: order, the budget of pictures and
// bytes held at once, a picture larger than the budget, a failing picture;
// and the count of usable cores it sizes itself by.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DecodeAhead.h"
#include "UsableCores.h"

namespace {

// A picture `bytes` bytes large once decoded (one row of 32-bit pixels),
// as wide as it is numbered, so a test sees which one it got.
TBitmap Sized(std::size_t bytes)
{
    TBitmap bitmap;
    bitmap.SetImage(QImage(int(bytes / 4), 1, QImage::Format_RGB32));
    return bitmap;
}

// What the jobs see of the pictures held at once: a picture is held from
// its job's start until the caller lets it go. The caller counts its
// releases under the same lock, so a job never sees one too few.
struct Held {
    std::mutex mutex;
    std::vector<bool> held;
    std::size_t most = 0;
    std::size_t mostBytes = 0;  // while more than one is held
    std::set<const TPictureDecoder*> decoders;

    void Start(std::size_t i, const std::vector<std::size_t>& sizes, const TPictureDecoder& decoder)
    {
        std::lock_guard lock(mutex);
        held[i] = true;
        std::size_t count = 0, bytes = 0;
        for (std::size_t k = 0; k < held.size(); ++k)
            if (held[k]) {
                ++count;
                bytes += sizes[k];
            }
        most = std::max(most, count);
        if (count > 1)
            mostBytes = std::max(mostBytes, bytes);
        decoders.insert(&decoder);
    }
    // The caller lets picture i go, counted under the lock the jobs see.
    void Release(TDecodeAhead& ahead, std::size_t i)
    {
        std::lock_guard lock(mutex);
        ahead.Release(i);
        held[i] = false;
    }
};

struct BudgetCase {
    const char* name;
    std::vector<std::size_t> sizes;  // each picture's bytes, a multiple of 4
    bool estimated;                  // sizes known before decoding
    TDecodeBudget budget;
    std::size_t mostHeld;  // the pictures held at once, at most
};

TEST(DecodeAhead, GivesEveryPictureInOrderWithinItsBudget)
{
    const std::vector<std::size_t> twelve(12, 40);
    const BudgetCase cases[] = {
        {"bound by pictures", twelve, true, {2, 1 << 20}, 2},
        {"bound by bytes", twelve, true, {4, 100}, 2},
        {"sizes unknown: counted as the largest decoded", twelve, false, {4, 100}, 2},
        {"sizes differ", {40, 160, 40, 40, 120, 40, 40, 200, 40, 40}, true, {4, 200}, 4},
        {"each alone over the budget", {400, 400, 400, 400, 400}, true, {4, 100}, 1},
        {"a huge one among small ones", {40, 40, 4000, 40, 40, 40}, true, {3, 100}, 2},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Held seen;
        seen.held.assign(c.sizes.size(), false);
        TDecodeAhead::Estimate estimate;
        if (c.estimated)
            estimate = [&](std::size_t i) { return c.sizes[i]; };
        {
            TDecodeAhead ahead(
                c.sizes.size(),
                [&](std::size_t i, TPictureDecoder& decoder) {
                    seen.Start(i, c.sizes, decoder);
                    return Sized(c.sizes[i]);
                },
                estimate, 6, c.budget);
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                EXPECT_EQ(ahead.Take(i).Width(), int(c.sizes[i] / 4)) << i;
                seen.Release(ahead, i);
            }
        }
        EXPECT_LE(seen.most, c.mostHeld);
        EXPECT_LE(seen.mostBytes, c.budget.bytes);
        // A decoder per picture held, reused for those after it.
        EXPECT_LE(seen.decoders.size(), c.mostHeld);
    }
}

// A cross-fade holds the outgoing and the incoming picture at once: with
// `together` 2, picture i + 1 is given while picture i is still held,
// however far both are over the byte budget, and never a third.
TEST(DecodeAhead, HandsTwoPicturesAtOnceForAFade)
{
    const std::vector<std::size_t> sizes(6, 400);
    Held seen;
    seen.held.assign(sizes.size(), false);
    TDecodeBudget budget{3, 100, 2};
    {
        TDecodeAhead ahead(
            sizes.size(),
            [&](std::size_t i, TPictureDecoder& decoder) {
                seen.Start(i, sizes, decoder);
                return Sized(sizes[i]);
            },
            [&](std::size_t i) { return sizes[i]; }, 6, budget);
        EXPECT_EQ(ahead.Take(0).Width(), 100);
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
            EXPECT_EQ(ahead.Take(i + 1).Width(), 100) << i + 1;
            EXPECT_EQ(ahead.Take(i).Width(), 100) << i;  // still held
            seen.Release(ahead, i);
        }
        ahead.Release(sizes.size() - 1);
    }
    EXPECT_EQ(seen.most, 2u);
}

TEST(DecodeAhead, RaisesAPicturesErrorWhenItIsTakenAndGoesOn)
{
    TDecodeAhead ahead(4, [](std::size_t i, TPictureDecoder&) {
        if (i == 1)
            throw std::runtime_error("picture 1 is broken");
        return Sized(4 * (i + 1));
    });
    EXPECT_EQ(ahead.Take(0).Width(), 1);
    ahead.Release(0);
    try {
        ahead.Take(1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "picture 1 is broken");
    }
    ahead.Release(1);
    EXPECT_EQ(ahead.Take(2).Width(), 3);
    ahead.Release(2);
    // Picture 3 is never taken: the workers still stop.
}

// The CPUs the calling thread may run on, in order.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

// UsableCores() on a thread confined to the first `n` allowed CPUs.
unsigned CoresOnThreadLimitedTo(std::size_t n)
{
    const std::vector<int> cpus = AllowedCpus();
    unsigned result = 0;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t k = 0; k < n && k < cpus.size(); ++k)
            CPU_SET(cpus[k], &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0)
            result = UsableCores();
    });
    t.join();
    return result;
}

TEST(UsableCores, FollowsTheAffinityMask)
{
    unsetenv("REELWRIGHT_CORES");
    const std::vector<int> cpus = AllowedCpus();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(UsableCores(), unsigned(cpus.size()));
    EXPECT_EQ(CoresOnThreadLimitedTo(1), 1u);
    if (cpus.size() >= 2) {
        EXPECT_EQ(CoresOnThreadLimitedTo(2), 2u);
    }
}

TEST(UsableCores, TakesAWholeNumberFromTheEnvironmentInstead)
{
    const unsigned mask = unsigned(AllowedCpus().size());
    const struct {
        const char* value;
        unsigned cores;
    } cases[] = {
        {"16", 16}, {"1", 1}, {"4096", 4096}, {"0", mask},  {"4097", mask},
        {"-2", mask}, {"3x", mask}, {"", mask},  {" 3", mask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("REELWRIGHT_CORES=") + c.value);
        setenv("REELWRIGHT_CORES", c.value, 1);
        EXPECT_EQ(UsableCores(), c.cores);
    }
    unsetenv("REELWRIGHT_CORES");
}

}  // namespace
