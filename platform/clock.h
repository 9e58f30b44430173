// The system clock the time calls read (times.h). Inside the layer only.
//
// The shipped library always reads the real clock (clock.cc). The testing
// variant of the platform library (clock_override.cc) lets a test set the
// clock to a moment of its own (SetClockForTesting in times.h), so that a
// test can run jobs on days and hours it chooses.
#ifndef KESTRUN_PLATFORM_CLOCK_H_
#define KESTRUN_PLATFORM_CLOCK_H_

#include <ctime>

// The current time, as CLOCK_REALTIME gives it.
struct timespec ClockNow();

#endif  // KESTRUN_PLATFORM_CLOCK_H_
