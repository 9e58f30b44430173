// kestrun job create | show | list.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/mount_table.h"
#include "base/settings_file.h"
#include "base/text.h"
#include "cli/arguments.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/device_types.h"
#include "cli/disc_recorders.h"
#include "cli/destination_check.h"
#include "cli/excludes.h"
#include "cli/files.h"
#include "cli/job_file.h"
#include "cli/json.h"
#include "cli/password.h"
#include "cli/table.h"
#include "include/kestrun.h"

namespace cli {
namespace {

constexpr long long kRestoreLogJobId = 40000;

// False means that the failure has been reported and *status holds the exit code to return; *id is
// written only on success. The range is the one Home::JobIds accepts in file names, so a job
// created under an ID from here is found again.
bool ParseJobId(CommandContext* context, const std::string& text, int* id, int* status) {
  std::optional<long long> number = ParseNumber(text, 1, 2147483647);
  if (!number) {
    *status = Fail(*context, kExitUsage, "the job ID must be a number from 1 to 2147483647, not \"" + text + "\"");
    return false;
  }
  if (*number == kRestoreLogJobId) {
    *status = Fail(*context, kExitUsage, "job 40000 cannot be used: the job log records restores under it");
    return false;
  }
  *id = static_cast<int>(*number);
  return true;
}

// The home's settings file as job create edits it: the drive letters it
// hands out are added to `bytes`, which is written back once the job is made.
struct SettingsEdit {
  // Additions collect here in memory until SaveSettings, so a command that fails earlier leaves
  // the file on disk as it was.
  std::string bytes;
  bool utf16 = false;  // such a file is not rewritten
  // Recorders are noted here too, as "recorder E: ...", and JobCreateCommand tells the two kinds
  // apart by that prefix. An empty list also means that there is nothing to write back.
  std::vector<std::string> added;  // "E: /mount/point"
};

// The drive letter for `path`: the mapped drive it lies on, unless it lies on
// a file system other than that drive's, which then gets a letter of its own
// (added to `drives` and `settings`). False with `error` when no letter is
// left.
bool ChooseDrive(const std::string& path, DriveMap* drives, SettingsEdit* settings, std::string* error) {
  std::string mount = MountPointOf(path);
  char16_t letter = drives->DriveOf(path).first;
  // The dereference relies on DriveOf naming a letter that the map holds.
  std::string folder = *drives->FolderOf(letter);
  // The question is whether the drive's folder lies on the path's file system, not whether the
  // path lies in the folder. For /mnt/usb/docs on the mount /mnt/usb, a drive on / fails the test
  // and a new letter follows, while a drive on /mnt/usb or /mnt/usb/docs passes and is kept.
  if (mount == "/" || IsSameOrInside(folder, mount)) return true;
  if (mount.find_first_of("\r\n") != std::string::npos) return true;  // cannot be written; keep it on C:
  char16_t unused = drives->FreeLetter();
  if (unused == 0) {
    *error = "no drive letter is left for " + mount + " (DRIVES in IOrvane.ini maps them all)";
    return false;
  }
  // The map changes at once, so the caller's ToDrivePath uses the new letter, and a second path on
  // the same mount finds this drive instead of taking another letter.
  drives->Map(unused, mount);
  std::string key(1, static_cast<char>(unused));
  // The refusal is only remembered here. Because the drive still goes into `added`, SaveSettings
  // does not return early and reports it.
  if (!SettingsFile::AddEntry(&settings->bytes, u"DRIVES", Utf8ToUtf16(key), Utf8ToUtf16(mount))) {
    settings->utf16 = true;
  }
  settings->added.push_back(key + ": " + mount);
  return true;
}

// Writes the drives `settings` added back to the settings file at `path`.
bool SaveSettings(const std::string& path, const SettingsEdit& settings, std::string* error) {
  // Tested before the encoding: a UTF-16 file is no obstacle to a job that needs no new entry.
  if (settings.added.empty()) return true;
  if (settings.utf16) {
    *error = path + " is stored in UTF-16; add the entry by hand";
    return false;
  }
  return WriteFileAtomically(path, settings.bytes, 0644, error);
}

// The disc job's destination: the root of the recorder's drive letter
// (--dest-disc), its disc label (--disc-label), and the recorder entry
// --recorder adds to [RECORDERS]. A letter without a recorder is refused:
// the backup would end with "no recorder" (17).
bool ChooseRecorder(const CommandContext& context, const Arguments& a, SettingsEdit* settings, JobSpec* job,
                    std::string* error) {
  std::optional<char16_t> letter = ParseDiscLetter(a.Value("dest-disc"));
  if (!letter) {
    *error = "--dest-disc takes a drive letter other than C, such as E:, not \"" + a.Value("dest-disc") + "\"";
    return false;
  }
  const std::string key(1, static_cast<char>(*letter));
  // Looked up in the bytes being edited, the same text that a new entry would be added to.
  std::optional<RecorderEntry> known = HomeRecorder(settings->bytes, *letter);
  if (a.Has("recorder")) {
    std::optional<RecorderEntry> given = ParseRecorderEntry(Utf8ToUtf16(key), a.Value("recorder"));
    if (!given) {
      *error = "--recorder takes stdio:/absolute/image.iso[;size=N[K|M|G]][;rewritable] or a device path such as "
               "/dev/sr0, not \"" + a.Value("recorder") + "\"";
      return false;
    }
    // The slash stays in the folder text, so /a/b.iso checks "/a/" and /b.iso checks "/" and not
    // an empty path. Only the folder has to exist; the image itself is not looked for.
    if (given->pseudo && !IsDirectory(given->target.substr(0, given->target.find_last_of('/') + 1))) {
      *error = "the folder of the disc image " + given->target + " does not exist";
      return false;
    }
    // Naming a known recorder again is fine when all four properties agree; nothing is added then,
    // so the same command line can be repeated. A difference is refused, because other jobs may
    // use the letter.
    if (known) {
      if (known->pseudo != given->pseudo || known->target != given->target ||
          known->capacity_bytes != given->capacity_bytes || known->rewritable != given->rewritable) {
        *error = "the drive letter " + key + " is already another recorder in " + context.home.SettingsFile() +
                 " (section RECORDERS)";
        return false;
      }
    } else {
      if (!SettingsFile::AddEntry(&settings->bytes, u"RECORDERS", Utf8ToUtf16(key), Utf8ToUtf16(a.Value("recorder")))) {
        settings->utf16 = true;
      }
      settings->added.push_back("recorder " + key + ": " + a.Value("recorder"));
    }
  } else if (!known) {
    *error = "no recorder has the drive letter " + key + ": give --recorder stdio:/path/backup.iso (a disc image) "
             "or --recorder /dev/sr0 (a drive), or add " + key + "=... to the section RECORDERS of " +
             context.home.SettingsFile();
    return false;
  }
  // The letter E becomes E:\, the root of the drive; there is no folder below it in a disc job.
  job->destination = std::u16string(1, *letter) + u":\\";
  job->disc_label = Utf8ToUtf16(a.Value("disc-label"));
  return true;
}

// Each rule becomes an object with a single key: if_present when that is set, otherwise pattern.
Json ExcludesJson(const JobSpec& job) {
  Json list = Json::Array();
  for (const JobExcludeRule& rule : job.excludes) {
    list.Push(rule.if_present.empty() ? Json::Object().Set("pattern", rule.pattern)
                                      : Json::Object().Set("if_present", rule.if_present));
  }
  return list;
}

// Builds the object that create, show and list all print, so a renamed key changes the output of
// all three. Neither password appears, sealed or not: readers learn whether the job is encrypted
// and whether this account can unseal the password. password_usable is null, not false, for a job
// without encryption, and agent is null for other media types.
Json JobJson(const CommandContext& context, int id, const JobSpec& job) {
  Json sources = Json::Array();
  for (const JobNode& node : job.nodes) {
    Json types = Json::Array();
    for (const std::u16string& type : node.ext_types) types.Push(type);
    sources.Push(Json::Object().Set("path", context.ShownUtf16(node.path)).Set("types", std::move(types)));
  }
  Json devices = Json::Array();
  for (const std::u16string& type : job.removable_types) devices.Push(type);
  Json stores = Json::Array();
  for (const std::u16string& store : job.mail_stores) stores.Push(context.ShownUtf16(store));
  return Json::Object()
      .Set("id", id)
      .Set("name", job.name)
      .Set("file", context.home.JobFile(id))
      .Set("sources", std::move(sources))
      .Set("devices", std::move(devices))
      .Set("mail_stores", std::move(stores))
      .Set("excludes", ExcludesJson(job))
      .Set("one_file_system", job.one_file_system)
      .Set("destination", context.ShownUtf16(job.destination))
      .Set("create_destination", job.create_destination)
      .Set("media_type", job.media_type)
      .Set("disc_label", job.disc_label)
      .Set("agent", job.media_type == u"agent"
                        ? Json::Object().Set("host", job.agent_host).Set("user", job.agent_user)
                        : Json::Null())
      .Set("compression", job.compression)
      .Set("encrypted", !job.sealed_password.empty())
      .Set("password_usable", job.sealed_password.empty() ? Json::Null() : Json(CanUnseal(job.sealed_password)))
      .Set("key_size", EffectiveKeySize(job))
      .Set("hint", job.hint)
      .Set("backup_count", job.backup_count)
      .Set("free_space_alert_size", job.free_space_alert_size);
}

void PrintJob(const CommandContext& context, int id, const JobSpec& job) {
  std::printf("Job %d  %s\n", id, Utf16ToDisplayUtf8(job.name).c_str());
  std::printf("  file:          %s\n", context.home.JobFile(id).c_str());
  // The heading serves the first source only; later sources get blanks of the same width, so the
  // paths line up. With no sources it is still unused, and the "(none)" line below prints it.
  const char* label = "  sources:      ";
  for (const JobNode& node : job.nodes) {
    std::string line = context.Shown(node.path);
    if (!node.ext_types.empty()) {
      line += "  (files of the types";
      for (const std::u16string& type : node.ext_types) line += " " + Utf16ToDisplayUtf8(type);
      line += ")";
    }
    std::printf("%s %s\n", label, line.c_str());
    label = "               ";
  }
  if (job.nodes.empty()) std::printf("%s (none)\n", label);
  for (const std::u16string& type : job.removable_types) {
    std::printf("  device type:   %s\n", Utf16ToDisplayUtf8(type).c_str());
  }
  for (const std::u16string& store : job.mail_stores) std::printf("  mail store:    %s\n", context.Shown(store).c_str());
  for (const JobExcludeRule& rule : job.excludes) std::printf("  exclude:       %s\n", ExcludeText(rule).c_str());
  if (job.one_file_system) std::printf("  file systems:  the sources' own only\n");
  // No line end yet: the agent, the media type and the disc label may still follow. The texts for
  // the disc label and the compression start with the line end that closes this line.
  std::printf("  destination:   %s", context.Shown(job.destination).c_str());
  if (job.media_type == u"agent") {
    std::printf("  on %s@%s", Utf16ToDisplayUtf8(job.agent_user).c_str(), Utf16ToDisplayUtf8(job.agent_ip).c_str());
  }
  if (!job.media_type.empty()) std::printf("  (%s)", Utf16ToDisplayUtf8(job.media_type).c_str());
  if (job.media_type == kOpticalDiskMediaType) {
    std::printf("\n  disc label:    %s", job.disc_label.empty() ? "IOrvane (the default)" : Utf16ToDisplayUtf8(job.disc_label).c_str());
  }
  std::printf("\n  compression:   %s\n", job.compression ? "on" : "off");
  if (job.sealed_password.empty()) {
    std::printf("  encryption:    off\n");
  } else {
    std::printf("  encryption:    AES, %d-bit key; %s\n", EffectiveKeySize(job),
                CanUnseal(job.sealed_password)
                    ? "password sealed for this account"
                    : "the password cannot be unsealed by this account (sealed by another, or its key changed)");
    if (!job.hint.empty()) std::printf("  password hint: %s\n", Utf16ToDisplayUtf8(job.hint).c_str());
  }
  std::printf("  backups made:  %d\n", job.backup_count);
}

// Every job names its pieces and catalog alike, so two jobs with one
// destination folder would overwrite each other's backups. The other job
// whose destination is `destination` (drive-letter form), or 0.
int JobWithDestination(const CommandContext& context, int id, const std::u16string& destination) {
  auto folder = [](std::u16string path) {
    while (path.size() > 3 && path.back() == u'\\') path.pop_back();
    return path;
  };
  for (int other : context.home.JobIds()) {
    JobSpec job;
    std::string ignored;
    // The job's own ID is passed over, or replacing a job with --force would clash with itself.
    // Job files that cannot be read are passed over as well, and their error is dropped. The
    // comparison is exact, so names that differ in case are different folders.
    if (other != id && ReadJobFile(context.home.JobFile(other), &job, &ignored) &&
        folder(job.destination) == folder(destination)) {
      return other;
    }
  }
  return 0;
}

// The category of a folder named as mail programs name their standard
// folders, 0 for any other name.
int32_t MailFolderType(const std::string& name) {
  static const std::pair<const char*, int32_t> kStandard[] = {
      {"inbox", 1}, {"outbox", 2}, {"sent", 3}, {"trash", 4}, {"drafts", 5}, {"junk", 6}};
  // Only the case is evened out; the whole name has to match. "Sent" gives 3 and "Sent Items"
  // gives 0.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [standard, type] : kStandard) {
    if (lower == standard) return type;
  }
  return 0;
}

// "--mail STORE[:FOLDER,...]": the store's Linux path and its chosen
// folders. A text naming an existing path is a store without folders (every
// folder is taken), so store paths with a ':' work.
bool ParseMailOption(const std::string& given, std::string* store, std::vector<std::string>* folders) {
  struct stat st;
  // The last colon splits, so earlier ones stay in the store: /mail/a:b:inbox,sent gives the store
  // /mail/a:b with the folders inbox and sent.
  const size_t colon = given.rfind(':');
  // True does not mean that the store exists. A text without a colon is accepted even when nothing
  // is there, and the caller's own stat reports it.
  if (stat(AbsolutePath(given).c_str(), &st) == 0 || colon == std::string::npos) {
    *store = AbsolutePath(given);
    return true;
  }
  *store = AbsolutePath(given.substr(0, colon));
  const std::string list = given.substr(colon + 1);
  // The bound is <= so that an empty name at the end is seen. For "inbox," the size is 6 and start
  // becomes 6 after the comma, which gives an empty piece and a refusal. For "inbox" the size is
  // 5, start becomes 6 and the loop ends. A bare "STORE:" is refused in the same way.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string folder = list.substr(start, comma - start);
    if (folder.empty()) return false;
    folders->push_back(folder);
    start = comma + 1;
  }
  return true;
}

// On a terminal, asks whether to go on after `note`; false without one.
bool AskToGoOn(const std::string& note) {
  // Without a terminal the answer is no at once, so a script does not hang on the question. The
  // question goes to stderr, which keeps stdout for the command's own output.
  if (isatty(STDIN_FILENO) == 0) return false;
  std::fprintf(stderr, "%s. Go on? [y/N] ", note.c_str());
  std::fflush(stderr);
  char line[64];
  // End of input counts as no, and so does an empty line, since only the spellings of yes below
  // are accepted.
  if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
  std::string answer(line);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

}  // namespace

namespace {

// A destination on another computer, USER@HOST:/PATH ("[address]" for an
// IPv6 address).
struct AgentDestination {
  std::string user;
  std::string host;
  std::string path;  // absolute, on the agent
};

// On false the fields may be partly filled, so the caller must not use them. The user ends at the
// first '@'; a second one falls into the host, where the last test refuses it.
bool ParseAgentDestination(const std::string& text, AgentDestination* agent) {
  size_t at = text.find('@');
  if (at == std::string::npos || at == 0) return false;
  agent->user = text.substr(0, at);
  std::string rest = text.substr(at + 1);
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    // The separating colon has to follow the bracket directly, so colons inside the brackets are
    // not taken for it. "u@[x:y]:/srv/" gives the host x:y and the path /srv.
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
    agent->host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.find(':');
    if (colon == std::string::npos) return false;
    agent->host = rest.substr(0, colon);
  }
  // Closing slashes go, except that a path of "/" alone stays.
  agent->path = rest.substr(colon + 1);
  while (agent->path.size() > 1 && agent->path.back() == '/') agent->path.pop_back();
  return !agent->host.empty() && !agent->path.empty() && agent->path[0] == '/' &&
         agent->user.find_first_of(":/\r\n") == std::string::npos &&
         agent->host.find_first_of("/@\r\n") == std::string::npos;
}

// The destination text of an online-storage job. Objects have no folder, so
// it only names where they go, "\\cloud\<bucket>\<prefix>" ("local" for
// the folder bucket), and tells two jobs that would overwrite each other's
// objects apart. The engine makes no folder for it.
std::u16string CloudDestination(const CommandContext& context) {
  // The outcome is not checked: without a settings file each value below is empty and the result
  // is \\cloud\local.
  std::string bytes, error;
  ReadWholeFile(context.home.SettingsFile(), &bytes, &error);
  SettingsFile file = SettingsFile::Parse(bytes);
  auto value = [&](std::u16string_view key) {
    std::optional<std::u16string> text = file.Get(u"CLOUD", key);
    return text ? *text : std::u16string();
  };
  // The endpoint decides: when it is empty, the bucket setting is not looked at.
  std::u16string bucket = value(u"endpoint").empty() ? u"local" : value(u"bucket");
  std::u16string place = u"\\\\cloud\\" + bucket + u"\\";
  // The bucket b with the prefix a/x/ gives \\cloud\b\a\x. Closing backslashes are dropped, so the
  // prefixes a and a/ count as one destination in JobWithDestination.
  for (char16_t unit : value(u"prefix")) place.push_back(unit == u'/' ? u'\\' : unit);
  while (place.back() == u'\\') place.pop_back();
  return place;
}

}  // namespace

// Works in three stages: check the options and paths, fill a JobSpec, then write. The home, the
// settings and the job file are written only after the job has been checked, agreed to and
// rendered, so a refusal before that leaves them as they were. Keep new checks above the call of
// Home::Make.
int JobCreateCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("job create", args,
                              {{"source", true, true},
                               {"mail", true, true},
                               {"dest", true, false},
                               {"dest-disc", true, false},
                               {"recorder", true, false},
                               {"disc-label", true, false},
                               {"dest-agent", true, false},
                               {"agent-password-file", true, false},
                               {"dest-cloud", false, false},
                               {"compress", false, false},
                               {"encrypt", false, false},
                               {"key-size", true, false},
                               {"hint", true, false},
                               {"password-file", true, false},
                               {"name", true, false},
                               {"device", true, true},
                               {"exclude", true, true},
                               {"exclude-file", true, true},
                               {"exclude-caches", false, false},
                               {"one-file-system", false, false},
                               {"create-dest", false, false},
                               {"force", false, false},
                               {"start-over", false, false}},
                              global_home, &context);
  // A status of zero or more is a final exit code; a negative one means go on.
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 1, "the job ID", &status)) return status;
  int id = 0;
  if (!ParseJobId(&context, context.args.Positional()[0], &id, &status)) return status;
  const Arguments& a = context.args;
  if (a.Values("source").empty() && a.Values("mail").empty() && a.Values("device").empty()) {
    return Fail(context, kExitUsage, "give at least one --source PATH, --mail STORE or --device TYPE");
  }
  std::vector<std::u16string> device_types;
  for (const std::string& given : a.Values("device")) {
    std::optional<std::string> keyword = DeviceTypeKeyword(given);
    if (!keyword) {
      return Fail(context, kExitUsage,
                  "unknown device type \"" + given + "\" (camera, ipod, psp, stick or mp3-player)");
    }
    std::u16string type = Utf8ToUtf16(*keyword);
    // Compared by keyword, not by the text given, and kept in the order of first mention.
    if (std::find(device_types.begin(), device_types.end(), type) == device_types.end()) device_types.push_back(type);
  }
  const bool to_disc = a.Has("dest-disc");
  const bool to_agent = a.Has("dest-agent");
  const bool cloud = a.Has("dest-cloud");
  // Counts the four kinds of destination; none and several are refused alike. The branches further
  // down rely on exactly one being set.
  if (int(a.Has("dest")) + int(to_disc) + int(to_agent) + int(cloud) != 1) {
    return Fail(context, kExitUsage,
                "give the destination with --dest PATH, or --dest-agent USER@HOST:/PATH for another computer, or "
                "--dest-disc LETTER for discs, or --dest-cloud for online storage");
  }
  for (const char* option : {"recorder", "disc-label"}) {
    if (a.Has(option) && !to_disc) return Fail(context, kExitUsage, std::string("--") + option + " needs --dest-disc");
  }
  if (a.Has("agent-password-file") && !to_agent) {
    return Fail(context, kExitUsage, "--agent-password-file needs --dest-agent");
  }
  AgentDestination agent;
  if (to_agent && !ParseAgentDestination(a.Value("dest-agent"), &agent)) {
    return Fail(context, kExitUsage,
                "--dest-agent must be USER@HOST:/PATH (an absolute path on that computer), not \"" +
                    a.Value("dest-agent") + "\"");
  }
  bool encrypt = a.Has("encrypt");
  for (const char* option : {"key-size", "hint", "password-file"}) {
    if (a.Has(option) && !encrypt) return Fail(context, kExitUsage, std::string("--") + option + " needs --encrypt");
  }
  // Reaches the job only with --encrypt; the option checks above refuse --key-size without it.
  int key_size = 256;
  if (a.Has("key-size")) {
    // The range only bounds the parsing; the next test picks the three sizes that count.
    std::optional<long long> bits = ParseNumber(a.Value("key-size"), 0, 1024);
    if (!bits || (*bits != 128 && *bits != 192 && *bits != 256)) {
      return Fail(context, kExitUsage, "--key-size must be 128, 192 or 256");
    }
    key_size = static_cast<int>(*bits);
  }

  std::vector<std::string> sources;
  for (const std::string& given : a.Values("source")) {
    std::string path = AbsolutePath(given);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Fail(context, kExitFailed, "cannot use the source " + SystemError(path));
    // A source given twice is kept once. Left in twice, it would fail the nesting test below,
    // because a path counts as inside itself.
    if (std::find(sources.begin(), sources.end(), path) == sources.end()) sources.push_back(path);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> mail;
  for (const std::string& given : a.Values("mail")) {
    std::string store;
    std::vector<std::string> folders;
    if (!ParseMailOption(given, &store, &folders)) {
      return Fail(context, kExitUsage, "--mail " + given + ": give STORE or STORE:FOLDER,FOLDER,...");
    }
    struct stat st;
    if (stat(store.c_str(), &st) != 0) return Fail(context, kExitFailed, "cannot use the mail store " + SystemError(store));
    mail.emplace_back(store, folders);
  }
  // Empty for discs and online storage. A disc job gets a text for its messages once the recorder
  // is known; an agent job uses the path on the other computer, which must not be tested against
  // local files.
  std::string destination = to_disc || cloud ? std::string() : to_agent ? agent.path : AbsolutePath(a.Value("dest"));
  const bool local_destination = !to_disc && !to_agent && !cloud;
  // A destination that does not exist yet passes here.
  if (local_destination && Exists(destination) && !IsDirectory(destination)) {
    return Fail(context, kExitFailed, "the destination " + destination + " is not a folder");
  }
  // Compared as given and with symbolic links resolved.
  auto real = [](const std::string& path) {
    // weakly_canonical resolves the part of a path that exists and keeps the rest, so a
    // destination not yet made can be compared too. On an error it returns an empty path, and the
    // path as given is used instead.
    std::error_code ignored;
    std::string resolved = std::filesystem::weakly_canonical(path, ignored).string();
    return resolved.empty() ? path : resolved;
  };
  // Either form is enough: the plain comparison holds even where resolving fails, and the resolved
  // one catches a symbolic link that leads into the other folder.
  auto inside = [&](const std::string& inner, const std::string& outer) {
    return IsSameOrInside(inner, outer) || IsSameOrInside(real(inner), real(outer));
  };
  std::vector<std::string> destination_notes;
  for (const std::string& source : sources) {
    if (local_destination) {
      // Only equality is refused. A destination somewhere below the source is allowed and gets a
      // note, because the backup can leave that folder out.
      if (destination == source || real(destination) == real(source)) {
        return Fail(context, kExitFailed, "the destination " + destination + " is the source itself");
      }
      if (inside(destination, source)) {
        destination_notes.push_back("the destination " + destination + " lies inside the source " + source +
                                    "; the backup leaves it out");
      }
    }
    for (const std::string& other : sources) {
      // Both loops run over the same vector, so comparing addresses skips a source's test against
      // itself. Each pair is met in both orders, so one test covers either nesting.
      if (&other != &source && inside(source, other)) {
        return Fail(context, kExitFailed, "the source " + source + " lies inside the source " + other);
      }
    }
  }

  std::string error;
  std::string job_path = context.home.JobFile(id);
  // Tested before a password is asked for, so nobody types one for a job that is then refused.
  if (Exists(job_path) && !a.Has("force")) {
    return Fail(context, kExitFailed, "job " + std::to_string(id) + " exists (" + job_path + "); --force replaces it");
  }
  SettingsEdit settings;
  // errno belongs to the failed read, so it has to be tested in the same expression. A missing
  // file is fine: the additions then make up its whole content.
  if (!ReadWholeFile(context.home.SettingsFile(), &settings.bytes, &error) && errno != ENOENT) {
    return Fail(context, kExitFailed, error);
  }
  JobSpec job;
  bool usage_fault = false;
  if (!GatherExcludes(a.Values("exclude"), a.Values("exclude-file"), a.Has("exclude-caches"), sources,
                      &job.excludes, &error, &usage_fault)) {
    return Fail(context, usage_fault ? kExitUsage : kExitFailed, error);
  }
  job.one_file_system = a.Has("one-file-system");
  job.create_destination = a.Has("create-dest");
  if (std::string mount = MountPointOf(destination); mount != "/") job.destination_mount = mount;
  job.name = Utf8ToUtf16(a.Has("name") ? a.Value("name") : "Job " + std::to_string(id));
  job.compression = a.Has("compress");
  // An agent job starts out as hard_disk here and gets its own type in the agent branch below.
  job.media_type = to_disc ? kOpticalDiskMediaType : cloud ? u"online_storage" : u"hard_disk";
  job.removable_types = device_types;
  for (const std::string& source : sources) {
    // ChooseDrive has to run before ToDrivePath, since it may map the letter that the path is then
    // written with. One node is added for each source in the same order, which the exclude loop
    // below needs when it uses one index for both.
    if (!ChooseDrive(source, &context.drives, &settings, &error)) return Fail(context, kExitFailed, error);
    job.nodes.push_back({context.drives.ToDrivePath(source), {}});
  }
  for (const auto& [store, folders] : mail) {
    if (!ChooseDrive(store, &context.drives, &settings, &error)) return Fail(context, kExitFailed, error);
    job.mail_stores.push_back(context.drives.ToDrivePath(store));
    std::vector<JobMailFolder> chosen;
    // Each store adds one entry to mail_stores and one to mail_folders, so equal positions belong
    // together. A store given without folders adds an empty list, which keeps the two in step.
    for (const std::string& folder : folders) chosen.push_back({Utf8ToUtf16(folder), MailFolderType(folder)});
    job.mail_folders.push_back(std::move(chosen));
  }
  if (to_disc) {
    if (!ChooseRecorder(context, a, &settings, &job, &error)) return Fail(context, kExitFailed, error);
    // Only for messages; the job itself keeps the drive form.
    destination = context.Shown(job.destination);
  } else if (to_agent) {
    // The path as the agent names it: its own drive map, C: its root.
    std::optional<SettingsFile> parsed = SettingsFile::Load(context.home.SettingsFile());
    job.destination = (parsed ? DriveMap::FromSettings(*parsed, u"AGENT_DRIVES") : DriveMap()).ToDrivePath(destination);
    job.media_type = u"agent";
    // Host and IP both take the text after the '@'; no name is looked up here. JobJson shows the
    // one and PrintJob the other.
    job.agent_host = Utf8ToUtf16(agent.host);
    job.agent_ip = Utf8ToUtf16(agent.host);
    job.agent_user = Utf8ToUtf16(agent.user);
    std::string password;
    bool got = a.Has("agent-password-file")
                   ? ReadPasswordFile(a.Value("agent-password-file"), &password, &error)
                   : AskSecret("Password of " + agent.user + " on " + agent.host + ": ", &password);
    if (!got) return Fail(context, kExitFailed, error.empty() ? "no password for the agent" : error);
    bool sealed = SealPassword(password, &job.agent_sealed_password, &error);
    // Wiped before the result is tested, so the clear text is gone on the failure path too.
    Wipe(&password);
    if (!sealed) return Fail(context, kExitFailed, error);
  } else if (cloud) {
    job.destination = CloudDestination(context);
  } else {
    if (!ChooseDrive(destination, &context.drives, &settings, &error)) {
      return Fail(context, kExitFailed, error);
    }
    job.destination = context.drives.ToDrivePath(destination);
  }
  if (local_destination) {
    // The walk leaves out the destination folder by its path in the drive
    // form; one on a file system of its own (another drive letter) inside a
    // source is reached through the source's drive, so it is left out by a
    // pattern anchored at that source.
    for (size_t i = 0; i < sources.size(); ++i) {
      // Only sources that contain the destination need a pattern. Here the paths are compared as
      // given, without resolving links.
      if (!IsSameOrInside(destination, sources[i]) || destination == sources[i]) continue;
      const std::u16string& node = job.nodes[i].path;
      // When the destination's drive path starts with the source's, both use the same drive and
      // the walk finds the folder by itself.
      if (job.destination.compare(0, node.size(), node) == 0) continue;
      // Cuts the source off the front and keeps the slash that anchors the pattern: for the source
      // /home and the destination /home/usb/b it is /usb/b. The source "/" is not cut, because its
      // one character is that slash.
      job.excludes.push_back({Utf8ToUtf16(destination.substr(sources[i] == "/" ? 0 : sources[i].size())), {}});
    }
  }
  // Has to wait until one of the branches above has set job.destination. Zero means no clash,
  // which works because job IDs start at 1.
  if (int other = JobWithDestination(context, id, job.destination)) {
    return Fail(context, kExitFailed,
                "job " + std::to_string(other) + " already backs up into " +
                    (cloud ? "this online storage (bucket and prefix)" : destination) +
                    "; every job names its pieces alike, so each job needs a " +
                    (cloud ? "prefix" : "folder") + " of its own");
  }
  if (encrypt) {
    std::string password;
    bool got = a.Has("password-file") ? ReadPasswordFile(a.Value("password-file"), &password, &error)
                                      : AskNewPassword(&password, &error);
    if (!got) return Fail(context, kExitFailed, error);
    // The limit counts UTF-16 units, not bytes or characters: "é" is two bytes in UTF-8 but one
    // unit, and a character above U+FFFF is two units.
    if (Utf8ToUtf16(password).size() > kMaxJobPasswordLength) {
      Wipe(&password);
      return Fail(context, kExitFailed,
                  "the password is longer than " + std::to_string(kMaxJobPasswordLength) +
                      " UTF-16 units; no backup made with it could be restored");
    }
    bool sealed = SealPassword(password, &job.sealed_password, &error);
    // As with the agent's password, wiped before the result is looked at.
    Wipe(&password);
    if (!sealed) return Fail(context, kExitFailed, error);
    // Set only for an encrypted job; otherwise the JobSpec keeps its default key size and hint.
    job.key_size = key_size;
    job.hint = Utf8ToUtf16(a.Value("hint"));
  }
  // Replacing a job with another password or destination makes its next
  // backup start a new chain; with another password the library deletes
  // the old pieces as those of a changed password. Said, and agreed to.
  std::string chain_note;
  JobSpec old_job;
  std::string ignored;
  if (Exists(job_path) && ReadJobFile(job_path, &old_job, &ignored)) {
    // The run number goes on, so the next run's piece names are new ones.
    job.backup_count = old_job.backup_count;
  }
  // A job without backups has no chain to lose, so it is replaced without a question.
  if (old_job.backup_count > 0) {
    // Compares the two sealed passwords, so this has to stay below the sealing of the new one.
    const bool new_password = !SameSealedPassword(old_job.sealed_password, job.sealed_password);
    const bool new_destination = old_job.destination != job.destination;
    if (new_password || new_destination) {
      chain_note = std::string("the ") + (new_password && new_destination ? "password and the destination"
                                          : new_password                  ? "password"
                                                                          : "destination") +
                   " changed: the next backup of job " + std::to_string(id) + " starts a new chain (a full backup)" +
                   (new_password ? " and deletes the job's old pieces" : "");
      // --start-over is tested first, so the question is not put to someone who has already
      // agreed. Where there is no terminal AskToGoOn returns false, and the option is the only way
      // on.
      if (!a.Has("start-over") && !AskToGoOn(chain_note)) {
        return Fail(context, kExitFailed, chain_note + "; --start-over agrees to it", "start_over_needed");
      }
    }
  }
  std::string document;
  // Rendered before the first write, so a job that cannot be expressed as a file does not leave
  // new drive letters in the settings.
  if (!RenderJobFile(job, &document, &error)) return Fail(context, kExitFailed, error);
  // Comes before the two writes below, whose files lie in the folders made here.
  if (!context.home.Make(&error)) return Fail(context, kExitFailed, "cannot make the home " + error);
  // Written before the job file, whose paths may use the new letters. If a later step fails, an
  // unused mapping is left behind, not a job that names unmapped drives.
  if (!SaveSettings(context.home.SettingsFile(), settings, &error)) return Fail(context, kExitFailed, error);
  // A destination named now is made now, where the user can see it; later
  // runs refuse a missing one unless --create-dest was given.
  bool made_destination = false;
  if (!Exists(destination) && !job.create_destination) {
    if (!MakeFolders(destination, 0700, &error)) return Fail(context, kExitFailed, "cannot make the destination " + error);
    made_destination = true;
  }
  // Last of the writes, so a new job is not listed until its settings are in place, and with
  // --force the old job file stays until this point.
  if (!WriteFileAtomically(job_path, document, 0600, &error)) {
    return Fail(context, kExitFailed, "cannot write the job file " + error);
  }
  // Returns before any plain text is printed, so stdout carries just the JSON; what the text form
  // says in separate lines goes into drives_added and notes.
  if (context.json) {
    Json out = JobJson(context, id, job);
    Json drives = Json::Array();
    for (const std::string& drive : settings.added) drives.Push(drive);
    out.Set("drives_added", std::move(drives));
    Json notes = Json::Array();
    for (const std::string& note : destination_notes) notes.Push(note);
    if (!chain_note.empty()) notes.Push(chain_note);
    out.Set("notes", std::move(notes));
    PrintJson(out);
    return kExitOk;
  }
  if (made_destination) std::printf("made the destination folder %s\n", destination.c_str());
  for (const std::string& drive : settings.added) {
    // rfind with position 0 tests the start of the text only. Recorder entries already carry their
    // word, so "drive " is put before the others: "E: /mnt/usb" prints as "drive E: /mnt/usb added
    // to ...".
    const bool recorder = drive.rfind("recorder ", 0) == 0;
    std::printf("%s%s added to %s\n", recorder ? "" : "drive ", drive.c_str(), context.home.SettingsFile().c_str());
  }
  std::printf("Created job %d.\n", id);
  if (!chain_note.empty()) std::printf("note: %s\n", chain_note.c_str());
  for (const std::string& note : destination_notes) std::printf("note: %s\n", note.c_str());
  PrintJob(context, id, job);
  return kExitOk;
}

int JobShowCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("job show", args, {}, global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 1, "the job ID", &status)) return status;
  int id = 0;
  if (!ParseJobId(&context, context.args.Positional()[0], &id, &status)) return status;
  std::string path = context.home.JobFile(id);
  // Tested apart from the reading, so that an ID without a job gives unknown_job and not a read
  // error.
  if (!Exists(path)) {
    return Fail(context, kExitFailed, "no job " + std::to_string(id) + " in " + context.home.folder(), "unknown_job");
  }
  JobSpec job;
  std::string error;
  if (!ReadJobFile(path, &job, &error)) return Fail(context, kExitFailed, error);
  if (context.json) {
    PrintJson(JobJson(context, id, job));
  } else {
    PrintJob(context, id, job);
  }
  return kExitOk;
}

// Fills the JSON list and the table side by side and prints one of them at the end, so a new
// column and a new key are separate changes. The rows ascend by ID because JobIds sorts them.
int JobListCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("job list", args, {}, global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 0, "", &status)) return status;
  std::vector<int> ids = context.home.JobIds();
  Json list = Json::Array();
  Table table({"ID>", "BACKUPS>", "COMPRESS", "ENCRYPT", "NAME", "DESTINATION"});
  for (int id : ids) {
    JobSpec job;
    std::string error;
    // One unreadable job file does not hide the others: it is named on stderr and skipped, stdout
    // stays in its format, and the exit code is still kExitOk.
    if (!ReadJobFile(context.home.JobFile(id), &job, &error)) {
      std::fprintf(stderr, "kestrun job list: %s\n", error.c_str());
      continue;
    }
    list.Push(JobJson(context, id, job));
    table.Add({std::to_string(id), std::to_string(job.backup_count), job.compression ? "yes" : "no",
               job.sealed_password.empty() ? "no" : "yes", Utf16ToDisplayUtf8(job.name), context.Shown(job.destination)});
  }
  if (context.json) {
    PrintJson(list);
  } else if (ids.empty()) {
    std::printf("no jobs in %s\n", context.home.folder().c_str());
  } else {
    table.Print(stdout);
  }
  return kExitOk;
}

}  // namespace cli
