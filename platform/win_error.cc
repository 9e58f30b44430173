/*
 * Keeps one Win32 error code per thread and translates errno values into such codes. Code that has
 * just seen a system call fail uses SetLastErrorFromErrno, which translates, stores and returns
 * the code in one step.
 */
#include "platform/win_error.h"

#include <cerrno>

namespace {
// Each thread starts with its own copy at ERROR_SUCCESS. A successful call does not reset it, so
// it means something only after a failure.
thread_local DWORD g_last_error = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return g_last_error; }

void SetLastError(DWORD error) { g_last_error = error; }

DWORD Win32ErrorFromErrno(int errno_value) {
  switch (errno_value) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    // Gives 183, not ERROR_FILE_EXISTS (80), so callers that test for an existing file after a
    // translated errno must compare with 183.
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG:
    case EOVERFLOW: return ERROR_FILE_TOO_LARGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case EIO: return ERROR_IO_DEVICE;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ESPIPE: return ERROR_SEEK;
    case EPIPE: return ERROR_BROKEN_PIPE;
    // EWOULDBLOCK has the same value on Linux, as EOPNOTSUPP has that of ENOTSUP below; a case for
    // either would be a duplicate label and not compile.
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    case ENODATA: return ERROR_NOT_FOUND;
    case ECANCELED: return ERROR_CANCELLED;
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case ETIMEDOUT: return ERROR_BAD_NETPATH;
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN: return ERROR_NETNAME_DELETED;
    // An errno without a case still gives a nonzero code, so a failure is not mistaken for
    // success.
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD SetLastErrorFromErrno() {
  DWORD error = Win32ErrorFromErrno(errno);
  SetLastError(error);
  return error;
}
