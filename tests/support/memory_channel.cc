/*
 * Stands in for a job channel by appending what it is told to public vectors that a test can
 * inspect. Reports and questions draw their return values from one shared queue, `answers`, in
 * call order, while log rows take none. The last percentage is remembered for later questions that
 * carry none.
 */
#include "tests/support/memory_channel.h"

namespace kestrun_test {

int32_t MemoryChannel::NextAnswer() {
  if (answers.empty()) return 0;
  const int32_t answer = answers.front();
  answers.pop_front();
  return answer;
}

int32_t MemoryChannel::Report(ReportKind kind, ReportCode code, uint32_t percentage,
                              int32_t system_error, int32_t error, const char16_t* text1) {
  // Values above 100 are capped, so 130 is recorded as 100.
  last_percentage_ = percentage > 100 ? 100 : percentage;
  reports.push_back({kind, code, last_percentage_, system_error, error,
                     text1 != nullptr ? std::u16string(text1) : std::u16string()});
  return NextAnswer();
}

int32_t MemoryChannel::AskPieceLocation(const char16_t* last_tried, std::u16string* answer) {
  reports.push_back({kReportKindPieceLocation, kReportCodeQuestion, last_percentage_, 0, 0,
                     last_tried != nullptr ? std::u16string(last_tried) : std::u16string()});
  const int32_t result = NextAnswer();
  // With any other result the caller's string is left untouched.
  if (result == 0 && answer != nullptr) *answer = piece_answer;
  return result;
}

int32_t MemoryChannel::AskCredentials(uint32_t percentage, AgentCredentialRequest*) {
  last_percentage_ = percentage > 100 ? 100 : percentage;
  reports.push_back(
      {kReportKindCredentials, kReportCodeQuestion, last_percentage_, 0, 0, std::u16string()});
  return NextAnswer();
}

int32_t MemoryChannel::WriteLog(int32_t is_sys, int32_t error_code, JobKind type, LogLevel level,
                                std::u16string_view message) {
  rows.push_back({is_sys, error_code, type, level, std::u16string(message)});
  return 0;
}

void MemoryChannel::ReportSkipped(std::u16string_view path, int32_t code, int32_t system_error,
                                  JobKind kind) {
  WriteLog(system_error, code, kJobKindBackup, kLogLevelWarning, path);
  // Report expects a NUL-terminated string, which a string view does not promise, so the path is
  // copied.
  const std::u16string text(path);
  // This takes an answer off the queue and drops it, so a test that queues answers must count one
  // for each skipped item.
  Report(static_cast<ReportKind>(kind), kReportCodeSkipped, 0, system_error, code, text.c_str());
  skipped += 1;
}

}  // namespace kestrun_test
