/*
 * Decides whether a backup may start writing to its destination. CheckDestination passes kinds
 * that are not folders, then compares the mount point now above the folder with the one recorded
 * in the job, and last looks for the folder itself. The mount test comes first so that an absent
 * disk is reported as such and not as a missing folder.
 */
#include "cli/destination_check.h"

#include <filesystem>
#include <optional>

#include "base/mount_table.h"
#include "base/text.h"
#include "cli/files.h"

namespace cli {

std::string MountPointOf(const std::string& path) {
  std::error_code ignored;
  std::string resolved = std::filesystem::weakly_canonical(path, ignored).string();
  // weakly_canonical gives an empty path on error; the path is then matched as it was given.
  if (resolved.empty()) resolved = path;
  std::optional<MountEntry> mount = MountOfPath(ReadMountInfo("/proc/self/mountinfo"), resolved);
  return mount ? mount->mount_point : std::string("/");
}

bool IsFolderDestination(const JobSpec& job) {
  std::u16string kind_given = job.media_type;
  for (char16_t& c : kind_given) c = AsciiLower(c);
  for (const char16_t* kind : {u"", u"hard_disk", u"network_disk", u"external_disk", u"usb_flash_disk", u"pen_drive",
                               u"network_neighbor"}) {
    // A job with no media type matches the empty entry and counts as a folder.
    if (kind_given == kind) return true;
  }
  return false;
}

bool CheckDestination(const JobSpec& job, const std::string& destination, std::string* error, std::string* code) {
  if (!IsFolderDestination(job)) return true;
  // A job without a recorded mount point skips this test.
  if (!job.destination_mount.empty() && MountPointOf(destination) != job.destination_mount) {
    *error = "destination " + destination + " is not on the file system mounted at " + job.destination_mount +
             " when the job was made; is the disk mounted?";
    *code = "destination_not_mounted";
    return false;
  }
  if (!IsDirectory(destination) && !job.create_destination) {
    *error = Exists(destination) ? "destination " + destination + " is not a folder"
                                 : "destination " + destination + " does not exist; is the disk mounted?";
    *code = "destination_missing";
    return false;
  }
  return true;
}

}  // namespace cli
