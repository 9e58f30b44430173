#include "components/kilnor/kilnor.h"

#include "platform/win_error.h"

namespace kilnor {

namespace {

int32_t NotAvailable() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace

int32_t Init(uint32_t, const char16_t*) { return NotAvailable(); }

int32_t GetDeviceCount() { return 0; }

const KN_DEVICE_TYPE* GetDevice(int32_t) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return nullptr;
}

bool IsWritableDevice(const KN_DEVICE_TYPE*) { return false; }

char16_t GetDriveLetter(const KN_DEVICE_TYPE*) { return 0; }

int32_t RefreshDiscInfo(const KN_DEVICE_TYPE*) { return NotAvailable(); }

int32_t GetWriteSpeed(const KN_DEVICE_TYPE*, uint32_t* speed, uint32_t*) {
  if (speed != nullptr) *speed = 0;
  return NotAvailable();
}

int32_t CreateBurning(const KN_DEVICE_TYPE*, const char16_t*, bool, uint32_t, bool, bool, int32_t,
                      const char16_t*, ZEPH_BOOTABLE_CD_TYPE, const char16_t*, BurnStatusCallback,
                      void*) {
  return NotAvailable();
}

int32_t GetDiscInfo(const KN_DEVICE_TYPE*, DISC_FULL_INFO* info) {
  if (info != nullptr) *info = DISC_FULL_INFO{};
  return NotAvailable();
}

int32_t CloseBurning(BYTE, bool, bool, bool) { return NotAvailable(); }

int32_t Deinit() { return NotAvailable(); }

}  // namespace kilnor
