/*
 * Turns the calls on COutlookFacade into work on mail stores: arguments are checked, paths
 * converted, and reading, writing and merging handed to the store helpers, with a failure's code
 * left as the thread's last error. The state shared between calls is g_starts, guarded by
 * g_start_lock, which ties GMime's lifetime to Init and Term. Collection keeps its record in the
 * file names of the destination: CollectedKeys reads back the keys AutoCollectMessage wrote there,
 * so a later run passes over messages it already copied.
 */
#include "components/mailkeep/mailkeep.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "components/mailkeep/mail_store.h"
#include "components/mailkeep/maildir.h"
#include "components/mailkeep/mbox.h"
#include "components/mailkeep/store_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

// GLib defines TRUE and FALSE as macros; it comes after the platform headers,
// which declare them as constants.
#include <gmime/gmime.h>

namespace {

using namespace mailkeep;

constexpr const char* kCollectedFolder = "Collected Mail";
constexpr const char* kSpoolFolder = "/var/mail/";
// Collected message files are named "<time>.K<key>.<host>", the key being
// this many hex digits of the SHA-256 of the message's identity.
constexpr size_t kCollectedKeyDigits = 24;

int32_t Fail(uint32_t error) {
  SetLastError(error);
  return 0;
}

// A field filled to its end without a NUL is still bounded: at most `units` characters are read,
// which is 49 for a folder name although the field has 50.
std::u16string FieldText(const char16_t* field, size_t units) {
  size_t length = 0;
  while (length < units && field[length] != 0) ++length;
  return std::u16string(field, length);
}

std::vector<FolderChoice> ChoicesOf(const _OLCATALOGDATA* folders, int32_t count) {
  std::vector<FolderChoice> choices;
  for (int32_t i = 0; i < count; ++i) {
    FolderChoice choice;
    choice.category = folders[i].category;
    choice.name = FieldText(folders[i].name, kMailFolderNameUnits);
    choices.push_back(choice);
  }
  return choices;
}

bool LinuxPathOf(const char16_t* path, std::string* linux_path, uint32_t* error) {
  if (path == nullptr || *path == 0) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  *error = WindowsPathToLinux(path, linux_path);
  return *error == ERROR_SUCCESS;
}

std::string CollectedKey(const std::string& identity) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, identity.data(),
                                                static_cast<gssize>(identity.size()));
  // Copies the first 24 of the 64 hex digits before g_free releases the digest, which GLib
  // allocated.
  std::string key(digest, kCollectedKeyDigits);
  g_free(digest);
  return key;
}

// The keys of the messages collected before.
std::set<std::string> CollectedKeys(const std::string& folder) {
  std::set<std::string> keys;
  for (const MaildirMessage& message : ListMessages(folder)) {
    // In a name that begins "1700000000.K" the mark is found at 10 and the key starts at 12. Flags
    // come after the key, so a message marked as read later is still recognised. Names without
    // ".K" give no key.
    const size_t at = message.name.find(".K");
    if (at != std::string::npos) keys.insert(message.name.substr(at + 2, kCollectedKeyDigits));
  }
  return keys;
}

// The account's system mailbox.
std::string SpoolPath() {
  const char* mail = std::getenv("MAIL");
  // A MAIL that is set but empty counts as unset. The empty string returned when the account has
  // no passwd entry becomes ERROR_NO_SUCH_USER in AutoCollectMessage.
  if (mail != nullptr && *mail != 0) return mail;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) return "";
  return std::string(kSpoolFolder) + found->pw_name;
}

// True when the message's "Status:" header says it was read.
bool WasRead(std::string_view content) {
  size_t header_end = content.find("\n\n");
  std::string_view header = content.substr(0, header_end);
  for (size_t at = 0; at < header.size();) {
    size_t end = header.find('\n', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(at, end - at);
    // The first Status line decides: "Status: RO" leaves " RO", which holds an 'R', while "Status:
    // O" counts as unread. The search stops at the first blank line, so a body line that looks the
    // same has no effect.
    if (line.size() > 7 && strncasecmp(line.data(), "Status:", 7) == 0) {
      return line.substr(7).find('R') != std::string_view::npos;
    }
    at = end + 1;
  }
  return false;
}

std::string HostNameForFiles() {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  std::string name = host;
  // A '/' would split the path, a ':' would begin the flags and a '.' separates the parts of the
  // name, so "mx.example" becomes "mx_example".
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '.') c = '_';
  }
  return name.empty() ? "localhost" : name;
}

}  // namespace

// Starts of the library not yet ended by Term; GMime runs while any is open.
std::mutex g_start_lock;
int g_starts = 0;

int32_t COutlookFacade::Init(int32_t reserved) {
  if (reserved != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> hold(g_start_lock);
  // Only the step from 0 to 1 starts GMime, so two Inits need two Terms before it shuts down.
  if (g_starts++ == 0) g_mime_init();
  return 1;
}

// Also called after a failed Init, which started nothing.
void COutlookFacade::Term() {
  std::lock_guard<std::mutex> hold(g_start_lock);
  if (g_starts > 0 && --g_starts == 0) g_mime_shutdown();
}

int32_t COutlookFacade::BackupMessage(const char16_t* source, const char16_t* target,
                                      const _OLCATALOGDATA* folders, int32_t count, int32_t reserved) {
  uint32_t error = ERROR_SUCCESS;
  std::string from, to;
  if (reserved != 0 || count < 0 || (count > 0 && folders == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  if (!LinuxPathOf(source, &from, &error) || !LinuxPathOf(target, &to, &error)) return Fail(error);
  const std::vector<FolderChoice> choices = ChoicesOf(folders, count);
  if (LooksLikeStoreFile(from)) {
    error = MergeStoreFile(from, choices, to);
  } else {
    MailStore store;
    error = ReadStore(from, &store);
    // WriteStoreFile is reached only when the store was read and the choice of folders succeeded,
    // so a failure in either comes before the target is written.
    std::vector<size_t> chosen;
    if (error == ERROR_SUCCESS && !ChooseFolders(store.folders, choices, &chosen)) {
      error = ERROR_PATH_NOT_FOUND;
    }
    if (error == ERROR_SUCCESS) error = WriteStoreFile(store, chosen, to);
  }
  return error == ERROR_SUCCESS ? 1 : Fail(error);
}

int32_t COutlookFacade::GetCatalog(const char16_t* store_path, _OLCATALOGDATA** folders, int32_t* count) {
  if (folders == nullptr || count == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *folders = nullptr;
  *count = 0;
  uint32_t error = ERROR_SUCCESS;
  std::string path;
  if (!LinuxPathOf(store_path, &path, &error)) return Fail(error);
  MailStore store;
  if (LooksLikeStoreFile(path)) {
    error = ReadStoreFileFolders(path, &store.layout, &store.folders);
  } else {
    error = ReadStore(path, &store);
  }
  if (error != ERROR_SUCCESS) return Fail(error);
  // The extra record keeps the array from being empty, so a store without folders still gives a
  // pointer that is not null, with a count of 0.
  _OLCATALOGDATA* records = new (std::nothrow) _OLCATALOGDATA[store.folders.size() + 1];
  if (records == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memset(records, 0, sizeof(_OLCATALOGDATA) * (store.folders.size() + 1));
  for (size_t i = 0; i < store.folders.size(); ++i) {
    records[i].category = store.folders[i].category;
    CopyToField(records[i].name, kMailNameFieldUnits, Utf8ToUtf16(store.folders[i].name));
    CopyToField(records[i].category_name, kMailNameFieldUnits,
                Utf8ToUtf16(CategoryName(store.folders[i].category)));
  }
  *folders = records;
  *count = static_cast<int32_t>(store.folders.size());
  return 1;
}

void COutlookFacade::FreeCatalog(_OLCATALOGDATA* folders) { delete[] folders; }

int32_t COutlookFacade::AutoCollectMessage(const char16_t* destination) {
  uint32_t error = ERROR_SUCCESS;
  std::string folder;
  if (!LinuxPathOf(destination, &folder, &error)) return Fail(error);
  const std::string spool = SpoolPath();
  if (spool.empty()) return Fail(ERROR_NO_SUCH_USER);
  struct stat st;
  // Checked before anything is opened or made, so an account without a mailbox gets no empty
  // "Collected Mail" folder.
  if (stat(spool.c_str(), &st) != 0) {
    if (errno == ENOENT) return 1;  // no mailbox: nothing to collect
    return Fail(Win32ErrorFromErrno(errno));
  }
  LockedMbox mailbox;
  error = mailbox.Open(spool, false);
  const std::string collected = folder + "/" + kCollectedFolder;
  if (error == ERROR_SUCCESS) error = MakeMaildirFolder(collected, false);
  if (error != ERROR_SUCCESS) return Fail(error);

  std::set<std::string> keys = CollectedKeys(collected);
  const std::string host = HostNameForFiles();
  const time_t now = time(nullptr);
  MboxSplitter splitter([&](std::string_view message) {
    const std::string content = UnquotedContent(message);
    const std::string key = CollectedKey(MessageIdentity(content));
    // The key joins the set before delivery, so a message that is in the mailbox twice is
    // delivered once. A duplicate is no error and returns true, as a delivered message does.
    if (!keys.insert(key).second) return true;
    const bool read = WasRead(content);
    // The time is the same for the whole run; the key is what keeps the names apart.
    const std::string name = std::to_string(now) + ".K" + key + "." + host + (read ? ":2,S" : "");
    error = DeliverMessage(collected, read ? "cur" : "new", name, content, 0);
    return error == ERROR_SUCCESS;
  });
  char buffer[65536];
  // The callback reports a failed delivery through `error`, which ends this loop. pread takes its
  // position from `at`, so the descriptor's own offset is neither used nor moved.
  for (off_t at = 0; error == ERROR_SUCCESS;) {
    ssize_t got = pread(mailbox.fd(), buffer, sizeof(buffer), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = Win32ErrorFromErrno(errno);
    if (got <= 0) break;
    splitter.Feed(buffer, static_cast<size_t>(got));
    at += got;
  }
  // Reached without an error only when the mailbox was read to its end.
  if (error == ERROR_SUCCESS) splitter.Finish();
  return error == ERROR_SUCCESS ? 1 : Fail(error);
}
