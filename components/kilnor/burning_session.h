// The burning session: the disc being prepared. Files are written into a
// staging folder of the session's own and added, when closed, to an ISO 9660
// image (libisofs) with Rock Ridge and Joliet names under their name
// relative to the disc root; Burn writes the image to the recorder (burner.h).
//
// Names use '\' between folders; folders are made as needed. A name with an
// empty, "." or ".." component is refused (ERROR_INVALID_NAME). Files on the
// disc are read-only (0444) and folders 0555. The session refuses a write
// that would take it past the room the disc had when it was opened
// (ERROR_DISK_FULL), so a full disc is found while writing, not at the burn.
#ifndef KESTRUN_COMPONENTS_KILNOR_BURNING_SESSION_H_
#define KESTRUN_COMPONENTS_KILNOR_BURNING_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "components/kilnor/kilnor.h"

struct Iso_Image;  // libisofs's IsoImage

namespace kilnor {

// Blocks an image needs besides its files' data: the system area, the volume
// descriptors, path tables and directories of both name trees.
constexpr uint64_t kImageReserveBlocks = 256;
// Directory records of one file in both name trees, with Rock Ridge fields.
constexpr uint64_t kFileReserveBlocks = 1;

struct BurnOptions {
  bool simulate = false;
  uint32_t speed = 0;
  bool finalize = true;
  BurnStatusCallback callback = nullptr;
  void* user_data = nullptr;
};

class BurningSession {
 public:
  ~BurningSession();
  BurningSession(const BurningSession&) = delete;
  BurningSession& operator=(const BurningSession&) = delete;

  // A session for `device` with `free_blocks` of room on its disc, staged
  // in a new folder inside the Linux folder `staging_parent`. 0 or the code.
  static int32_t Open(const KN_DEVICE_TYPE& device, const std::u16string& label,
                      const std::string& staging_parent, uint64_t free_blocks,
                      const BurnOptions& options, std::unique_ptr<BurningSession>* session);

  const KN_DEVICE_TYPE& device() const { return device_; }

  // The disc file calls: one file open at a time.
  int32_t CreateFile(const char16_t* name, bool overwrite);
  int32_t Write(const void* data, DWORD length, DWORD* written);
  int32_t CloseFile(const char16_t* final_name);

  // Blocks still free on the disc after everything the session holds.
  uint64_t FreeBlocks() const;

  // Closes a file still open, writes the image to the disc. 0 or the code.
  int32_t Burn(bool finalize, bool eject);

 private:
  BurningSession() = default;
  uint64_t HeldBlocks() const;
  int32_t AddToImage(const std::u16string& name, const std::string& staged_path, bool overwrite);

  KN_DEVICE_TYPE device_{};
  BurnOptions options_;
  uint64_t disc_free_blocks_ = 0;
  std::string staging_folder_;
  Iso_Image* image_ = nullptr;
  uint64_t staged_count_ = 0;
  uint64_t closed_blocks_ = 0;  // data and directory records of closed files

  int open_fd_ = -1;
  std::u16string open_name_;
  std::string open_path_;
  bool open_overwrite_ = true;
  uint64_t open_bytes_ = 0;
};

// The open session, or null; kilnor.cc owns it.
BurningSession* CurrentSession();

}  // namespace kilnor

#endif  // KESTRUN_COMPONENTS_KILNOR_BURNING_SESSION_H_
