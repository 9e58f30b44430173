// What a result code means, in words a person can act on.
//
// A job's result is a library code, a Win32 error code (the job's
// system-error flag is then set), a SQLite result code from a catalog, or the
// host's own answer that cancelled it. The catalog queries return SQLite
// result codes.
#ifndef KESTRUN_CLI_RESULT_TEXT_H_
#define KESTRUN_CLI_RESULT_TEXT_H_

#include <cstdint>
#include <string>

namespace cli {

// The answer the host gives a progress report when the user presses Ctrl-C.
constexpr int32_t kCancelAnswer = 1223;  // ERROR_CANCELLED

// Meaning of a job result; `system_error` is the end report's flag.
std::string JobResultText(int32_t result, bool system_error);

// Meaning of a Win32 error code ("" when unknown).
std::string Win32Text(int32_t code);

// Meaning of a SQLite result code, as SQLite words it.
std::string SqliteText(int32_t code);

// "code N (meaning)" or "code N".
std::string DescribeCode(int32_t code, const std::string& meaning);

}  // namespace cli

#endif  // KESTRUN_CLI_RESULT_TEXT_H_
