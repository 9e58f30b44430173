// What every command starts from: its parsed options, the home, the drive
// map of the home, and the output choices (--json, --raw). Also the exit
// statuses and the one-line error report.
#ifndef KESTRUN_CLI_COMMAND_CONTEXT_H_
#define KESTRUN_CLI_COMMAND_CONTEXT_H_

#include <string>
#include <vector>

#include "base/drive_map.h"
#include "cli/arguments.h"
#include "cli/home.h"

namespace cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,      // the job, query or check failed
  kExitUsage = 2,       // unknown command or option, bad argument
  kExitSkipped = 3,     // the job succeeded but left items out
  kExitCancelled = 130  // stopped with Ctrl-C
};

struct CommandContext {
  std::string command;  // "backup", "job create", ...
  Arguments args;
  Home home;
  DriveMap drives;
  bool json = false;
  bool raw = false;
  bool quiet = false;  // --quiet: errors only

  // The path as people see it: Linux form, or drive-letter form with --raw.
  std::string Shown(std::u16string_view drive_path) const;
  std::u16string ShownUtf16(std::u16string_view drive_path) const;
};

// Parses `args` with the command's options plus --home, --json, --raw,
// --quiet and --help, resolves the home and loads its drive map. Returns -1 to go on,
// else the exit status (the help was printed, or a usage error reported).
int PrepareCommand(const std::string& command, const std::vector<std::string>& args,
                   std::vector<OptionInfo> specs, const std::string& global_home, CommandContext* context);

// "kestrun <command>: <message>" on standard error; returns `status`.
// Under --json (UseJsonErrors) it also writes, unless the command already
// gave its JSON answer, one object on standard output:
// {"error": CODE, "message": MESSAGE, "status": STATUS}. `code` is a stable
// name of the failure (doc/cli-json.md); empty gives the status's name
// ("usage", "failed", "skipped", "cancelled").
int Fail(const CommandContext& context, int status, const std::string& message, const std::string& code = "");
int Fail(const std::string& command, int status, const std::string& message, const std::string& code = "");

// Turns the JSON error object of Fail on for the rest of the run.
void UseJsonErrors(bool on);

// The help text of a command ("" for the general help).
const char* CommandHelp(const std::string& command);

// Number of positional arguments must be exactly `count`.
bool ExpectPositional(CommandContext* context, size_t count, const char* what, int* status);

}  // namespace cli

#endif  // KESTRUN_CLI_COMMAND_CONTEXT_H_
