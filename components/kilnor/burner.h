// The recorder side of the disc engine, over libburn: what disc a recorder
// holds, and writing an image stream to it. A pseudo-recorder's disc is its
// image file (libburn's "stdio:" drive); a real drive is grabbed for each
// call and released afterwards.
#ifndef KESTRUN_COMPONENTS_KILNOR_BURNER_H_
#define KESTRUN_COMPONENTS_KILNOR_BURNER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "components/kilnor/kilnor.h"

// libburn's stream type; C++ sees its declarations in namespace burn.
namespace burn {
struct burn_source;
}

namespace kilnor {

// ERROR_DLL_INIT_FAILED: a disc library could not be started.
constexpr int32_t kErrorDllInitFailed = 1114;

// Starts libburn and libisofs once per process, quietly (their messages go
// nowhere; the engine reports codes). 0 or kErrorDllInitFailed.
int32_t StartDiscLibraries();

// The addresses of the real drives libburn finds.
std::vector<std::string> ScanDrives(std::vector<bool>* writable);

// libburn's address of the drive at the device path `path` (links such as
// /dev/cdrom resolved), or `path` itself when libburn knows none.
std::string DriveAddressOf(const std::string& path);

// The disc in `device`. 0, or ERROR_NOT_READY when there is none.
int32_t ReadDisc(const KN_DEVICE_TYPE& device, DISC_FULL_INFO* info);

// The drive's own write speed (kB/s, 0 for its fastest).
int32_t ReadWriteSpeed(const KN_DEVICE_TYPE& device, uint32_t* speed);

struct BurnRequest {
  burn::burn_source* image = nullptr;  // the image stream; not taken over
  bool simulate = false;
  uint32_t speed = 0;
  bool finalize = true;
  bool eject = false;
  BurnStatusCallback callback = nullptr;
  void* user_data = nullptr;
};

// Writes the image to the disc and closes it (unless !finalize). 0, or
// ERROR_WRITE_FAULT (a pseudo-recorder's partial image is removed).
int32_t BurnImage(const KN_DEVICE_TYPE& device, const BurnRequest& request);

// Erases a rewritable disc (fast or full). 0 or the code.
int32_t EraseInsertedDisc(const KN_DEVICE_TYPE& device, bool fast);

// The image path of a pseudo-recorder (its address without "stdio:").
std::string PseudoImagePath(const KN_DEVICE_TYPE& device);

}  // namespace kilnor

#endif  // KESTRUN_COMPONENTS_KILNOR_BURNER_H_
