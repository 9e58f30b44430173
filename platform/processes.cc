/*
 * Answers Win32 process queries from the text files and links below /proc. OpenProcess wraps an
 * open descriptor of the process's folder in a handle, and the later calls read "exe", "maps" and
 * "status" relative to it. The main module is found by matching the target of "exe" with the paths
 * in "maps". The private helpers report failure through errno, which the public functions turn
 * into the thread's last error before they return.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/call_path.h"
#include "platform/identity.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

constexpr const char* kDeletedSuffix = " (deleted)";

// Sets the last error itself, so callers just return their failure value when they get null.
ProcessHandle* ProcessFromHandle(HANDLE process) {
  ProcessHandle* object = LookupHandleAs<ProcessHandle>(process);
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Reads a whole file below the process's /proc folder.
bool ReadProcFile(int proc_fd, const char* name, std::string* text) {
  int fd = openat(proc_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) > 0) text->append(chunk, static_cast<size_t>(n));
  // close may change errno, and callers translate the errno of the failed read. The text may be
  // incomplete when the result is false.
  int saved = errno;
  close(fd);
  errno = saved;
  return n == 0;
}

// The process's executable as a Linux path.
bool ExecutablePath(int proc_fd, std::string* path) {
  std::string target(4096, '\0');
  // readlinkat adds no terminator, so the returned count is the only length; the string is cut to
  // it below.
  ssize_t n = readlinkat(proc_fd, "exe", target.data(), target.size());
  if (n <= 0) return false;
  target.resize(static_cast<size_t>(n));
  if (target.ends_with(kDeletedSuffix)) target.resize(target.size() - strlen(kDeletedSuffix));
  *path = std::move(target);
  return true;
}

// The Win32 error of a failed /proc read: a process that has ended reads as
// ESRCH or ENOENT.
void SetLastErrorFromProcRead() {
  // Reads errno, so nothing that could change it may run between the failed read and this call.
  if (errno == ESRCH || errno == ENOENT) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    SetLastErrorFromErrno();
  }
}

// The start address of the executable's first mapping.
bool MainModuleAddress(int proc_fd, const std::string& executable, uintptr_t* address) {
  std::string maps;
  if (!ReadProcFile(proc_fd, "maps", &maps)) return false;
  std::istringstream lines(maps);
  std::string line;
  while (std::getline(lines, line)) {
    // The path is the last column of a line and the columns before it hold no slash. Lines without
    // one, such as the heap's, have no file behind them.
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string mapped = line.substr(slash);
    // The suffix was also removed from the executable's path, so a replaced file still compares
    // equal.
    if (mapped.ends_with(kDeletedSuffix)) mapped.resize(mapped.size() - strlen(kDeletedSuffix));
    // The first match is the lowest address, since the kernel lists mappings in ascending order. A
    // line starts like "5581a000-5581c000", and strtoull stops at the dash, giving 0x5581a000.
    if (mapped != executable) continue;
    *address = static_cast<uintptr_t>(strtoull(line.c_str(), nullptr, 16));
    return true;
  }
  // No call has failed here, so errno could hold an old value. ENOENT makes the callers report
  // ERROR_INVALID_PARAMETER.
  errno = ENOENT;
  return false;
}

// "Uid:\t0\t0\t0\t0" -> the second field (the effective id).
bool EffectiveId(const std::string& status, const std::string& key, unsigned long* id) {
  // The newline in front ties the key to the start of a line; StatusCredentials puts one before
  // the text so that the first line can match too. The 2 added to the key's length covers the
  // newline and the colon.
  size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return false;
  std::istringstream fields(status.substr(at + key.size() + 2));
  unsigned long real = 0;
  // The real id is read only to get past it. A line with fewer than two numbers gives false.
  return static_cast<bool>(fields >> real >> *id);
}

bool StatusCredentials(const std::string& status, Credentials* credentials) {
  unsigned long uid = 0, gid = 0;
  if (!EffectiveId("\n" + status, "Uid", &uid) || !EffectiveId("\n" + status, "Gid", &gid)) return false;
  credentials->uid = static_cast<uid_t>(uid);
  credentials->gid = static_cast<gid_t>(gid);
  size_t at = status.find("Groups:");
  if (at != std::string::npos) {
    // Skips the 7 characters of "Groups:" and stops at the end of that line, so numbers of later
    // lines are not taken for groups. A line without numbers leaves the list empty.
    std::istringstream fields(status.substr(at + 7, status.find('\n', at) - at - 7));
    unsigned long group;
    while (fields >> group) credentials->groups.push_back(static_cast<gid_t>(group));
  }
  return true;
}

}  // namespace

// The handle object owns the descriptor that OpenProcess opened; nothing else closes it.
ProcessHandle::~ProcessHandle() { close(proc_fd_); }

BOOL EnumProcesses(DWORD* process_ids, DWORD bytes, DWORD* bytes_returned) {
  // A null array is accepted only with a size of 0, when nothing is copied.
  if (bytes_returned == nullptr || (process_ids == nullptr && bytes != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!PassesFaultSeam("EnumProcesses", "/proc")) return FALSE;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  std::vector<DWORD> ids;
  while (struct dirent* entry = readdir(proc)) {
    char* end = nullptr;
    unsigned long id = strtoul(entry->d_name, &end, 10);
    // Keeps only names that are a number from first to last character: "123" passes, while "self"
    // stops strtoul at once.
    if (end != entry->d_name && *end == 0) ids.push_back(static_cast<DWORD>(id));
  }
  closedir(proc);
  std::sort(ids.begin(), ids.end());
  // Only whole ids are written: with four-byte ids, 10 bytes hold 2 and 8 is reported. A full
  // buffer is the only sign that there may be more, so callers should retry with a larger one.
  size_t fit = std::min<size_t>(ids.size(), bytes / sizeof(DWORD));
  std::copy_n(ids.begin(), fit, process_ids);
  *bytes_returned = static_cast<DWORD>(fit * sizeof(DWORD));
  return TRUE;
}

HANDLE OpenProcess(DWORD /*desired_access*/, BOOL /*inherit_handle*/, DWORD process_id) {
  if (process_id == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string folder = "/proc/" + std::to_string(process_id);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromProcRead();
    return nullptr;
  }
  // From here on the descriptor belongs to the handle object.
  return RegisterHandle(std::make_unique<ProcessHandle>(static_cast<pid_t>(process_id), fd));
}

// A fixed value with no object made for it; OpenProcessToken compares against it directly.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) {
  ProcessHandle* object = ProcessFromHandle(process);
  if (object == nullptr) return FALSE;
  if (needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string executable;
  uintptr_t address = 0;
  // The path must be read first, as the search through the mappings compares against it.
  if (!ExecutablePath(object->proc_fd(), &executable) ||
      !MainModuleAddress(object->proc_fd(), executable, &address)) {
    SetLastErrorFromProcRead();
    return FALSE;
  }
  *needed = sizeof(HMODULE);
  // The size is reported even if the array is null or too small, and the call still succeeds, so a
  // caller can ask for the size first.
  if (modules != nullptr && bytes >= sizeof(HMODULE)) modules[0] = reinterpret_cast<HMODULE>(address);
  return TRUE;
}

DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR base_name, DWORD size) {
  ProcessHandle* object = ProcessFromHandle(process);
  if (object == nullptr) return 0;
  if (base_name == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string executable;
  if (!ExecutablePath(object->proc_fd(), &executable)) {
    SetLastErrorFromProcRead();
    return 0;
  }
  // A given module must be the address EnumProcessModules reports for this process. Null skips
  // that check and the reading of the mappings.
  if (module != nullptr) {
    uintptr_t address = 0;
    if (!MainModuleAddress(object->proc_fd(), executable, &address)) {
      SetLastErrorFromProcRead();
      return 0;
    }
    if (reinterpret_cast<HMODULE>(address) != module) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole text is the name.
  std::u16string name = Utf8ToUtf16(executable.substr(executable.rfind('/') + 1));
  // The test for size 0 above keeps size - 1 from wrapping round; the unit left over takes the
  // terminator.
  size_t length = std::min<size_t>(name.size(), size - 1);
  name.copy(base_name, length);
  base_name[length] = 0;
  return static_cast<DWORD>(length);
}

BOOL OpenProcessToken(HANDLE process, DWORD /*desired_access*/, HANDLE* token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Credentials credentials;
  // This path only tells the fault seam which process is meant; the credentials do not depend on
  // it.
  std::string folder = process == GetCurrentProcess() ? std::string("/proc/self") : std::string();
  if (ProcessHandle* object = LookupHandleAs<ProcessHandle>(process)) folder = "/proc/" + std::to_string(object->pid());
  if (!PassesFaultSeam("OpenProcessToken", folder)) return FALSE;
  if (process == GetCurrentProcess()) {
    credentials = ProcessCredentials();
  } else {
    ProcessHandle* object = ProcessFromHandle(process);
    if (object == nullptr) return FALSE;
    std::string status;
    if (!ReadProcFile(object->proc_fd(), "status", &status)) {
      SetLastErrorFromProcRead();
      return FALSE;
    }
    // The file was read but lacks a usable Uid or Gid line, which is bad data rather than a
    // process that has ended.
    if (!StatusCredentials(status, &credentials)) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
  }
  *token = CreateTokenHandle(std::move(credentials));
  return TRUE;
}
