#include "sources/search_collection.h"

#include <string>
#include <vector>

#include "engine/job_engine.h"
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

int32_t CollectSearchFiles(CJobEngine& engine, std::u16string_view selected) {
  std::u16string path(selected);
  if (!IsFixedDiskPath(path.c_str())) return 0;
  if (IsSkippedFolder(engine, path)) return 0;
  if (engine.Report(0, 11, 0, 0, 0, nullptr, nullptr) != 0) {
    engine.WriteLog(0, kResultDeclined, 0, 3, u"User Canceled.");
    return kResultDeclined;
  }

  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    engine.WriteLog(1, static_cast<int32_t>(GetLastError()), 0, 2, u"Open file error.");
    return 0;
  }
  const DWORD attributes = data.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!IsExcludedByExtension(engine, NameOf(path))) engine.m_Job.m_CollectedFiles.push_back(path);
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
      if (IsDotEntry(entry)) continue;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        sub_folders.push_back(ChildPath(path, entry));
      } else if (!IsExcludedByExtension(engine, entry.cFileName)) {
        engine.m_Job.m_CollectedFiles.push_back(ChildPath(path, entry));
      }
    } while (search.Next(&entry));
  }
  for (const std::u16string& folder : sub_folders) {
    int32_t result = CollectSearchFiles(engine, folder);
    if (result != 0) return result;
  }
  return 0;
}
