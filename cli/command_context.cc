/*
 * Does what commands share around their own work: reading options, finding the home, loading its
 * drive map and reporting failures in one form. PrepareCommand fills the context in a fixed order,
 * since the home depends on the parsed options and the drive map on the home. Failures go through
 * Fail, which returns the status it was given, so a caller can report and return in one statement.
 * Whether Fail also writes JSON hangs on one flag for the whole process.
 */
#include "cli/command_context.h"

#include <cstdio>

#include "base/text.h"
#include "cli/json.h"

namespace cli {

std::string CommandContext::Shown(std::u16string_view drive_path) const {
  return Utf16ToUtf8(ShownUtf16(drive_path));
}

std::u16string CommandContext::ShownUtf16(std::u16string_view drive_path) const {
  return raw ? std::u16string(drive_path) : drives.ToLinuxPath(drive_path);
}

namespace {

// Kept outside CommandContext because Fail can also be called with just a command name.
bool json_errors = false;

const char* StatusName(int status) {
  switch (status) {
    case kExitUsage: return "usage";
    case kExitSkipped: return "skipped";
    case kExitCancelled: return "cancelled";
    default: return "failed";
  }
}

// "--dest needs a value" told with the value the help names for it:
// "--dest needs a value: --dest PATH".
std::string WithValueName(const std::string& command, const std::string& error) {
  const std::string suffix = " needs a value";
  // The "<=" also turns away a message that is nothing but the suffix, which would leave no option
  // name to look up.
  if (error.size() <= suffix.size() || error.compare(error.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return error;
  }
  // The added space keeps "--dest" from matching a longer option that begins with it.
  const std::string option = error.substr(0, error.size() - suffix.size()) + " ";
  const std::string help = CommandHelp(command);
  for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
    size_t start = at + option.size();
    size_t end = help.find_first_of(" \n]|", start);
    std::string value = help.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A capital first letter marks a value name: "--dest PATH]" in the help gives "PATH". A
    // mention followed by ordinary lower-case text is passed over and the search goes on.
    if (!value.empty() && value[0] >= 'A' && value[0] <= 'Z') return error + ": " + option + value;
  }
  return error;
}

}  // namespace

void UseJsonErrors(bool on) { json_errors = on; }

int Fail(const std::string& command, int status, const std::string& message, const std::string& code) {
  // Standard output gets at most one JSON answer, while the line on standard error is written
  // either way.
  if (json_errors && !JsonAnswerWritten()) {
    PrintJson(Json::Object()
                  .Set("error", code.empty() ? std::string(StatusName(status)) : code)
                  .Set("message", message)
                  .Set("command", command)
                  .Set("status", status));
  }
  std::string where = command.empty() ? "kestrun" : "kestrun " + command;
  if (status == kExitUsage && !command.empty()) {
    std::fprintf(stderr, "%s: %s (see: %s --help)\n", where.c_str(), message.c_str(), where.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
  }
  return status;
}

int Fail(const CommandContext& context, int status, const std::string& message, const std::string& code) {
  return Fail(context.command, status, message, code);
}

int PrepareCommand(const std::string& command, const std::vector<std::string>& args,
                   std::vector<OptionInfo> specs, const std::string& global_home, CommandContext* context) {
  context->command = command;
  specs.push_back({"home", true, false});
  specs.push_back({"json", false, false});
  specs.push_back({"raw", false, false});
  specs.push_back({"quiet", false, false});
  specs.push_back({"help", false, false});
  std::string error;
  // Looks through the raw arguments before parsing, so that a parse error is already reported as
  // JSON and help works beside an invalid option. Arguments after "--" are not options, so the
  // scan stops there.
  for (const std::string& arg : args) {
    if (arg == "--json") UseJsonErrors(true);
    if (arg == "--help" || arg == "-h") {
      std::fputs(CommandHelp(command), stdout);
      return kExitOk;
    }
    if (arg == "--") break;
  }
  if (!context->args.Parse(args, specs, &error)) return Fail(*context, kExitUsage, WithValueName(command, error));
  context->json = context->args.Has("json");
  context->raw = context->args.Has("raw");
  context->quiet = context->args.Has("quiet");
  // A --home given to the command wins over the global one.
  std::string home_option = context->args.Has("home") ? context->args.Value("home") : global_home;
  if (!Home::Resolve(home_option, &context->home, &error)) return Fail(*context, kExitFailed, error);
  if (!context->home.LoadDrives(&context->drives, &error)) {
    return Fail(*context, kExitFailed, error);
  }
  context->home.Announce();
  // Exit statuses are zero or more, so callers test for ">= 0" to stop.
  return -1;
}

bool ExpectPositional(CommandContext* context, size_t count, const char* what, int* status) {
  size_t given = context->args.Positional().size();
  if (given == count) return true;
  // With too many arguments, index `count` is the first surplus one: for count 0 and two given,
  // argument 0 is named.
  std::string message = given < count ? std::string("missing ") + what
                                      : "unexpected argument \"" + context->args.Positional()[count] + "\"";
  *status = Fail(*context, kExitUsage, message);
  return false;
}

}  // namespace cli
