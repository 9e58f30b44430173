// The checks a local destination passes before a backup writes into it, so
// that a disk that is not mounted never has its backups land on the file
// system below its mount point (filling it, and scattering the chain).
//
// A job made with --create-dest may have its destination folder made by the
// backup; any other job's destination must exist. A job whose destination
// lay on a mounted file system other than the root one when it was made
// records that mount point, and the destination must still lie on a file
// system mounted there.
#ifndef KESTRUN_CLI_DESTINATION_CHECK_H_
#define KESTRUN_CLI_DESTINATION_CHECK_H_

#include <string>

#include "cli/job_file.h"

namespace cli {

// The deepest mount point that is `path` (symbolic links resolved as far
// as it exists) or one of its parent folders; "/" when none is known.
std::string MountPointOf(const std::string& path);

// Whether a job's destination kind is a local or network folder.
bool IsFolderDestination(const JobSpec& job);

// False with the message for the user, and the failure's code
// ("destination_not_mounted", "destination_missing"), when a backup of `job`
// must not start: `destination` is the Linux path of its destination folder.
bool CheckDestination(const JobSpec& job, const std::string& destination, std::string* error, std::string* code);

}  // namespace cli

#endif  // KESTRUN_CLI_DESTINATION_CHECK_H_
