// MemoryChannel: a job channel that keeps everything in memory, for unit
// tests of one subsystem without an engine object or a job log file. It
// records every report (with its texts copied) and every log row, answers
// each report with the next answer queued (0 once the queue is empty), and
// counts skipped items the way the engine does.
#ifndef KESTRUN_TESTS_SUPPORT_MEMORY_CHANNEL_H_
#define KESTRUN_TESTS_SUPPORT_MEMORY_CHANNEL_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/job_channel.h"

namespace kestrun_test {

class MemoryChannel : public JobChannel {
 public:
  struct SentReport {
    ReportKind kind;
    ReportCode code;
    uint32_t percentage;
    int32_t system_error;
    int32_t error;
    std::u16string text1;
  };
  struct Row {
    int32_t is_sys;
    int32_t error_code;
    JobKind type;
    LogLevel level;
    std::u16string message;
  };

  explicit MemoryChannel(JobKind kind = kJobKindBackup) : kind_(kind) {}

  JobKind Kind() const override { return kind_; }
  int32_t Report(ReportKind kind, ReportCode code, uint32_t percentage, int32_t system_error,
                 int32_t error, const char16_t* text1) override;
  uint32_t LastReportedPercentage() const override { return last_percentage_; }
  // Questions answer with the next queued answer; a 0 answer to a piece
  // question gives `piece_answer`.
  int32_t AskPieceLocation(const char16_t* last_tried, std::u16string* answer) override;
  int32_t AskCredentials(uint32_t percentage, AgentCredentialRequest* request) override;
  int32_t WriteLog(int32_t is_sys, int32_t error_code, JobKind type, LogLevel level,
                   std::u16string_view message) override;
  void ReportSkipped(std::u16string_view path, int32_t code, int32_t system_error,
                     JobKind kind) override;

  std::vector<SentReport> reports;
  std::vector<Row> rows;
  std::deque<int32_t> answers;  // the host's answers, in order
  std::u16string piece_answer;
  uint32_t skipped = 0;

 private:
  int32_t NextAnswer();

  JobKind kind_;
  uint32_t last_percentage_ = 0;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_MEMORY_CHANNEL_H_
