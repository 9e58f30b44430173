// Shared fixtures of the job module's tests: the shared temporary folder, an
// account key folder for sealing passwords, whole-file helpers, text
// encoders and a recorder of log rows.
#ifndef KESTRUN_JOB_JOB_TEST_SUPPORT_H_
#define KESTRUN_JOB_JOB_TEST_SUPPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/job_log_sink.h"
#include "tests/support/temp_folder.h"

using kestrun_test::TempFolder;

// Points XDG_CONFIG_HOME at a folder of its own while it lives, so sealing
// uses a key of this test's "account".
class ScopedKeyAccount {
 public:
  explicit ScopedKeyAccount(const TempFolder& folder, const std::string& name = "account");
  ~ScopedKeyAccount();

 private:
  std::optional<std::string> saved_;
};

// Points KESTRUN_HOST_FOLDER at a folder while it lives.
class ScopedHostFolder {
 public:
  explicit ScopedHostFolder(const std::string& linux_folder);
  ~ScopedHostFolder();

 private:
  std::optional<std::string> saved_;
};

void WriteBytes(const std::string& linux_path, const std::string& bytes);
std::string ReadBytes(const std::string& linux_path);

// UTF-8 text re-encoded as UTF-16 with a byte-order mark.
std::string Utf16LeWithBom(const std::string& utf8);
std::string Utf16BeWithBom(const std::string& utf8);

struct LoggedRow {
  int32_t is_sys;
  int32_t error_code;
  int32_t type;
  int32_t level;
  std::u16string message;
  bool operator==(const LoggedRow&) const = default;
};

struct LogRecorder {
  std::vector<LoggedRow> rows;
  JobLogSink Sink();
};

// The Base64 text of `password` sealed for the current key account.
std::u16string SealedText(const std::u16string& password);

#endif  // KESTRUN_JOB_JOB_TEST_SUPPORT_H_
