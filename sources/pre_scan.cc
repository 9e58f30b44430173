#include "sources/pre_scan.h"

#include <deque>
#include <list>
#include <string>
#include <unordered_set>

#include "sources/backup_job.h"
#include "platform/attributes.h"
#include "platform/win_error.h"
#include "sources/exclude_filter.h"
#include "sources/folder_search.h"

namespace {

// Reports the scan's progress; the host's non-zero answer is logged.
int32_t ReportScan(const BackupJob& job) {
  int32_t answer = job.channel.Report(kReportKindBackup, kReportCodePreScan, 0, 0, 0, nullptr);
  if (answer != 0)
    job.channel.WriteLog(0, answer, kJobKindBackup, kLogLevelError, u"User Canceled.");
  return answer;
}

// The collected files that one scan found below its path. Lookups are by
// hash, so a large folder against a long collected-file list costs one pass
// over each; the found paths leave the list when the scan ends.
class CollectedMatches {
 public:
  CollectedMatches(const BackupJob& job, bool keep_collected)
      : list_(job.m_Definition.m_CollectedFiles), active_(!keep_collected && !list_.empty()) {
    if (active_) collected_.insert(list_.begin(), list_.end());
  }
  CollectedMatches(const CollectedMatches&) = delete;
  CollectedMatches& operator=(const CollectedMatches&) = delete;
  ~CollectedMatches() {
    if (found_.empty()) return;
    list_.remove_if([this](const std::u16string& path) { return found_.count(path) != 0; });
  }

  bool active() const { return active_; }
  void Found(std::u16string path) {
    if (active_ && collected_.count(path) != 0) found_.insert(std::move(path));
  }

 private:
  std::list<std::u16string>& list_;
  const bool active_;
  std::unordered_set<std::u16string> collected_;
  std::unordered_set<std::u16string> found_;
};

uint64_t SizeOf(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

}  // namespace

int32_t PreScanSelection(const BackupJob& job, std::u16string_view selected, uint64_t& entries,
                         uint64_t& bytes, bool keep_collected) {
  int32_t answer = ReportScan(job);
  if (answer != 0) return answer;

  // The walks store a folder's entries as "%s\%s" of the folder without its
  // trailing backslash; the paths compared with the collected files are
  // formed the same way.
  std::u16string path(selected);
  if (path.size() > 1 && path.back() == u'\\') path.pop_back();

  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup, kLogLevelWarning,
                         u"Open file error.");
    return 0;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    bytes += SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    entries += 1;
    CollectedMatches(job, keep_collected).Found(path);
    return 0;
  }
  // The backup walk does not enter a selected folder link, so nothing below
  // it may be taken out of the collected files.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return 0;

  CollectedMatches collected(job, keep_collected);
  std::deque<std::u16string> queue{path};
  while (!queue.empty()) {
    const std::u16string folder = std::move(queue.front());
    queue.pop_front();
    WIN32_FIND_DATAW entry{};
    // Only kinds and sizes are counted here.
    FolderSearch search(folder, &entry, FIND_FIRST_EX_WITHOUT_ENCRYPTION);
    if (!search.IsOpen()) continue;
    do {
      answer = ReportScan(job);
      if (answer != 0) return answer;
      if (IsDotEntry(entry) || VanishedEntryError(entry) != 0) continue;
      const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (IsOtherFileSystemLeftOut(job, entry)) continue;
      if (IsExcludedEntry(job, path, ChildPath(folder, entry), is_folder)) continue;
      entries += 1;
      if (is_folder) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
          queue.push_back(ChildPath(folder, entry));
        }
      } else {
        bytes += SizeOf(entry.nFileSizeHigh, entry.nFileSizeLow);
        if (collected.active()) collected.Found(ChildPath(folder, entry));
      }
    } while (search.Next(&entry));
  }
  return 0;
}
