// What the benchmarks share: a monotonic clock with seconds since a start,
// a host callback that answers nothing, and (for the end-to-end benches) a
// compressed backup of a corpus as a job of a host folder.
#ifndef KESTRUN_BENCH_BENCH_SUPPORT_H_
#define KESTRUN_BENCH_BENCH_SUPPORT_H_

#include <chrono>
#include <cstdint>

#include "include/kestrun.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A host that is never asked anything worth answering.
inline int32_t QuietHost(StatusRecord*, void*, void*) { return 0; }

}  // namespace bench

#endif  // KESTRUN_BENCH_BENCH_SUPPORT_H_
