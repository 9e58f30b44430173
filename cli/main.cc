// kestrun: the command-line host of libKestrun.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/edition_choice.h"

namespace {

using cli::Args;

// `--edition N` (2 or 3): run with that edition's library.
int ChooseEdition(const std::string& value, char** argv) {
  if (value != "2" && value != "3") {
    return cli::Fail("", cli::kExitUsage, "--edition takes 2 or 3, not \"" + value + "\"");
  }
  std::string error;
  // After a success Dispatch goes on with the remaining arguments; any other exit code ends it
  // there.
  if (!cli::RunWithEdition(value == "2" ? 2 : 3, argv, &error)) {
    return cli::Fail("", cli::kExitFailed, error);
  }
  return cli::kExitOk;
}

// Reads the options before the command, then hands the arguments after the command's name to its
// function together with `home`. `at` is the index of the next unread argument. An empty `home`
// means that no --home was given.
int Dispatch(const Args& args, char** argv) {
  std::string home;
  size_t at = 0;
  // Options before the command: --home DIR, --edition N, --help, --version.
  while (at < args.size() && args[at].compare(0, 2, "--") == 0) {
    const std::string& arg = args[at];
    if (arg == "--help") {
      std::fputs(cli::CommandHelp(""), stdout);
      return cli::kExitOk;
    }
    if (arg == "--version") {
      std::puts("kestrun 1.0");
      return cli::kExitOk;
    }
    if (arg == "--edition" || arg.compare(0, 10, "--edition=") == 0) {
      // "--edition" itself has 9 characters, so a longer argument that got here is the
      // "--edition=" form, whose value starts at index 10. The joined form uses up one argument
      // and the separate form two.
      const bool joined = arg.size() > 9;
      // Checked before args[at + 1] is read, which would otherwise lie past the end.
      if (!joined && at + 1 >= args.size()) return cli::Fail("", cli::kExitUsage, "--edition takes 2 or 3");
      const int chosen = ChooseEdition(joined ? arg.substr(10) : args[at + 1], argv);
      if (chosen != cli::kExitOk) return chosen;
      at += joined ? 1 : 2;
      continue;
    }
    // Without a following argument this branch is not taken, so args[at + 1] exists here.
    if (arg == "--home" && at + 1 < args.size()) {
      home = args[at + 1];
      at += 2;
    } else if (arg.compare(0, 7, "--home=") == 0) {
      home = arg.substr(7);
      ++at;
    } else {
      return cli::Fail("", cli::kExitUsage, "unknown option " + arg + " (see: kestrun --help)");
    }
  }
  if (at >= args.size()) {
    // Nothing was asked for, so the help goes to standard error with the usage code; --help prints
    // the same text to standard output and succeeds.
    std::fputs(cli::CommandHelp(""), stderr);
    return cli::kExitUsage;
  }
  std::string command = args[at++];
  if (command == "help") {
    std::string topic;
    // Joins the words with single blanks, so `help job create` looks up "job create".
    for (size_t i = at; i < args.size(); ++i) topic += (topic.empty() ? "" : " ") + args[i];
    // A topic counts as unknown when its help is the very one given for the empty topic. A new
    // command therefore needs a help entry of its own, or `help` will reject its name.
    if (!topic.empty() && cli::CommandHelp(topic) == cli::CommandHelp("")) {
      return cli::Fail("help", cli::kExitUsage, "no command \"" + topic + "\"", "unknown_command");
    }
    std::fputs(cli::CommandHelp(topic), stdout);
    return cli::kExitOk;
  }
  if (command == "job") {
    if (at >= args.size()) return cli::Fail("job", cli::kExitUsage, "give create, show or list");
    std::string sub = args[at++];
    // `at` is at most args.size() here, so a command without arguments gets an empty list.
    Args rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    if (sub == "create") return cli::JobCreateCommand(rest, home);
    if (sub == "show") return cli::JobShowCommand(rest, home);
    if (sub == "list") return cli::JobListCommand(rest, home);
    // Taken here because the word after `job` is read as a subcommand and would otherwise be
    // reported as unknown.
    if (sub == "--help" || sub == "-h") {
      std::fputs(cli::CommandHelp(""), stdout);
      return cli::kExitOk;
    }
    return cli::Fail("job", cli::kExitUsage, "unknown job command \"" + sub + "\" (create, show or list)");
  }
  Args rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  if (command == "backup") return cli::BackupCommand(rest, home);
  if (command == "sets") return cli::SetsCommand(rest, home);
  if (command == "ls") return cli::LsCommand(rest, home);
  if (command == "restore") return cli::RestoreCommand(rest, home);
  if (command == "identify") return cli::IdentifyCommand(rest, home);
  if (command == "log") return cli::LogCommand(rest, home);
  if (command == "devices") return cli::DevicesCommand(rest, home);
  if (command == "check") return cli::CheckCommand(rest, home);
  if (command == "rebuild-catalog") return cli::RebuildCatalogCommand(rest, home);
  if (command == "mount") return cli::MountCommand(rest, home);
  if (command == "cloud") return cli::CloudCommand(rest, home);
  if (command == "find") return cli::FindCommand(rest, home);
  if (command == "diff") return cli::DiffCommand(rest, home);
  // The last argument is a fixed word beside the readable message; the help branch gives the same
  // one for an unknown topic.
  return cli::Fail("", cli::kExitUsage, "unknown command \"" + command + "\" (see: kestrun --help)",
                   "unknown_command");
}

}  // namespace

int main(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  // Done before Dispatch, so that errors in the options before the command are told as JSON too.
  // The search stops at "--", after which a "--json" is an ordinary argument.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--json") cli::UseJsonErrors(true);
  }
  // Exceptions from the commands end here, so they become a message and the failure exit code
  // instead of terminating the process.
  try {
    return Dispatch(args, argv);
  } catch (const std::exception& failure) {
    cli::Fail("", cli::kExitFailed, failure.what(), "internal");
  } catch (...) {
    cli::Fail("", cli::kExitFailed, "an unexpected failure", "internal");
  }
  return cli::kExitFailed;
}
