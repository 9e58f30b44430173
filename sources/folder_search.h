// One open search of a folder's entries ("<folder>\*"), closed when the
// object goes away. The walks hold one per folder level and close it before
// they descend.
#ifndef KESTRUN_SOURCES_FOLDER_SEARCH_H_
#define KESTRUN_SOURCES_FOLDER_SEARCH_H_

#include <string>
#include <string_view>

#include "platform/attributes.h"
#include "platform/find.h"
#include "platform/format.h"

class FolderSearch {
 public:
  // Starts the search; `first` receives the first entry. Check IsOpen.
  // `additional_flags` as FindFirstFileExW takes them.
  FolderSearch(std::u16string_view folder, WIN32_FIND_DATAW* first, DWORD additional_flags = 0)
      : handle_(FindFirstFileExW(FormatText(u"%s\\*", folder).c_str(), FindExInfoBasic, first,
                                 FindExSearchNameMatch, nullptr, additional_flags)) {}
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;
  ~FolderSearch() { Close(); }

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // `entry`, which this search returned, as the data pump can open it from
  // the search's folder.
  FoundEntry Found(const WIN32_FIND_DATAW& entry) const { return FoundEntry{handle_, &entry}; }
  // The next entry; false at the end or when the listing fails (the last
  // error then says which: ERROR_NO_MORE_FILES at the end).
  bool Next(WIN32_FIND_DATAW* entry) { return FindNextFileW(handle_, entry) != FALSE; }
  void Close() {
    if (IsOpen()) FindClose(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// True for the "." and ".." entries of a search.
inline bool IsDotEntry(const WIN32_FIND_DATAW& entry) {
  std::u16string_view name(entry.cFileName);
  return name == u"." || name == u"..";
}

// The error of an entry that was listed but was gone when its details were
// read (platform/find.h); 0 for an entry that is there.
inline DWORD VanishedEntryError(const WIN32_FIND_DATAW& entry) { return entry.dwReserved1; }

// Whether a folder entry is where another file system is mounted
// (platform/find.h).
inline bool IsMountedFolder(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

// "%s\%s" of a folder and an entry name, made in one allocation: the walks
// make one for every entry.
inline std::u16string ChildPath(std::u16string_view folder, const WIN32_FIND_DATAW& entry) {
  const std::u16string_view name(entry.cFileName);
  std::u16string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).push_back(u'\\');
  path.append(name);
  return path;
}

#endif  // KESTRUN_SOURCES_FOLDER_SEARCH_H_
