#include "components/brennor/brennor.h"

#include "platform/win_error.h"

namespace kilnor {

namespace {

int32_t NotAvailable() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace

int32_t CreateFileW(const char16_t*, uint64_t, DWORD, bool) { return NotAvailable(); }

int32_t WriteFile(const void*, DWORD, DWORD* written, void*) {
  if (written != nullptr) *written = 0;
  return NotAvailable();
}

int32_t CloseFile(const char16_t*) { return NotAvailable(); }

}  // namespace kilnor
