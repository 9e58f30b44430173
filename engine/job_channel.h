// JobChannel: how every subsystem talks to the job it works for. A job has
// one channel for its whole life; the engine object implements it, and unit
// tests use an in-memory one (tests/support).
//
// Through the channel a subsystem
//   - reports progress and results to the host (Report), which may answer
//     non-zero to stop the job;
//   - asks the host the two questions that carry an answer area (a missing
//     piece's place, an agent's credentials);
//   - writes job log rows (WriteLog); a row that cannot be written never
//     stops a job, so callers ignore the result unless they test the log;
//   - reports an item it had to skip (ReportSkipped);
//   - reads and sets the job's stop flag and system-error flag.
//
// This header depends only on the standard library, the public protocol
// names (include/kestrun.h) and platform/win_types.h, so that every layer,
// the lowest included, can talk to its job without knowing the engine.
#ifndef KESTRUN_ENGINE_JOB_CHANNEL_H_
#define KESTRUN_ENGINE_JOB_CHANNEL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "include/kestrun.h"
#include "platform/win_types.h"

class JobChannel {
 public:
  virtual ~JobChannel() = default;

  // Backup or restore: the type of the job's log rows and the kind of its
  // own progress and skip reports.
  virtual JobKind Kind() const = 0;

  // Sends one report to the host: fills the status record (percentages above
  // 100, compared unsigned, become 100) and calls the host with no reply
  // area. 0, or the host's non-zero answer.
  virtual int32_t Report(ReportKind kind, ReportCode code, uint32_t percentage,
                         int32_t system_error, int32_t error, const char16_t* text1) = 0;

  // The percentage of the report sent last (a question repeats it).
  virtual uint32_t LastReportedPercentage() const = 0;

  // Asks where a missing piece is (kind 2). On a 0 answer `answer` holds the
  // host's text. Returns the host's answer.
  virtual int32_t AskPieceLocation(const char16_t* last_tried, std::u16string* answer) = 0;

  // Asks for an agent's credentials (kind 9); the host fills `request`.
  virtual int32_t AskCredentials(uint32_t percentage, AgentCredentialRequest* request) = 0;

  // Appends one job log row (is_sys, error_code, type, level, message). 0, or
  // the log's error.
  virtual int32_t WriteLog(int32_t is_sys, int32_t error_code, JobKind type, LogLevel level,
                           std::u16string_view message) = 0;

  // An item that could not be stored or restored: unless `path` is a link,
  // logs it as a warning, sends the skip report of `kind` with the flag and
  // the code, and counts it.
  virtual void ReportSkipped(std::u16string_view path, int32_t code, int32_t system_error,
                             JobKind kind) = 0;

  // The stop flag: set once the job must stop (a cancel during the data
  // pump, a failed write or piece change); never cleared during a job.
  bool StopRequested() const { return stop_ != 0; }
  void RequestStop() { stop_ = 1; }

  // The system-error flag: 1 when the error code last reported is a Win32
  // code. It goes into the is_sys column of many rows and into the end
  // report.
  int32_t SystemError() const { return system_error_; }
  void SetSystemError(bool on) { system_error_ = on ? 1 : 0; }

  // Both flags start at 0 with every job: the drivers clear them at its
  // start.
  void ResetFlags() {
    stop_ = 0;
    system_error_ = 0;
  }

 private:
  int32_t stop_ = 0;
  int32_t system_error_ = 0;
};

#endif  // KESTRUN_ENGINE_JOB_CHANNEL_H_
