#include "sources/backup_walk.h"

#include <string>
#include <vector>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "sources/backup_job.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/win_error.h"
#include "sources/entry_record.h"
#include "sources/exclude_filter.h"
#include "sources/folder_listing.h"
#include "sources/folder_search.h"
#include "sources/incremental.h"
#include "sources/walk_steps.h"

namespace {

// The part of `path` before its last backslash; empty when it has none.
std::u16string_view ParentOf(std::u16string_view path) {
  size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash);
}

// Reports the entry about to be stored; the host's non-zero answer is
// logged and returned.
int32_t ReportProgress(const BackupJob& job, const std::u16string& path) {
  int32_t answer = job.channel.Report(kReportKindBackup, kReportCodeProgress, OverallProgress(job),
                                      0, 0, path.c_str());
  if (answer != 0)
    job.channel.WriteLog(0, answer, kJobKindBackup, kLogLevelError, u"User Canceled.");
  return answer;
}

// An entry that a step of another subsystem could not record, store or
// catalogue: that step's code, with the job's system-error flag.
void ReportFailed(const BackupJob& job, std::u16string_view path, int32_t code) {
  job.channel.ReportSkipped(path, code, job.channel.SystemError(), kJobKindBackup);
}

// An entry whose Win32 call just failed: the thread's last error, flagged as
// a Win32 code.
void ReportWin32Failure(const BackupJob& job, std::u16string_view path) {
  job.channel.ReportSkipped(path, static_cast<int32_t>(GetLastError()), 1, kJobKindBackup);
}

// Records a folder from its attributes and adds it to the catalog: the
// parent entry of a single file. False when it failed and was reported
// (under `reported_path`).
bool RecordParentFolder(const BackupJob& job, std::u16string_view folder,
                        std::u16string_view reported_path) {
  const std::u16string parent(folder);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(parent.c_str(), GetFileExInfoStandard, &data)) {
    ReportWin32Failure(job, reported_path);
    return false;
  }
  int32_t code = RecordEntryFromAttributes(job, data, parent, kEntryTypeFolder);
  if (code == 0) code = AddCurrentToCatalog(job);
  if (code != 0) {
    ReportFailed(job, reported_path, code);
    return false;
  }
  return true;
}

// Stores the data of the current record's item and catalogues the record.
// Failures are reported under `reported_path`; the result is non-zero only
// for a pump failure while the stop flag is set. `found` is the item as a
// folder search returned it, or null.
int32_t StoreAndCatalog(const BackupJob& job, std::u16string_view data_path,
                        std::u16string_view reported_path, const FoundEntry* found = nullptr) {
  int32_t code = StoreItemData(job, data_path, found);
  if (code != 0) {
    if (job.channel.StopRequested() != 0) return code;
    ReportFailed(job, reported_path, code);
    return 0;
  }
  code = AddCurrentToCatalog(job);
  if (code != 0) ReportFailed(job, reported_path, code);
  return 0;
}

// One file entry of a folder search that the walk stores.
int32_t BackupFolderFile(const BackupJob& job, const FolderSearch& search, const ListedEntry& listed) {
  const std::u16string& full = listed.path;
  int32_t answer = ReportProgress(job, full);
  if (answer != 0) return answer;
  int32_t code = RecordEntry(job, listed.data, full, kEntryTypeFile);
  if (code != 0) {
    ReportFailed(job, full, code);
    return 0;
  }
  const FoundEntry found = search.Found(listed.data);
  return StoreAndCatalog(job, full, full, &found);
}

// One entry of a folder search as ClassifyEntry decided; a folder is kept
// in `sub_folders` for later.
int32_t BackupListedEntry(const BackupJob& job, const FolderSearch& search, ListedEntry& listed,
                          std::vector<std::u16string>* sub_folders) {
  switch (listed.step) {
    case EntryStep::kVanished:
      // Listed, then gone before it could be looked at: said, not lost.
      job.channel.ReportSkipped(listed.path, static_cast<int32_t>(VanishedEntryError(listed.data)), 1,
                                kJobKindBackup);
      return 0;
    case EntryStep::kFolder:
      sub_folders->push_back(std::move(listed.path));
      return 0;
    case EntryStep::kSocket:
      // A socket holds nothing that could be stored or made again: it is
      // reported and passed over, as tar does.
      job.channel.ReportSkipped(listed.path, static_cast<int32_t>(ERROR_NOT_SUPPORTED), 1,
                                kJobKindBackup);
      return 0;
    case EntryStep::kStore:
      return BackupFolderFile(job, search, listed);
    case EntryStep::kPass:
    case EntryStep::kLeftOut:
    case EntryStep::kUnchanged:
      return 0;
  }
  return 0;
}

int32_t BackupFolder(const BackupJob& job, const std::u16string& path) {
  std::vector<std::u16string> sub_folders;
  {
    WIN32_FIND_DATAW entry{};
    FolderSearch search(path, &entry);
    if (!search.IsOpen()) {
      ReportWin32Failure(job, path);
      return 0;
    }
    // The first entry is the folder's own "." entry, with its attributes
    // and times (on a drive without one, the first real entry).
    int32_t code = RecordEntry(job, entry, path, kEntryTypeFolder);
    if (code != 0) {
      ReportFailed(job, path, code);
      return 0;
    }
    code = StoreItemData(job, path);
    if (code != 0) {
      ReportFailed(job, path, code);
      return job.channel.StopRequested() != 0 ? code : 0;
    }
    code = AddCurrentToCatalog(job);
    if (code != 0) {
      ReportFailed(job, path, code);
      return 0;
    }
    const std::u16string root(SelectedRootOf(job, path));
    FolderListing listing(job, search, path, root, entry);
    while (ListedEntry* listed = listing.Next()) {
      code = BackupListedEntry(job, search, *listed, &sub_folders);
      if (code != 0) return code;
    }
    // A listing that broke off is reported: the folder's later entries are
    // missing from the set.
    if (listing.error() != ERROR_NO_MORE_FILES)
      job.channel.ReportSkipped(path, static_cast<int32_t>(listing.error()), 1, kJobKindBackup);
  }
  for (const std::u16string& folder : sub_folders) {
    int32_t code = BackupSelection(job, folder);
    if (code != 0) return code;
  }
  return 0;
}

int32_t BackupSingleFile(const BackupJob& job, const std::u16string& path,
                         const WIN32_FILE_ATTRIBUTE_DATA& data) {
  if (!MustStore(job, path, data.ftLastWriteTime)) return 0;
  int32_t answer = ReportProgress(job, path);
  if (answer != 0) return answer;
  if (!RecordParentFolder(job, ParentOf(path), path)) return 0;
  int32_t code = RecordEntryFromAttributes(job, data, path, kEntryTypeFile);
  if (code != 0) {
    ReportFailed(job, path, code);
    return 0;
  }
  return StoreAndCatalog(job, path, path);
}

}  // namespace

int32_t BackupSelection(const BackupJob& job, std::u16string_view selected) {
  std::u16string path(selected);
  if (path.size() > 1 && path.back() == u'\\') path.pop_back();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    ReportWin32Failure(job, path);
    return 0;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return BackupSingleFile(job, path, data);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return 0;
  return BackupFolder(job, path);
}

int32_t BackupFileAs(const BackupJob& job, std::u16string_view source_path,
                     std::u16string_view catalog_path) {
  const std::u16string source(source_path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &data)) {
    ReportWin32Failure(job, source);
    return 0;
  }
  const std::u16string stored_as(catalog_path);
  int32_t answer = ReportProgress(job, stored_as);
  if (answer != 0) return answer;
  if (!RecordParentFolder(job, ParentOf(stored_as), source)) return 0;
  // The record carries the catalog path from the start, so that every
  // portion of a file cut across pieces is catalogued under it.
  int32_t code = RecordEntryFromAttributes(job, data, stored_as, kEntryTypeFile);
  if (code != 0) {
    ReportFailed(job, source, code);
    return 0;
  }
  code = StoreItemData(job, source);
  if (code != 0) {
    if (job.channel.StopRequested() != 0) return code;
    ReportFailed(job, source, code);
    return 0;
  }
  code = AddCurrentToCatalog(job);
  if (code != 0) {
    ReportFailed(job, source, code);
    return 0;
  }
  DeleteFileW(source.c_str());
  return 0;
}
