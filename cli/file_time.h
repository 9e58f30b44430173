// FILETIME values (100-nanosecond units since 1601-01-01) as text.
//
// Item times in a catalog are UTC; a set's backup time and the job log's
// times are the local date and time stored field by field, without a time
// zone, so they are shown as they are.
#ifndef KESTRUN_CLI_FILE_TIME_H_
#define KESTRUN_CLI_FILE_TIME_H_

#include <cstdint>
#include <string>

namespace cli {

// "2026-12-18 10:12:31" of a local-fields value; "-" for 0.
std::string LocalFieldsText(int64_t file_time);
// "2026-12-18T10:12:31+01:00" of a local-fields value (JSON), with the
// offset of the local time zone at that time; "" for 0.
std::string LocalFieldsIso(int64_t file_time);
// A UTC value shown in the local time zone, "2026-12-18 10:12"; "-" for 0.
std::string UtcAsLocalText(int64_t file_time);
// "2026-12-18T10:12:31.1234567Z" of a UTC value (JSON); "" for 0.
std::string UtcIso(int64_t file_time);

// The current local date and time as a local-fields value, whole seconds.
int64_t LocalNowFields();

}  // namespace cli

#endif  // KESTRUN_CLI_FILE_TIME_H_
