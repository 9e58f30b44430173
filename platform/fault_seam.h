// The fault seam as the layer's own calls consult it. Inside the layer only;
// tests set the seam's rules through fault_injection.h.
//
// The seam exists only in the testing variant of the platform library
// (compiled with KESTRUN_TEST_HOOKS). In the shipped library every check
// below is inline and reports "no fault", so the calls carry no trace of it.
#ifndef KESTRUN_PLATFORM_FAULT_SEAM_H_
#define KESTRUN_PLATFORM_FAULT_SEAM_H_

#include <string_view>

#include "platform/win_error.h"
#include "platform/win_types.h"

namespace fault_injection {

// Free-space figures a test chose for a folder (fault_injection::SetFreeSpace).
struct SpaceFigures {
  ULONGLONG free_bytes;
  ULONGLONG total_bytes;
};

#ifdef KESTRUN_TEST_HOOKS
// The error `call` on `linux_path` is to fail with, or 0 to go on. Cheap
// while no rule is set.
DWORD CheckFault(std::string_view call, std::string_view linux_path);
// True with the figures chosen for the folder at `linux_path`.
bool ReportedSpace(std::string_view linux_path, SpaceFigures* figures);
#else
[[gnu::always_inline]] inline DWORD CheckFault(std::string_view, std::string_view) { return 0; }
[[gnu::always_inline]] inline bool ReportedSpace(std::string_view, SpaceFigures*) { return false; }
#endif

}  // namespace fault_injection

// True when the seam lets `call` go on for `linux_path`; else sets the last
// error and returns false.
[[gnu::always_inline]] inline bool PassesFaultSeam(std::string_view call, std::string_view linux_path) {
  DWORD fault = fault_injection::CheckFault(call, linux_path);
  if (fault == 0) return true;
  SetLastError(fault);
  return false;
}

#endif  // KESTRUN_PLATFORM_FAULT_SEAM_H_
