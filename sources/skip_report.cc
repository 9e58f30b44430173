/*
 * Logs, reports to the host and counts an entry that could not be stored, unless it is a link.
 */
#include "sources/skip_report.h"

#include <string>

#include "engine/job_engine.h"
#include "platform/attributes.h"

void ReportSkipped(CJobEngine& engine, std::u16string_view path, int32_t code,
                   int32_t system_error, int32_t job_kind) {
  std::u16string text(path);
  DWORD attributes = GetFileAttributesW(text.c_str());
  // Unreadable attributes, as for a vanished file, still lead to a report.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return;
  }
  engine.WriteLog(system_error, code, 0, 2, text);
  engine.Report(job_kind, 2, 0, system_error, code, text.c_str(), nullptr);
  engine.m_dwSkippedCount += 1;
}
