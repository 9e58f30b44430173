/*
 * Turns 100-nanosecond file times into text and the current clock into such a value. The four
 * formatters start with Split, which rejects values of zero or less and otherwise yields calendar
 * fields and the leftover fraction, and end in Format. Local-fields values are split as if they
 * were UTC, so their stored digits come out unshifted; only UtcAsLocalText asks for a zone
 * conversion.
 */
#include "cli/file_time.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace cli {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970

bool Split(int64_t file_time, bool to_local, struct tm* fields, int64_t* fraction) {
  if (file_time <= 0) return false;
  // Division drops the fraction before the epoch shift: 116444736000000000 gives 11644473600 -
  // 11644473600 = 0, the start of 1970.
  time_t seconds = static_cast<time_t>(file_time / kUnitsPerSecond - kEpochDifference);
  *fraction = file_time % kUnitsPerSecond;
  return (to_local ? localtime_r(&seconds, fields) : gmtime_r(&seconds, fields)) != nullptr;
}

std::string Format(const struct tm& t, const char* pattern) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  return text;
}

}  // namespace

int64_t LocalNowFields() {
  time_t now = time(nullptr);
  struct tm fields;
  localtime_r(&now, &fields);
  // timegm reads the local fields as UTC, which cancels the zone and keeps the wall-clock digits.
  return (static_cast<int64_t>(timegm(&fields)) + kEpochDifference) * kUnitsPerSecond;
}

std::string LocalFieldsText(int64_t file_time) {
  struct tm t;
  int64_t fraction;
  if (!Split(file_time, false, &t, &fraction)) return "-";
  return Format(t, "%04d-%02d-%02d %02d:%02d:%02d");
}

std::string LocalFieldsIso(int64_t file_time) {
  struct tm t;
  int64_t fraction;
  if (!Split(file_time, false, &t, &fraction)) return "";
  // The offset the local time zone had at that local time.
  struct tm local = t;
  local.tm_isdst = -1;
  struct tm as_utc = t;
  const time_t instant = mktime(&local);
  // Reading the same fields as UTC and as local time differs by the offset: 10:12:31 at +01:00
  // gives 3600, printed "+01:00".
  long offset = instant == static_cast<time_t>(-1) ? 0 : static_cast<long>(timegm(&as_utc) - instant);
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                std::labs(offset) % 3600 / 60);
  return Format(t, "%04d-%02d-%02dT%02d:%02d:%02d") + zone;
}

std::string UtcAsLocalText(int64_t file_time) {
  struct tm t;
  int64_t fraction;
  if (!Split(file_time, true, &t, &fraction)) return "-";
  return Format(t, "%04d-%02d-%02d %02d:%02d");
}

std::string UtcIso(int64_t file_time) {
  struct tm t;
  int64_t fraction;
  if (!Split(file_time, false, &t, &fraction)) return "";
  char tail[16];
  std::snprintf(tail, sizeof tail, ".%07lldZ", static_cast<long long>(fraction));
  return Format(t, "%04d-%02d-%02dT%02d:%02d:%02d") + tail;
}

}  // namespace cli
