#include "sources/backup_walk.h"

#include <string>
#include <vector>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "engine/job_engine.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/win_error.h"
#include "sources/entry_record.h"
#include "sources/folder_search.h"
#include "sources/incremental.h"
#include "sources/skip_report.h"
#include "sources/walk_steps.h"

namespace {

// The part of `path` before its last backslash; empty when it has none.
std::u16string_view ParentOf(std::u16string_view path) {
  size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash);
}

// Whether the entry must be stored in this run: always in a full backup,
// in an incremental one unless the catalog holds it unchanged.
bool MustStore(CJobEngine& engine, std::u16string_view path, FILETIME last_write) {
  return BackupMode(engine) == 0 || NeedsBackup(engine, path, last_write);
}

// Reports the entry about to be stored; the host's non-zero answer is
// logged and returned.
int32_t ReportProgress(CJobEngine& engine, const std::u16string& path) {
  int32_t answer = engine.Report(0, 5, OverallProgress(engine), 0, 0, path.c_str(), nullptr);
  if (answer != 0) engine.WriteLog(0, answer, 0, 3, u"User Canceled.");
  return answer;
}

// An entry that a step of another subsystem could not record, store or
// catalogue: that step's code, with the engine's system-error flag.
void ReportFailed(CJobEngine& engine, std::u16string_view path, int32_t code) {
  ReportSkipped(engine, path, code, engine.m_bSystemError, 0);
}

// An entry whose Win32 call just failed: the thread's last error, flagged as
// a Win32 code.
void ReportWin32Failure(CJobEngine& engine, std::u16string_view path) {
  ReportSkipped(engine, path, static_cast<int32_t>(GetLastError()), 1, 0);
}

// Records a folder from its attributes and adds it to the catalog: the
// parent entry of a single file. False when it failed and was reported
// (under `reported_path`).
bool RecordParentFolder(CJobEngine& engine, std::u16string_view folder,
                        std::u16string_view reported_path) {
  const std::u16string parent(folder);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(parent.c_str(), GetFileExInfoStandard, &data)) {
    ReportWin32Failure(engine, reported_path);
    return false;
  }
  int32_t code = RecordEntryFromAttributes(engine, data, parent, kEntryTypeFolder);
  if (code == 0) code = AddCurrentToCatalog(engine);
  if (code != 0) {
    ReportFailed(engine, reported_path, code);
    return false;
  }
  return true;
}

// Stores the data of the current record's item and catalogues the record.
// Failures are reported under `reported_path`; the result is non-zero only
// for a pump failure while the stop flag is set.
int32_t StoreAndCatalog(CJobEngine& engine, std::u16string_view data_path,
                        std::u16string_view reported_path) {
  int32_t code = StoreItemData(engine, data_path);
  if (code != 0) {
    if (engine.m_bStop != 0) return code;
    ReportFailed(engine, reported_path, code);
    return 0;
  }
  code = AddCurrentToCatalog(engine);
  if (code != 0) ReportFailed(engine, reported_path, code);
  return 0;
}

// One file entry of a folder search.
int32_t BackupFolderFile(CJobEngine& engine, std::u16string_view folder,
                         const WIN32_FIND_DATAW& entry) {
  const std::u16string full = ChildPath(folder, entry);
  if (!MustStore(engine, full, entry.ftLastWriteTime)) return 0;
  int32_t answer = ReportProgress(engine, full);
  if (answer != 0) return answer;
  int32_t code = RecordEntry(engine, entry, full, kEntryTypeFile);
  if (code != 0) {
    ReportFailed(engine, full, code);
    return 0;
  }
  return StoreAndCatalog(engine, full, full);
}

int32_t BackupFolder(CJobEngine& engine, const std::u16string& path) {
  std::vector<std::u16string> sub_folders;
  {
    WIN32_FIND_DATAW entry{};
    FolderSearch search(path, &entry);
    if (!search.IsOpen()) {
      ReportWin32Failure(engine, path);
      return 0;
    }
    // The first entry is the folder's own "." entry, with its attributes
    // and times (on a drive without one, the first real entry).
    int32_t code = RecordEntry(engine, entry, path, kEntryTypeFolder);
    if (code != 0) {
      ReportFailed(engine, path, code);
      return 0;
    }
    code = StoreItemData(engine, path);
    if (code != 0) {
      ReportFailed(engine, path, code);
      return engine.m_bStop != 0 ? code : 0;
    }
    code = AddCurrentToCatalog(engine);
    if (code != 0) {
      ReportFailed(engine, path, code);
      return 0;
    }
    do {
      if (IsDotEntry(entry)) continue;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        sub_folders.push_back(ChildPath(path, entry));
        continue;
      }
      code = BackupFolderFile(engine, path, entry);
      if (code != 0) return code;
    } while (search.Next(&entry));
    // A listing that broke off is reported: the folder's later entries are
    // missing from the set.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) ReportSkipped(engine, path, static_cast<int32_t>(error), 1, 0);
  }
  for (const std::u16string& folder : sub_folders) {
    int32_t code = BackupSelection(engine, folder);
    if (code != 0) return code;
  }
  return 0;
}

int32_t BackupSingleFile(CJobEngine& engine, const std::u16string& path,
                         const WIN32_FILE_ATTRIBUTE_DATA& data) {
  if (!MustStore(engine, path, data.ftLastWriteTime)) return 0;
  int32_t answer = ReportProgress(engine, path);
  if (answer != 0) return answer;
  if (!RecordParentFolder(engine, ParentOf(path), path)) return 0;
  int32_t code = RecordEntryFromAttributes(engine, data, path, kEntryTypeFile);
  if (code != 0) {
    ReportFailed(engine, path, code);
    return 0;
  }
  return StoreAndCatalog(engine, path, path);
}

}  // namespace

int32_t BackupSelection(CJobEngine& engine, std::u16string_view selected) {
  std::u16string path(selected);
  if (path.size() > 1 && path.back() == u'\\') path.pop_back();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    ReportWin32Failure(engine, path);
    return 0;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return BackupSingleFile(engine, path, data);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return 0;
  return BackupFolder(engine, path);
}

int32_t BackupFileAs(CJobEngine& engine, std::u16string_view source_path,
                     std::u16string_view catalog_path) {
  const std::u16string source(source_path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &data)) {
    ReportWin32Failure(engine, source);
    return 0;
  }
  const std::u16string stored_as(catalog_path);
  int32_t answer = ReportProgress(engine, stored_as);
  if (answer != 0) return answer;
  if (!RecordParentFolder(engine, ParentOf(stored_as), source)) return 0;
  // The record carries the catalog path from the start, so that every
  // portion of a file cut across pieces is catalogued under it.
  int32_t code = RecordEntryFromAttributes(engine, data, stored_as, kEntryTypeFile);
  if (code != 0) {
    ReportFailed(engine, source, code);
    return 0;
  }
  code = StoreItemData(engine, source);
  if (code != 0) {
    if (engine.m_bStop != 0) return code;
    ReportFailed(engine, source, code);
    return 0;
  }
  code = AddCurrentToCatalog(engine);
  if (code != 0) {
    ReportFailed(engine, source, code);
    return 0;
  }
  DeleteFileW(source.c_str());
  return 0;
}
