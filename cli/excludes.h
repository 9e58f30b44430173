// The exclusions of `job create`: --exclude PATTERN, --exclude-file FILE
// and --exclude-caches, turned into the job file's `exclude` elements.
//
// Patterns follow the job file's rules (doc/job-file.md, "Exclusions"): a
// leading '/' anchors a pattern at the source it applies to. A pattern that
// names an absolute path inside one of the sources ("/home/ann/.cache" for
// the source /home/ann) is stored anchored at that source ("/.cache"), so
// both ways of writing it mean the same entry. An exclude file holds one
// pattern a line; blank lines and lines starting with '#' are skipped, and
// blanks around a pattern are trimmed.
#ifndef KESTRUN_CLI_EXCLUDES_H_
#define KESTRUN_CLI_EXCLUDES_H_

#include <string>
#include <vector>

#include "cli/job_file.h"

namespace cli {

// The cache directory tag that --exclude-caches looks for.
inline constexpr char16_t kCacheDirectoryTag[] = u"CACHEDIR.TAG";

// False with `error` for an unreadable exclude file (`usage_fault` false)
// or a pattern that names nothing (`usage_fault` true).
bool GatherExcludes(const std::vector<std::string>& patterns, const std::vector<std::string>& files,
                    bool exclude_caches, const std::vector<std::string>& sources, std::vector<JobExcludeRule>* rules,
                    std::string* error, bool* usage_fault);

// The rule as `job show` prints it.
std::string ExcludeText(const JobExcludeRule& rule);

}  // namespace cli

#endif  // KESTRUN_CLI_EXCLUDES_H_
