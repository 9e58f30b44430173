/*
 * Serves Win32-style wildcard searches from Linux directory listings, turning entries into
 * WIN32_FIND_DATAW records. FindFirstFileExW splits its text at the last separator; a plain name
 * becomes one lookup and a SingleSearch with nothing left to return, while a wildcard opens the
 * folder and makes a FolderSearch. The first match is fetched before the handle is registered, so
 * a handle exists only once an entry was found. FindNextFileW then advances that same object, and
 * OpenFoundEntryW opens entries through its directory descriptor. A false result from the search
 * leaves its cause in errno, which has to be read before another call changes it.
 */
#include "platform/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/name_escape.h"
#include "platform/attributes.h"
#include "platform/call_path.h"
#include "platform/open_entry.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool HasWildcard(std::u16string_view pattern) { return pattern.find_first_of(u"*?") != std::u16string_view::npos; }

// The separator is added only where it is lacking, so "/" and "usr" give "/usr", and "/tmp" and
// "a" give "/tmp/a".
std::string JoinLinux(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

void FillFindData(const FileFacts& facts, std::u16string_view name, WIN32_FIND_DATAW* data) {
  // Clearing the whole record leaves dwReserved1 zero and cAlternateFileName empty. Callers that
  // set dwReserved1 or replace dwReserved0 must therefore do it after this function.
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = facts.attributes;
  data->ftCreationTime = facts.creation;
  data->ftLastAccessTime = facts.last_access;
  data->ftLastWriteTime = facts.last_write;
  // The 64-bit size is split in halves: 0x100000005 gives a high part of 1 and a low part of 5.
  data->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(facts.size & 0xFFFFFFFFu);
  data->dwReserved0 = facts.reparse_tag;
  CopyToField(data->cFileName, MAX_PATH, name);
}

struct DirCloser {
  // closedir also closes the descriptor that dirfd returns, so that descriptor must not be closed
  // separately.
  void operator()(DIR* dir) const { closedir(dir); }
};

// One running folder search: "." and ".." first, then the listing.
class FolderSearch : public HandleObject {
 public:
  FolderSearch(std::unique_ptr<DIR, DirCloser> dir, std::string folder, dev_t folder_dev, std::u16string pattern,
               bool with_encryption)
      : dir_(std::move(dir)),
        folder_(std::move(folder)),
        folder_dev_(folder_dev),
        pattern_(std::move(pattern)),
        with_encryption_(with_encryption) {}

  // Fills the next matching entry; false at the end (or on a listing error,
  // with errno set and the search ended).
  bool Next(WIN32_FIND_DATAW* data) {
    while (stage_ < 2) {
      const char* dots = stage_ == 0 ? "." : "..";
      // The stage moves on before the attempt, so a dot entry that does not match or cannot be
      // emitted is not tried again. With the pattern ".?", "." is passed over and ".." is
      // returned.
      ++stage_;
      if (NameMatchesPattern(Utf8ToUtf16(dots), pattern_) && Emit(dots, Utf8ToUtf16(dots), data, DT_UNKNOWN)) {
        return true;
      }
    }
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is cleared on each round because the lookups in Emit may have left a value in it.
      errno = 0;
      struct dirent* entry = readdir(dir_.get());
      if (entry == nullptr) return false;
      // This view points into the dirent, which a later readdir may overwrite; Emit copies the
      // name into entry_name_ so that it outlives the call.
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Patterns are compared with the Windows form of the name, the same form the caller gets in
      // cFileName.
      std::u16string windows_name = WindowsNameFromLinux(name);
      if (!matches_all_ && !NameMatchesPattern(windows_name, pattern_)) continue;
      if (Emit(name, windows_name, data, entry->d_type)) return true;
    }
  }

  // Opens the entry named `windows_name` from the open folder.
  HANDLE OpenEntry(std::u16string_view windows_name, bool listed_as_regular, DWORD flags) {
    // The comparison is by name and not by record, so a caller may pass a copy of the data. A
    // match reuses the exact Linux name from the listing without converting back.
    if (windows_name != entry_windows_name_) {
      // Not the entry returned last: its Linux name and path are made anew.
      std::string name = LinuxNameFromWindows(windows_name);
      return OpenEntryForReading(dirfd(dir_.get()), name, name == "." ? folder_ : JoinLinux(folder_, name),
                                 flags, listed_as_regular);
    }
    return OpenEntryForReading(dirfd(dir_.get()), entry_name_, entry_path_, flags, listed_as_regular);
  }

 private:
  // Entries are looked up from the open folder. The folder's own entry is
  // looked up by its path: that needs no search permission on the folder
  // itself, and its parent's device (looked up) tells a mount point.
  bool Emit(std::string_view name, std::u16string_view windows_name, WIN32_FIND_DATAW* data,
            unsigned char d_type) {
    FileFacts facts;
    DWORD error;
    entry_windows_name_.assign(windows_name);
    if (name == ".") {
      error = QueryFileFacts(folder_, name, 0, &facts);
    } else {
      entry_name_.assign(name);
      entry_path_ = JoinLinux(folder_, name);
      error = QueryEntryFacts(dirfd(dir_.get()), entry_name_, entry_path_, folder_dev_, &facts, with_encryption_);
    }
    // Next treats this false as a skipped entry and goes on to "..".
    if (error == ERROR_FILE_NOT_FOUND && name == ".") return false;  // the folder went away
    if (error == ERROR_FILE_NOT_FOUND) {
      // Gone since it was listed: still returned, so that the caller can say
      // so, with what the listing knew and the error in dwReserved1.
      facts = FileFacts();
      // Whatever is not DT_DIR counts as a file here, including DT_UNKNOWN, which some file
      // systems report for their entries.
      facts.attributes = d_type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
      FillFindData(facts, windows_name, data);
      data->dwReserved1 = ERROR_FILE_NOT_FOUND;
      return true;
    }
    if (error != ERROR_SUCCESS) {
      // Listed but not reachable (a folder without search permission): the
      // name is still reported, with what the listing says about it.
      facts = FileFacts();
      facts.attributes = d_type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    }
    FillFindData(facts, windows_name, data);
    // The tag replaces the one FillFindData wrote, so this has to follow it. The attribute tests
    // come first and spare plain files and reparse points the extra fstatat.
    if (name != "." && name != ".." && (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && HoldsAnotherFileSystem(name)) {
      data->dwReserved0 = IO_REPARSE_TAG_MOUNT_POINT;
    }
    if (name == ".") {
      entry_name_.assign(name);
      // The folder's own path is stored, not "<folder>/.", matching the path OpenEntry builds for
      // ".".
      entry_path_ = folder_;
    }
    return true;
  }

  // Whether the folder entry `name` is where another file system is mounted.
  bool HoldsAnotherFileSystem(std::string_view name) {
    entry_name_.assign(name);
    struct stat st;
    // For a mount point this yields the device of the mounted file system, so an entry on device 9
    // inside a folder on device 5 is reported. A device of 0 for the folder means it is unknown,
    // and then nothing is.
    if (fstatat(dirfd(dir_.get()), entry_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return folder_dev_ != 0 && st.st_dev != folder_dev_;
  }

  std::unique_ptr<DIR, DirCloser> dir_;
  std::string folder_;
  dev_t folder_dev_;
  std::u16string pattern_;
  bool with_encryption_;
  // This initializer reads pattern_, so it must stay declared after it: members are initialized in
  // declaration order.
  bool matches_all_ = pattern_ == u"*" || pattern_ == u"*.*";
  std::string entry_name_;  // the Linux name of the entry returned last
  std::string entry_path_;  // and its whole Linux path
  std::u16string entry_windows_name_;  // and the name it was returned under
  // 0 means "." is next, 1 means ".." is next, and 2 means the listing itself.
  int stage_ = 0;
};

// A search for one named entry: it has been reported by FindFirstFileW.
class SingleSearch : public HandleObject {};

}  // namespace

bool NameMatchesPattern(std::u16string_view name, std::u16string_view pattern) {
  // Without this the dot would be literal and "noext" would not match.
  if (pattern == u"*.*") pattern = u"*";
  // Iterative wildcard match with one backtrack point for the last '*'.
  size_t n = 0, p = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // The star first takes no characters at all; resume marks where the rest of the pattern was
      // first tried.
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last star takes one more character and the rest is tried again. For
      // "abcabd" and "*abd", the try at 0 fails on "c", those at 1 and 2 fail at once, and the one
      // at 3 reaches the end.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Leftover stars match nothing, but another leftover character fails: "a" against "a?" ends with
  // the "?" unused.
  return p == pattern.size();
}

HANDLE FindFirstFileW(LPCWSTR file_name, WIN32_FIND_DATAW* find_data) {
  return FindFirstFileExW(file_name, FindExInfoStandard, find_data, FindExSearchNameMatch, nullptr, 0);
}

HANDLE FindFirstFileExW(LPCWSTR file_name, FINDEX_INFO_LEVELS info_level, void* data,
                        FINDEX_SEARCH_OPS search_op, void* search_filter, DWORD additional_flags) {
  auto* find_data = static_cast<WIN32_FIND_DATAW*>(data);
  if (file_name == nullptr || find_data == nullptr || search_op != FindExSearchNameMatch ||
      search_filter != nullptr || (info_level != FindExInfoStandard && info_level != FindExInfoBasic) ||
      (additional_flags & ~FIND_FIRST_EX_WITHOUT_ENCRYPTION) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view full(file_name, TextLength(file_name));
  // sep ends up one past the last separator, or 0 without one. For "C:\d\*.txt" it is 5, giving
  // the pattern "*.txt" and the folder "C:\d".
  size_t sep = full.size();
  while (sep > 0 && !IsSeparator(full[sep - 1])) --sep;
  std::u16string_view pattern = full.substr(sep);
  // With sep at 1 the separator is itself the folder, as in "\*", and must be kept.
  std::u16string_view folder_text = sep == 0 ? std::u16string_view(u".") : full.substr(0, sep == 1 ? 1 : sep - 1);
  // Dropping the separator from "C:\*" would leave a bare "C:", so the root's separator is put
  // back.
  if (folder_text.size() == 2 && folder_text[1] == u':') folder_text = full.substr(0, 3);  // "C:\*"

  std::u16string folder_w(folder_text);
  std::string folder;
  if (!ResolveCallPath("FindFirstFileW", folder_w.c_str(), &folder)) return INVALID_HANDLE_VALUE;
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  if (!HasWildcard(pattern)) {
    std::string name = LinuxNameFromWindows(pattern);
    std::string path = name == "." ? folder : JoinLinux(folder, name);
    FileFacts facts;
    DWORD error = QueryFileFacts(path, name, 0, &facts);
    // A missing name and a missing folder both arrive as not found; PathError settles which one is
    // reported.
    if (error == ERROR_FILE_NOT_FOUND) error = PathError(path, ENOENT);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    FillFindData(facts, pattern, find_data);
    return RegisterHandle(std::make_unique<SingleSearch>());
  }

  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) {
    // errno is saved first, before another call can change it.
    int e = errno;
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(e));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // The device is read from the open descriptor, so it belongs to the very folder being listed; 0
  // records that it could not be read.
  dev_t folder_dev = fstat(dirfd(dir.get()), &st) == 0 ? st.st_dev : 0;
  const bool with_encryption = (additional_flags & FIND_FIRST_EX_WITHOUT_ENCRYPTION) == 0;
  auto search = std::make_unique<FolderSearch>(std::move(dir), folder, folder_dev, std::u16string(pattern),
                                               with_encryption);
  if (!search->Next(find_data)) {
    // errno is still 0 when the listing simply ended without a match. On this exit the unique_ptr
    // closes the directory.
    SetLastError(errno != 0 ? Win32ErrorFromErrno(errno) : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* find_data) {
  HandleObject* object = LookupHandle(find);
  // A dynamic_cast of a null pointer gives null, so an object that is null or of another kind
  // falls through to ERROR_INVALID_HANDLE.
  if (dynamic_cast<SingleSearch*>(object) != nullptr) return FailWith(ERROR_NO_MORE_FILES);
  auto* search = dynamic_cast<FolderSearch*>(object);
  if (search == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (search->Next(find_data)) return TRUE;
  return FailWith(errno != 0 ? Win32ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
}

HANDLE OpenFoundEntryW(const FoundEntry& entry, DWORD flags_and_attributes) {
  auto* search = LookupHandleAs<FolderSearch>(entry.search);
  if (search == nullptr || entry.data == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD attributes = entry.data->dwFileAttributes;
  // ARCHIVE alone is not enough, since symbolic links carry it together with REPARSE_POINT.
  const bool listed_as_regular = (attributes & FILE_ATTRIBUTE_ARCHIVE) != 0 &&
                                 (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  std::u16string_view name(entry.data->cFileName, TextLength(entry.data->cFileName));
  return search->OpenEntry(name, listed_as_regular, flags_and_attributes);
}

BOOL FindClose(HANDLE find) {
  HandleObject* object = LookupHandle(find);
  // Checking the kind first keeps a handle of another sort, such as an open file, from being
  // closed here.
  if (dynamic_cast<SingleSearch*>(object) == nullptr && dynamic_cast<FolderSearch*>(object) == nullptr) {
    return FailWith(ERROR_INVALID_HANDLE);
  }
  return CloseHandle(find);
}
