/*
 * Asks the fault seam which error, if any, applies here.
 */
#include "platform/linux_file_calls.h"

#include "platform/fault_seam.h"

DWORD FileCallFault(std::string_view call, std::string_view linux_path) {
  return fault_injection::CheckFault(call, linux_path);
}
