// Shared fixtures of the engine tests: a temporary host folder that the
// library uses through KESTRUN_HOST_FOLDER, a recording status callback and
// the job log's rows (tests/support/job_log.h).
#ifndef KESTRUN_ENGINE_ENGINE_TEST_SUPPORT_H_
#define KESTRUN_ENGINE_ENGINE_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "include/kestrun.h"
#include "tests/support/job_log.h"
#include "tests/support/temp_folder.h"

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction, set as the library's host folder meanwhile.
class TempHostFolder {
 public:
  TempHostFolder();
  ~TempHostFolder();
  const std::string& path() const { return folder_.path(); }
  std::string LogPath() const { return path() + "/logs/I_ORVANE_LOG.XL"; }

 private:
  kestrun_test::TempFolder folder_{"kestrun-host"};
};

using kestrun_test::LogRow;
using kestrun_test::ReadLogRows;

// A copy of one report as the host saw it.
struct SeenReport {
  int32_t kind;
  int32_t code;
  uint32_t percentage;
  int32_t system_error;
  int32_t error;
  uint64_t job_id;
  std::u16string title;
  bool has_text1;
  std::u16string text1;
  bool has_reply;
};

// Records every call; answers with `answers[i]` for the i-th call (0 past the end).
struct RecordingHost {
  std::vector<SeenReport> reports;
  std::vector<int32_t> answers;
  static int32_t Callback(StatusRecord* record, void* user_data, void* reply);
};

#endif  // KESTRUN_ENGINE_ENGINE_TEST_SUPPORT_H_
