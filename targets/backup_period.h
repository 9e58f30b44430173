// Edition 2's choice between an incremental set and a period set, from the
// job's schedule kind (job/attribute_values.h, kScheduleKindTable) and the
// backup time of the job's first set. Times are local dates and times
// converted field by field into FILETIME counts, as a set's backup_time is.
//
// A period set (backup mode 2, set state 2) starts a new period: it stores
// everything changed since the last full or period set, and the incremental
// sets of the period before it are retired (catalog_lifecycle.h,
// PruneRetiredSets). A period is one day for an hourly schedule, one month
// from the first set's day and hour for a daily or weekly one, and for every
// other kind the hour the run starts in.
#ifndef KESTRUN_TARGETS_BACKUP_PERIOD_H_
#define KESTRUN_TARGETS_BACKUP_PERIOD_H_

#include <cstdint>
#include <functional>

#include "platform/win_types.h"

constexpr int64_t kTicksPerCalendarDay = 864'000'000'000;

// Days of a month of the Gregorian calendar: February has 29 in a year
// divisible by 4, except a century year not divisible by 400.
int DaysInCalendarMonth(int year, int month);

// One calendar month later: December rolls over to January of the next year;
// day, hour, minute and second are kept, the day cut to the length of the
// resulting month (Jan 31 + 1 month = Feb 28, or 29 in a leap year).
SYSTEMTIME AddOneMonth(const SYSTEMTIME& time);

// The most recent monthly anniversary of `reference` at or before `now`: the
// reference's day (cut to the month's length) and hour, minute 0, in now's
// month, or in the month before when that would be later than now.
SYSTEMTIME MonthlyAnniversary(const SYSTEMTIME& now, const SYSTEMTIME& reference);

// Field-by-field conversions between a local date and time and its count;
// the milliseconds are kept. A date outside the calendar gives 0.
int64_t TicksOfLocalTime(const SYSTEMTIME& time);
SYSTEMTIME LocalTimeOfTicks(int64_t ticks);

// `start` with minutes, seconds and milliseconds set to 0.
SYSTEMTIME StartOfHour(const SYSTEMTIME& start);

// The backup mode of a run after the first: 1 (incremental) or 2 (a new
// period). `now` is the job's start, cut to its hour; `reference` the first
// set's backup time. `has_set_since(period start)` answers 1 when a set
// carries a backup time at or after it, 0 when none does and -1 when that
// cannot be looked up (which counts as none).
int32_t DecideBackupMode(int32_t schedule_kind, int64_t now, int64_t reference,
                         const std::function<int32_t(int64_t period_start)>& has_set_since);

#endif  // KESTRUN_TARGETS_BACKUP_PERIOD_H_
