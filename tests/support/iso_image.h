// Reading disc images back with tools that are not Kestrun's: the files of an
// ISO 9660 image as xorriso lists them (Rock Ridge names), its volume id as
// isoinfo reports it, and loop-mounting it read-only (root only).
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

// Mounts `image` read-only at `folder` for the life of the object.
class ReadOnlyIsoMount {
 public:
  ReadOnlyIsoMount(const std::string& image, const std::string& folder);
  ~ReadOnlyIsoMount();
  ReadOnlyIsoMount(const ReadOnlyIsoMount&) = delete;
  ReadOnlyIsoMount& operator=(const ReadOnlyIsoMount&) = delete;
  bool ok() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_ISO_IMAGE_H_
