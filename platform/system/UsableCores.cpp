#include "UsableCores.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

constexpr unsigned long kMaxOverride = 4096;

struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The override, or 0 when it is not set or not a number in range.
unsigned Override()
{
    const char* text = std::getenv("REELWRIGHT_CORES");
    if (!text || *text < '0' || *text > '9')
        return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1 || n > kMaxOverride)
        return 0;
    return unsigned(n);
}

}  // namespace

unsigned UsableCores()
{
    if (const unsigned n = Override())
        return n;
    // The kernel refuses (EINVAL) a set smaller than its own CPU mask: a
    // machine may have more CPUs than cpu_set_t's fixed 1024, so the set
    // grows until it fits.
    for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
        if (!set)
            return 1;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (sched_getaffinity(0, size, set.get()) == 0) {
            const int n = CPU_COUNT_S(size, set.get());
            return n > 0 ? unsigned(n) : 1;
        }
        if (errno != EINVAL)
            return 1;
    }
    return 1;
}
