// Reporting an entry of the selection that could not be stored. The walk goes
// on after every such report; links (reparse points) are not errors and are
// never reported.
#ifndef KESTRUN_SOURCES_SKIP_REPORT_H_
#define KESTRUN_SOURCES_SKIP_REPORT_H_

#include <cstdint>
#include <string_view>

class CJobEngine;

// Unless `path` is a reparse point: logs the path as a warning (level 2, type
// 0) with `code` and `system_error`, sends the skip report (kind `job_kind`,
// code 2, percentage 0, the flag and the code, the path as text; the answer is
// not looked at) and counts one more skipped entry.
void ReportSkipped(CJobEngine& engine, std::u16string_view path, int32_t code,
                   int32_t system_error, int32_t job_kind);

#endif  // KESTRUN_SOURCES_SKIP_REPORT_H_
