#include "job/job_file_io.h"

#include "base/file_io.h"
#include "platform/linux_file_calls.h"
#include "platform/win_error.h"

DWORD ReadWholeFile(const std::string& path, size_t limit, std::string* bytes) {
  // EACCES (not a regular file) and EFBIG (over the limit) map to
  // ERROR_ACCESS_DENIED and ERROR_FILE_TOO_LARGE.
  return Win32ErrorFromErrno(ReadRegularFileBytes(path, limit, bytes));
}

DWORD ReplaceWholeFile(const std::string& path, std::string_view bytes) {
  FileReplacement replacement(path, std::nullopt);
  if (DWORD fault = FileCallFault("CreateFileW", replacement.temporary_path())) return fault;
  if (int error = replacement.Write(bytes)) return Win32ErrorFromErrno(error);
  if (DWORD fault = FileCallFault("MoveFileExW", path)) return fault;
  return Win32ErrorFromErrno(replacement.Commit());
}
