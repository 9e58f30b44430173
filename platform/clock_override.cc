// The testing variant's clock: the real one until a test sets a moment; the
// set moment stands still until it is set again or cleared.
#include <atomic>

#include "platform/clock.h"
#include "platform/times.h"

namespace {

std::atomic<bool> g_clock_set{false};
std::atomic<int64_t> g_clock_seconds{0};

}  // namespace

struct timespec ClockNow() {
  struct timespec ts;
  if (g_clock_set.load()) {
    ts.tv_sec = static_cast<time_t>(g_clock_seconds.load());
    ts.tv_nsec = 0;
    return ts;
  }
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

void SetClockForTesting(int64_t seconds_since_1970) {
  g_clock_seconds.store(seconds_since_1970);
  g_clock_set.store(true);
}

void ClearClockForTesting() { g_clock_set.store(false); }
