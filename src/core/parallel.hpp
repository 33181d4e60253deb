#pragma once
// Splitting CPU work over the blocking pool: the calling thread works too, so a caller that
// already runs on the pool never waits for a pool thread that is not free. Free of the
// asynchronous runtime's headers, for the compute files that split their work; the few
// callers that choose the pool use parallel_pool.hpp.
#include <chrono>
#include <cstddef>
#include <functional>

namespace tolvane::parallel {

// The cores this process may run on (its CPU affinity, as a container's or a `taskset`
// limit sets it), else the machine's: more threads than these only wait for one another.
std::size_t usable_cores();

// The usable cores, from 2 to 8: what one large answer may use at once.
std::size_t default_threads();

// Calls work(i) once for every i in [0, count), at most `threads` at a time (the caller
// included), and returns when all calls are done. The first exception thrown by a call is
// rethrown here after the others have finished.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    std::size_t threads = default_threads());

// How long a helper that has finished its calls keeps looking for the next step's batch of
// the same pool before it goes back to sleep (see OpenBatches in parallel.cpp).
// bench/parallel_bench.cpp measures what it buys and what it burns.
inline constexpr std::chrono::microseconds kHelperLinger{1500};

// Sets that wait for the helpers that start from now on (kHelperLinger unless set); for
// measuring it.
void set_helper_linger(std::chrono::microseconds linger);

}  // namespace tolvane::parallel
