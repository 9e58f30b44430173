// Kilnor, the disc engine: recorder discovery, burning sessions and disc
// information. The declarations are exactly the calls the backup engine
// makes; what it passes and relies on is fixed by targets/component_calls.h.
//
// This build has no disc engine behind the calls yet: every call fails with
// ERROR_CALL_NOT_IMPLEMENTED (120), no recorder is reported, and no burning
// session can be opened. Nothing ever reports a success it did not have.
#ifndef KESTRUN_COMPONENTS_KILNOR_KILNOR_H_
#define KESTRUN_COMPONENTS_KILNOR_KILNOR_H_

#include <cstdint>

#include "platform/win_types.h"

namespace kilnor {

// One recorder as the engine knows it. Callers treat it as opaque and keep
// copies of it; only the disc engine reads its fields.
struct KN_DEVICE_TYPE {
  char16_t drive_letter = 0;
  uint32_t capabilities = 0;
  char address[256] = {};
};

// The inserted disc. Callers use only the free-block count (2048-byte blocks).
struct DISC_FULL_INFO {
  uint64_t free_blocks = 0;
};

enum ZEPH_BOOTABLE_CD_TYPE : int32_t {
  ZEPH_BOOTABLE_NONE = 0,
};

// Burning progress callback; the backup engine's does nothing and returns 0.
typedef int32_t (*BurnStatusCallback)(int32_t status, int32_t progress, void* user_data);

int32_t Init(uint32_t interface_version, const char16_t* library_path);
int32_t GetDeviceCount();
// The recorder at `index`, or null when there is none.
const KN_DEVICE_TYPE* GetDevice(int32_t index);
bool IsWritableDevice(const KN_DEVICE_TYPE* device);
char16_t GetDriveLetter(const KN_DEVICE_TYPE* device);
int32_t RefreshDiscInfo(const KN_DEVICE_TYPE* device);
int32_t GetWriteSpeed(const KN_DEVICE_TYPE* device, uint32_t* speed, uint32_t* supported_speeds);
int32_t CreateBurning(const KN_DEVICE_TYPE* device, const char16_t* label, bool simulate,
                      uint32_t speed, bool close_session, bool finalize_disc,
                      int32_t buffer_megabytes, const char16_t* staging_folder,
                      ZEPH_BOOTABLE_CD_TYPE bootable_type, const char16_t* boot_image,
                      BurnStatusCallback callback, void* user_data);
int32_t GetDiscInfo(const KN_DEVICE_TYPE* device, DISC_FULL_INFO* info);
int32_t CloseBurning(BYTE close_flag, bool cancel, bool finalize, bool eject);
int32_t Deinit();

}  // namespace kilnor

#endif  // KESTRUN_COMPONENTS_KILNOR_KILNOR_H_
