// Reading disc images back with tools that are not Kestrun's: the files of an
// ISO 9660 image as xorriso lists them (Rock Ridge names), its volume id as
// isoinfo reports it, and the disc "inserted" at a folder: loop-mounted
// read-only as root when the kernel reads ISO 9660, else extracted there by
// xorriso.
#ifndef KESTRUN_TESTS_SUPPORT_ISO_IMAGE_H_
#define KESTRUN_TESTS_SUPPORT_ISO_IMAGE_H_

#include <cstdint>
#include <map>
#include <string>

namespace kestrun_test {

// Path inside the image ("/dir/name") -> size, for every file; empty when
// the image cannot be read.
std::map<std::string, uint64_t> IsoFiles(const std::string& image);

// The primary volume descriptor's volume id; empty when it cannot be read.
std::string IsoVolumeId(const std::string& image);

// Whether the tools these helpers run are installed.
bool IsoToolsPresent();

// Whether this process can loop-mount an ISO 9660 image: root, and a kernel
// with the iso9660 file system.
bool CanMountIso();

// The files of `image` at the empty folder `folder` for the life of the
// object: mounted read-only when CanMountIso and the mount succeeds, else
// extracted (and emptied again afterwards).
class InsertedDisc {
 public:
  InsertedDisc(const std::string& image, const std::string& folder);
  ~InsertedDisc();
  InsertedDisc(const InsertedDisc&) = delete;
  InsertedDisc& operator=(const InsertedDisc&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string folder_;
  bool ok_ = false;
  bool mounted_ = false;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_ISO_IMAGE_H_
