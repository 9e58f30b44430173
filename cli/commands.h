// The commands of the kestrun host. Each takes the arguments after its name
// and the global --home value, and returns the exit status.
#ifndef KESTRUN_CLI_COMMANDS_H_
#define KESTRUN_CLI_COMMANDS_H_

#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

int JobCreateCommand(const Args& args, const std::string& home);
int JobShowCommand(const Args& args, const std::string& home);
int JobListCommand(const Args& args, const std::string& home);
int BackupCommand(const Args& args, const std::string& home);
int SetsCommand(const Args& args, const std::string& home);
int LsCommand(const Args& args, const std::string& home);
int RestoreCommand(const Args& args, const std::string& home);
int IdentifyCommand(const Args& args, const std::string& home);
int LogCommand(const Args& args, const std::string& home);
int DevicesCommand(const Args& args, const std::string& home);
int CheckCommand(const Args& args, const std::string& home);
int RebuildCatalogCommand(const Args& args, const std::string& home);
int MountCommand(const Args& args, const std::string& home);
int CloudCommand(const Args& args, const std::string& home);
int FindCommand(const Args& args, const std::string& home);
int DiffCommand(const Args& args, const std::string& home);

}  // namespace cli

#endif  // KESTRUN_CLI_COMMANDS_H_
