#include "platform/linux_file_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/fault_seam.h"
#include "platform/win_error.h"

DWORD CreateUniqueFile(std::string* path_template, int* fd) {
  if (DWORD fault = fault_injection::CheckFault("CreateFileW", *path_template)) return fault;
  *fd = mkostemp(path_template->data(), O_CLOEXEC);
  return *fd < 0 ? Win32ErrorFromErrno(errno) : ERROR_SUCCESS;
}

DWORD RenameOver(const std::string& from, const std::string& to, const std::string& seam_path) {
  if (DWORD fault = fault_injection::CheckFault("MoveFileExW", seam_path)) return fault;
  return rename(from.c_str(), to.c_str()) != 0 ? Win32ErrorFromErrno(errno) : ERROR_SUCCESS;
}
