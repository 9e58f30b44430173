/*
 * Turns a command's catalog argument into a path to open; only a number that names no existing
 * path goes through the job file.
 */
#include "cli/catalog_argument.h"

#include "base/text.h"
#include "cli/files.h"
#include "cli/job_file.h"

namespace cli {

bool ResolveCatalogArgument(const CommandContext& context, const std::string& given, std::string* path,
                            std::string* error) {
  *path = given;
  // The upper bound is the largest 32-bit int, so the cast below keeps the value.
  std::optional<long long> id = ParseNumber(given, 1, 2147483647);
  if (!id || Exists(given)) return true;
  std::string job_path = context.home.JobFile(static_cast<int>(*id));
  if (!Exists(job_path)) {
    *error = "no job " + given + " in " + context.home.folder() + ", and no file or folder named " + given;
    return false;
  }
  JobSpec job;
  if (!ReadJobFile(job_path, &job, error)) return false;
  *path = Utf16ToUtf8(context.drives.ToLinuxPath(job.destination));
  return true;
}

}  // namespace cli
