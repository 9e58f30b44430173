// kestrun cloud: the online-storage settings of the home (section [CLOUD] of
// IOrvane.ini), the sealed secret key, and a listing of the bucket. The
// settings and the bucket are read by the online-storage client itself, so
// what this command shows is what a backup will use.
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/settings_file.h"
#include "base/text.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/files.h"
#include "cli/json.h"
#include "cli/password.h"
#include "components/cloudkeep/bucket.h"
#include "components/cloudkeep/cloudkeep.h"
#include "components/cloudkeep/cloud_settings.h"

namespace cli {
namespace {

// The keys `cloud set` writes; the secret is never one of them.
const char* const kKeys[] = {"endpoint", "bucket", "region", "prefix", "access_key_id",
                             "tls", "ca_file", "folder", "secret_file"};

// The comparison is exact, so callers lower the key first.
bool KnownKey(const std::string& key) {
  for (const char* known : kKeys) {
    if (key == known) return true;
  }
  return false;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// '\r' counts as blank so that a line from a CRLF file compares like one from an LF file. Text
// made of blanks alone gives an empty string.
std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r");
  size_t end = text.find_last_not_of(" \t\r");
  return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// The settings file without its [CLOUD] sections, then one [CLOUD] section
// holding `values` (in the order of kKeys; empty values are left out).
std::string WithCloudSection(const std::string& bytes, const std::map<std::string, std::string>& values) {
  // One CRLF anywhere makes the added lines end in CRLF. Kept lines are copied with the ending
  // they already have.
  const bool crlf = bytes.find("\r\n") != std::string::npos;
  const char* newline = crlf ? "\r\n" : "\n";
  std::string kept;
  bool in_cloud = false;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    // The line keeps its '\n', so lines outside [CLOUD] are carried over byte for byte; a last
    // line without one runs to the end of the file.
    std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    at = end == std::string::npos ? bytes.size() : end + 1;
    std::string trimmed = Trim(line.substr(0, line.find('\n')));
    // Each header decides anew whether the lines after it are dropped: "[ Cloud ]" is trimmed and
    // lowered to "cloud" and starts a dropped stretch, and the next header of another name ends
    // it. A single character cannot be both brackets, so the size is at least 2 here and the
    // subtraction cannot wrap.
    if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']')
      in_cloud = Lower(Trim(trimmed.substr(1, trimmed.size() - 2))) == "cloud";
    if (!in_cloud) kept += line;
  }
  // Ends an unfinished last line first, since the header would otherwise be glued to it; a blank
  // line then sets the section apart.
  if (!kept.empty() && kept.back() != '\n') kept += newline;
  if (!kept.empty()) kept += newline;
  kept += std::string("[CLOUD]") + newline;
  for (const char* key : kKeys) {
    auto value = values.find(key);
    // Leaving out empty values is how a setting is removed: "region=" on the command line stores
    // an empty value, and no region line is written.
    if (value != values.end() && !value->second.empty()) kept += key + ("=" + value->second) + newline;
  }
  return kept;
}

// Prints whatever was loaded even when loading failed, so the user can see the values behind the
// error, and reports the failure afterwards through the exit status.
int Show(CommandContext& context) {
  CloudSettings settings;
  const int32_t loaded = LoadCloudSettings(&settings);
  // Output needs just the fact that a key is stored, never its text, so the key is overwritten
  // before anything is printed. A folder bucket reports no secret.
  const bool secret = !settings.UsesFolder() && !settings.secret_key.empty();
  std::fill(settings.secret_key.begin(), settings.secret_key.end(), '\0');
  if (context.json) {
    Json out = Json::Object();
    out.Set("bucket_kind", settings.UsesFolder() ? "folder" : "s3");
    out.Set("endpoint", settings.endpoint);
    out.Set("bucket", settings.bucket);
    out.Set("region", settings.region);
    out.Set("prefix", settings.prefix);
    out.Set("access_key_id", settings.access_key_id);
    out.Set("tls", settings.tls);
    out.Set("folder", settings.folder);
    out.Set("secret_stored", secret);
    out.Set("usable", loaded == 0);
    PrintJson(out);
  } else if (settings.UsesFolder()) {
    std::printf("bucket:    the local folder %s\n", settings.folder.c_str());
    if (!settings.prefix.empty()) std::printf("prefix:    %s\n", settings.prefix.c_str());
  } else {
    std::printf("endpoint:  %s://%s\n", settings.tls ? "https" : "http", settings.endpoint.c_str());
    std::printf("bucket:    %s\n", settings.bucket.c_str());
    if (!settings.region.empty()) std::printf("region:    %s\n", settings.region.c_str());
    if (!settings.prefix.empty()) std::printf("prefix:    %s\n", settings.prefix.c_str());
    std::printf("access key id: %s\n", settings.access_key_id.c_str());
    std::printf("secret key: %s\n", secret ? "stored (sealed)" : "none; see kestrun cloud set-secret");
  }
  if (loaded != 0) {
    return Fail(context, kExitFailed,
                "the settings cannot be used (error " + std::to_string(loaded) +
                    "): an endpoint needs a bucket, a prefix may not hold \"..\" or start with \"/\", "
                    "and a sealed secret must belong to this account");
  }
  return kExitOk;
}

// Merges the known keys already in the file with the KEY=VALUE arguments and rewrites the section.
// All arguments are checked before the first write, so one bad argument leaves the file as it was.
int Set(CommandContext& context) {
  const std::vector<std::string>& positional = context.args.Positional();
  std::string bytes, error;
  // A settings file that does not exist yet counts as empty. The test needs errno as the failed
  // read left it, so no other call may come between them.
  if (!ReadWholeFile(context.home.SettingsFile(), &bytes, &error) && errno != ENOENT)
    return Fail(context, kExitFailed, error);
  // These are the two UTF-16 byte order marks. WithCloudSection splits on single bytes and appends
  // 8-bit text, which would leave a UTF-16 file in two encodings.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    return Fail(context, kExitFailed, context.home.SettingsFile() + " is UTF-16; edit its [CLOUD] section by hand");
  std::map<std::string, std::string> values;
  SettingsFile file = SettingsFile::Parse(bytes);
  if (const SettingsFile::Section* section = file.FindSection(u"CLOUD")) {
    for (const SettingsFile::Entry& entry : section->entries) {
      std::string key = Lower(Utf16ToUtf8(entry.key));
      // The first of several entries for a key wins, and keys outside kKeys are not carried into
      // the new section.
      if (KnownKey(key) && !values.count(key)) values[key] = Utf16ToUtf8(entry.value);
    }
  }
  // Starts at 1 because argument 0 is the word "set".
  for (size_t i = 1; i < positional.size(); ++i) {
    size_t equals = positional[i].find('=');
    // The split is at the first '=', so "prefix=a=b" gives the value "a=b". Without an '=' the
    // whole argument becomes the key and is refused below.
    std::string key = Lower(positional[i].substr(0, equals));
    if (equals == std::string::npos || !KnownKey(key)) {
      return Fail(context, kExitUsage,
                  "give KEY=VALUE with KEY one of endpoint, bucket, region, prefix, access_key_id, "
                  "tls, ca_file, folder, secret_file (the secret key: kestrun cloud set-secret)");
    }
    std::string value = positional[i].substr(equals + 1);
    // A line break inside a value would end its line in the file, and the rest would be read as
    // another entry or header.
    if (value.find_first_of("\r\n") != std::string::npos)
      return Fail(context, kExitUsage, "a value holds one line");
    // Empty passes as well, because it removes the setting.
    if (key == "tls" && value != "0" && value != "1" && !value.empty())
      return Fail(context, kExitUsage, "tls is 0 or 1");
    if (key == "prefix" && !IsValidPrefix(value))
      return Fail(context, kExitUsage, "a prefix may not start with \"/\" or hold \"..\", \".\" or \"//\"");
    // Replaces the value from the file or from an earlier argument: "tls=0 tls=1" stores 1.
    values[key] = value;
  }
  if (!context.home.Make(&error)) return Fail(context, kExitFailed, "cannot make the home " + error);
  // Mode 0600 leaves the file readable and writable by its owner alone.
  if (!WriteFileAtomically(context.home.SettingsFile(), WithCloudSection(bytes, values), 0600, &error))
    return Fail(context, kExitFailed, error);
  // Reads the settings back through the storage client, so a combination it rejects, such as an
  // endpoint without a bucket, gives a failing exit status although the file has been written.
  return Show(context);
}

// Takes the key from a file or a prompt and not from a KEY=VALUE argument, because command lines
// show up in process lists and shell histories.
int SetSecret(CommandContext& context) {
  std::string secret, error;
  if (context.args.Has("secret-file")) {
    if (!ReadPasswordFile(context.args.Value("secret-file"), &secret, &error))
      return Fail(context, kExitFailed, error);
  } else if (!AskSecret("Secret access key: ", &secret)) {
    return Fail(context, kExitFailed, "no secret key given (a terminal, or --secret-file FILE)");
  }
  if (secret.empty()) return Fail(context, kExitFailed, "the secret key is empty");
  CloudSettings settings;
  LoadCloudSettings(&settings);  // only its secret_file matters here
  if (!context.home.Make(&error)) return Fail(context, kExitFailed, "cannot make the home " + error);
  const int32_t result = StoreSealedSecret(settings.secret_file, secret);
  // Wiped before the result is looked at, so success and failure both pass through here.
  Wipe(&secret);
  if (result != 0) {
    return Fail(context, kExitFailed,
                "the secret key could not be sealed into " + settings.secret_file + " (error " +
                    std::to_string(result) + ")");
  }
  if (!context.json) std::printf("Sealed the secret key into %s.\n", settings.secret_file.c_str());
  return kExitOk;
}

// Each step runs only while result is still 0, so the bucket is used only after OpenBucket
// reported success, and the first error is the one shown.
int List(CommandContext& context) {
  CloudSettings settings;
  int32_t result = LoadCloudSettings(&settings);
  std::unique_ptr<Bucket> bucket;
  if (result == 0) result = OpenBucket(settings, &bucket);
  // Must come after OpenBucket, which is handed the settings with the key in them.
  std::fill(settings.secret_key.begin(), settings.secret_key.end(), '\0');
  std::vector<StoredObject> objects;
  if (result == 0) result = bucket->List(&objects);
  if (result != 0) {
    return Fail(context, kExitFailed,
                "the bucket cannot be listed (error " + std::to_string(result) +
                    (result == 1326 ? ": wrong access key or secret" : "") + ")");
  }
  if (context.json) {
    Json out = Json::Array();
    for (const StoredObject& object : objects) {
      Json item = Json::Object();
      item.Set("name", object.name);
      item.Set("size", object.size);
      out.Push(std::move(item));
    }
    PrintJson(out);
    return kExitOk;
  }
  // Sizes are padded to 12 places so that the names line up; the cast matches what %llu expects.
  for (const StoredObject& object : objects)
    std::printf("%12llu  %s\n", static_cast<unsigned long long>(object.size), object.name.c_str());
  return kExitOk;
}

// Fetches one object into a local file (a catalog, to restore on a machine
// that has none), streamed into a temporary file beside the target and
// renamed into place once whole.
int Get(CommandContext& context) {
  // CloudCommand calls this with exactly three positional arguments, so both indexes exist.
  const std::string& name = context.args.Positional()[1];
  const std::string& target = context.args.Positional()[2];
  // Staying in the target's folder keeps both names on one file system, which rename needs.
  const std::string partial = target + ".part";
  S3FileObject* object = nullptr;
  int32_t result = CreateS3FileObject(&object);
  if (result == 0) result = object->Name(Utf8ToUtf16(name).c_str());
  uint64_t size = 0;
  if (result == 0) result = object->Size(&size);
  uint64_t fetched = 0;
  std::string error;
  if (result == 0) {
    // The "x" makes the open fail when the .part file already exists, so two fetches cannot write
    // into the same one. This early return leaves that existing file in place.
    FILE* out = std::fopen(partial.c_str(), "wbx");
    if (out == nullptr) {
      DestroyS3FileObject(&object);
      return Fail(context, kExitFailed, "cannot write " + SystemError(partial));
    }
    std::vector<char> buffer(1 << 20);
    bool written = true;
    for (;;) {
      DWORD read = 0;
      // Reads up to 1 MiB at a time; zero bytes with result 0 marks the end of the object.
      result = object->Read(buffer.data(), static_cast<DWORD>(buffer.size()), &read);
      if (result != 0 || read == 0) break;
      // A short write leaves result at 0, so `written` alone carries this failure out of the loop.
      written = std::fwrite(buffer.data(), 1, read, out) == read;
      if (!written) break;
      fetched += read;
    }
    // fclose comes first in the condition so that the file is closed in every case. It also
    // flushes, so a full disk may show up only here.
    if (std::fclose(out) != 0 || !written) error = "cannot write " + SystemError(partial);
  }
  DestroyS3FileObject(&object);
  // The size was asked for before the first read: an object announced with 10 bytes that delivers
  // 8 is refused and never reaches the target name.
  if (result == 0 && error.empty() && fetched != size) result = 13;  // ERROR_INVALID_DATA: it changed
  // Runs only when the whole object was read and written, and replaces a target that already
  // exists.
  if (result == 0 && error.empty() && std::rename(partial.c_str(), target.c_str()) != 0)
    error = "cannot write " + SystemError(target);
  if (result != 0 || !error.empty()) {
    std::remove(partial.c_str());
    // A local file error is reported ahead of a storage error code.
    if (!error.empty()) return Fail(context, kExitFailed, error);
    return Fail(context, kExitFailed,
                "the object \"" + name + "\" cannot be fetched (error " + std::to_string(result) +
                    (result == 2 ? ": there is no such object" : "") + ")");
  }
  if (!context.json) {
    std::printf("Fetched %s (%llu bytes) into %s.\n", name.c_str(),
                static_cast<unsigned long long>(fetched), target.c_str());
  }
  return kExitOk;
}

}  // namespace

// Sets up the context, then picks the subcommand; with no argument it is "show". The argument
// count is tested together with the name, so the handlers can index their arguments without
// checking, and a wrong count ends in the same usage error as an unknown name.
int CloudCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("cloud", args, {{"secret-file", true, false}}, global_home, &context);
  if (status >= 0) return status;
  const std::vector<std::string>& positional = context.args.Positional();
  const std::string sub = positional.empty() ? "show" : positional[0];
  if (sub == "show" && positional.size() <= 1) return Show(context);
  if (sub == "set" && positional.size() >= 2) return Set(context);
  if (sub == "set-secret" && positional.size() == 1) return SetSecret(context);
  if (sub == "ls" && positional.size() == 1) return List(context);
  if (sub == "get" && positional.size() == 3) return Get(context);
  return Fail(context, kExitUsage,
              "give show, set KEY=VALUE..., set-secret, ls or get NAME FILE (see: kestrun cloud --help)");
}

}  // namespace cli
