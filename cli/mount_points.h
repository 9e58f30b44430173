// Which mounted file system a Linux path lies on.
#ifndef KESTRUN_CLI_MOUNT_POINTS_H_
#define KESTRUN_CLI_MOUNT_POINTS_H_

#include <string>
#include <string_view>

namespace cli {

// The deepest mount point of /proc/self/mountinfo that is `absolute` or one
// of its parent folders (compared lexically); "/" when none is known.
std::string MountPointOf(std::string_view absolute);

}  // namespace cli

#endif  // KESTRUN_CLI_MOUNT_POINTS_H_
