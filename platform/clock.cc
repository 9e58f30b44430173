/*
 * Reads the system's wall clock for the layer's time calls.
 */
#include "platform/clock.h"

struct timespec ClockNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}
