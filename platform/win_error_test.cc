/*
 * Checks the errno translation table, the per-thread last error and the HRESULT conversion, the
 * last two by exact values after a store or a call.
 */
#include "platform/win_error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Runs through pairs of errno and expected code, among them several errno values that share one
// code. The made-up value 12345 covers the default branch.
TEST(WinErrorTest, ErrnoTranslatesToTheWin32CodeOfTheSameMeaning) {
  const std::pair<int, DWORD> cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_WRITE_PROTECT},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EBADF, ERROR_INVALID_HANDLE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EBUSY, ERROR_BUSY},
      {EIO, ERROR_IO_DEVICE},
      {ENXIO, ERROR_NOT_READY},
      {ENOMEDIUM, ERROR_NOT_READY},
      {ESPIPE, ERROR_SEEK},
      {ENOTSUP, ERROR_NOT_SUPPORTED},
      {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
      {ETIMEDOUT, ERROR_BAD_NETPATH},
      {EHOSTUNREACH, ERROR_BAD_NETPATH},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {EOVERFLOW, ERROR_FILE_TOO_LARGE},
      {ECONNRESET, ERROR_NETNAME_DELETED},
      {12345, ERROR_INVALID_FUNCTION},
  };
  for (const auto& [errno_value, win32] : cases) {
    // The errno value is printed on failure, since the loop would otherwise not show which pair
    // broke.
    EXPECT_EQ(Win32ErrorFromErrno(errno_value), win32) << errno_value;
  }
  // errno is set directly before the call that reads it, so no other library call can change it in
  // between.
  errno = ENOSPC;
  EXPECT_EQ(SetLastErrorFromErrno(), ERROR_DISK_FULL);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST(WinErrorTest, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1, which differs from ERROR_SUCCESS, so the check below passes only if the thread
  // really stored its own fresh value.
  DWORD seen_in_other = 1;
  std::thread other([&] {
    seen_in_other = GetLastError();
    SetLastError(ERROR_NOT_READY);
  });
  // The join must come before the checks: it ends the other thread's write to seen_in_other and
  // its SetLastError.
  other.join();
  EXPECT_EQ(seen_in_other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(HResultFromWin32(ERROR_ACCESS_DENIED), static_cast<HRESULT>(0x80070005u));
  EXPECT_EQ(HResultFromWin32(0), 0);
}

}  // namespace
