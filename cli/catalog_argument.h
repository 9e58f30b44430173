// The CATALOG argument of the catalog commands: a catalog file, a
// destination folder, a container piece, or a job id, which names the
// destination folder of that job of the home. A number that is also the
// name of an existing file or folder is taken as that path.
#ifndef KESTRUN_CLI_CATALOG_ARGUMENT_H_
#define KESTRUN_CLI_CATALOG_ARGUMENT_H_

#include <string>

#include "cli/command_context.h"

namespace cli {

// The path to open for `given`; false with `error` for a job id of no job.
bool ResolveCatalogArgument(const CommandContext& context, const std::string& given, std::string* path,
                            std::string* error);

}  // namespace cli

#endif  // KESTRUN_CLI_CATALOG_ARGUMENT_H_
