/*
 * Forwards disc file calls to the burning session that is current at the time of each call and
 * keeps no state of its own. Without a session, a call fails before its other arguments are looked
 * at.
 */
#include "components/brennor/brennor.h"

#include "components/kilnor/burning_session.h"
#include "platform/win_error.h"

namespace kilnor {
namespace {

int32_t Fail(DWORD code) {
  SetLastError(code);
  return static_cast<int32_t>(code);
}

}  // namespace

int32_t CreateFileW(const char16_t* name, uint64_t, DWORD, bool overwrite) {
  BurningSession* session = CurrentSession();
  if (session == nullptr) return Fail(ERROR_NOT_READY);
  return session->CreateFile(name, overwrite);
}

int32_t WriteFile(const void* data, DWORD length, DWORD* written, void*) {
  // Cleared before the checks, so a refused call reports zero bytes.
  if (written != nullptr) *written = 0;
  BurningSession* session = CurrentSession();
  if (session == nullptr) return Fail(ERROR_NOT_READY);
  // Null data is accepted with length 0; 65536 bytes pass and 65537 do not.
  if (length > kMaxDiscWriteBytes || (data == nullptr && length > 0))
    return Fail(ERROR_INVALID_PARAMETER);
  return session->Write(data, length, written);
}

int32_t CloseFile(const char16_t* final_name) {
  BurningSession* session = CurrentSession();
  if (session == nullptr) return Fail(ERROR_NOT_READY);
  return session->CloseFile(final_name);
}

}  // namespace kilnor
