#include "sources/search_collection.h"

#include <string>
#include <vector>

#include "sources/backup_job.h"
#include "platform/attributes.h"
#include "platform/win_error.h"
#include "sources/folder_search.h"
#include "sources/include_filter.h"
#include "sources/selection_checks.h"

namespace {

// The name part of a path: what the extension filter looks at, so that a
// '.' in a folder name never passes for the file's extension.
std::u16string_view NameOf(std::u16string_view path) {
  size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32_t CollectSearchFiles(const BackupJob& job, std::u16string_view selected) {
  std::u16string path(selected);
  if (!IsFixedDiskPath(path.c_str())) return 0;
  if (IsSkippedFolder(job, path)) return 0;
  if (job.channel.Report(kReportKindBackup, kReportCodeSearch, 0, 0, 0, nullptr) != 0) {
    job.channel.WriteLog(0, kResultDeclined, kJobKindBackup, kLogLevelError, u"User Canceled.");
    return kResultDeclined;
  }

  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup, kLogLevelWarning,
                         u"Open file error.");
    return 0;
  }
  const DWORD attributes = data.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!IsExcludedByExtension(job, NameOf(path)))
      job.m_Definition.m_CollectedFiles.push_back(path);
    return 0;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return 0;

  if (path.size() > 1 && path.back() == u'\\') path.pop_back();
  std::vector<std::u16string> sub_folders;
  {
    WIN32_FIND_DATAW entry{};
    FolderSearch search(path, &entry);
    if (!search.IsOpen()) return 0;
    do {
      // An entry gone since it was listed has nothing to collect.
      if (IsDotEntry(entry) || VanishedEntryError(entry) != 0) continue;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A removable, network or optical file system mounted below the
        // searched folder collects nothing, as such a drive does.
        if (IsMountedFolder(entry) && !IsFixedDiskFolder(ChildPath(path, entry))) continue;
        sub_folders.push_back(ChildPath(path, entry));
      } else if (!IsExcludedByExtension(job, entry.cFileName)) {
        job.m_Definition.m_CollectedFiles.push_back(ChildPath(path, entry));
      }
    } while (search.Next(&entry));
  }
  for (const std::u16string& folder : sub_folders) {
    int32_t result = CollectSearchFiles(job, folder);
    if (result != 0) return result;
  }
  return 0;
}
