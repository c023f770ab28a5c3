// How many cores the process may run on, for sizing its thread pools.
#pragma once

// The CPUs in the calling thread's affinity mask, which taskset, cpusets
// and containers narrow (the count of installed CPUs does not follow
// them); at least 1, and 1 when the mask cannot be read.
//
// REELWRIGHT_CORES=N (a whole number from 1 to 4096) is taken instead of
// the mask. It exists for the benchmarks only, which use it to have the
// program plan its threads and memory for more cores than the machine
// has; the program itself never sets it.
unsigned UsableCores();
