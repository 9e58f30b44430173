/*
 * Lists, reads, makes and fills message folders with plain POSIX calls, giving failures as Win32
 * codes. Nothing is kept between calls: a listing is a snapshot of names, and ReadMessage lists
 * again when a name has changed since. Listings cover just cur/ and new/, so a message
 * DeliverMessage is still writing in tmp/ stays unseen until it is linked into place.
 * MakeMaildirFolder has to come before a delivery, which makes no folders itself.
 */
#include "components/mailkeep/maildir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/win_error.h"

namespace mailkeep {
namespace {

constexpr const char* kSubfolders[] = {"cur", "new"};

// A folder that cannot be opened gives an empty list, so callers see a missing cur/ or new/ as one
// without messages. readdir promises no order; the sort gives a stable one.
std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (IsMessageFileName(name)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a folder of a store. An existing one must be a folder, not a link:
// messages are never written through a link to somewhere else.
uint32_t MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return ERROR_SUCCESS;
  if (errno != EEXIST) return Win32ErrorFromErrno(errno);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_CANT_RESOLVE_FILENAME;
}

// Makes `path` and its missing parents. Parents that exist may be links
// (a home folder often is); the folder itself may not.
uint32_t MakeFolderTree(const std::string& path) {
  // The search starts at 1 to pass over the root slash: for "/a/b/c" the loop makes "/a" and
  // "/a/b", and MakeFolder then makes "/a/b/c" with its stricter check.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
  }
  return MakeFolder(path);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Without a ':' find gives npos and the whole name is kept: "17.a.host:2,S" and "17.a.host" both
// give "17.a.host".
std::string UniqueOf(const std::string& file_name) { return file_name.substr(0, file_name.find(':')); }

bool IsMessageFileName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

std::vector<MaildirMessage> ListMessages(const std::string& folder) {
  std::vector<MaildirMessage> messages;
  for (const char* sub : kSubfolders) {
    for (std::string& name : FileNamesIn(folder + "/" + sub)) messages.push_back({sub, std::move(name)});
  }
  return messages;
}

std::set<std::string> UniqueNames(const std::string& folder) {
  std::set<std::string> names;
  for (const MaildirMessage& message : ListMessages(folder)) names.insert(UniqueOf(message.name));
  return names;
}

bool ReadMessage(const std::string& folder, MaildirMessage* message, std::string* bytes,
                 time_t* modified, uint32_t* error) {
  *error = ERROR_SUCCESS;
  std::string path = folder + "/" + message->subfolder + "/" + message->name;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    const std::string unique = UniqueOf(message->name);
    for (const MaildirMessage& now : ListMessages(folder)) {
      if (UniqueOf(now.name) != unique) continue;
      *message = now;
      path = folder + "/" + now.subfolder + "/" + now.name;
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      break;
    }
    if (fd < 0 && errno == ENOENT) return false;
  }
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = fd >= 0 && errno != 0 ? Win32ErrorFromErrno(errno) : ERROR_INVALID_DATA;
    close(fd);
    return false;
  }
  bytes->clear();
  bytes->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  // Reading goes on to the end of the file whatever st_size said; the size just reserves space, so
  // a file that grew or shrank since fstat does not upset the loop.
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Win32ErrorFromErrno(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *modified = st.st_mtime;
  return true;
}

uint32_t MakeMaildirFolder(const std::string& folder, bool subfolder) {
  uint32_t error = MakeFolderTree(folder);
  for (const char* sub : {"cur", "new", "tmp"}) {
    if (error == ERROR_SUCCESS) error = MakeFolder(folder + "/" + sub);
  }
  if (error == ERROR_SUCCESS && subfolder) {
    int fd = open((folder + "/maildirfolder").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    close(fd);
  }
  return error;
}

uint32_t DeliverMessage(const std::string& folder, const std::string& subfolder,
                        const std::string& name, std::string_view bytes, time_t modified) {
  const std::string staged = folder + "/tmp/" + name;
  const std::string final_path = folder + "/" + subfolder + "/" + name;
  // O_EXCL refuses a name already staged in tmp/, and this return comes before the unlink, so a
  // file staged by another delivery is left alone.
  int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  uint32_t error = ERROR_SUCCESS;
  // The data is flushed before the link below, so the name appears in cur/ or new/ only after its
  // content was written out without an error.
  if (!WriteAll(fd, bytes.data(), bytes.size()) || fsync(fd) != 0) error = Win32ErrorFromErrno(errno);
  // Set after the last write, because writing would move the time again.
  if (error == ERROR_SUCCESS && modified != 0) {
    struct timespec times[2] = {{modified, 0}, {modified, 0}};
    futimens(fd, times);
  }
  close(fd);
  // A link never replaces a file of the same name, as a rename would.
  if (error == ERROR_SUCCESS && link(staged.c_str(), final_path.c_str()) != 0) {
    error = Win32ErrorFromErrno(errno);
  }
  // Runs on both outcomes: after a successful link it drops the second name and the message stays
  // under final_path; after a failure it removes the partial file.
  unlink(staged.c_str());
  return error;
}

}  // namespace mailkeep
