/*
 * Turns a directory listing or a file's attribute data into a record at the end of the job's
 * record list. The two entry points differ in how they build and name the record; AddRecord does
 * the rest for both. Each catches bad_alloc itself, so running out of memory reaches the caller as
 * a logged result code.
 */
#include "sources/entry_record.h"

#include <memory>
#include <new>
#include <string>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "container/container_state.h"
#include "sources/backup_job.h"
#include "platform/text.h"
#include "targets/space_budget.h"

namespace {

// Every step after the record is made; `record` already holds the listing's
// fields and the name the entry was listed under.
int32_t AddRecord(const BackupJob& job, std::unique_ptr<BKFileNode> record, uint32_t type) {
  PieceChangeLinks& links = job.m_Target.m_Links;
  ContainerSet& set = job.m_Container.set;
  record->SetType(type);
  record->SetPieceNumber(set.piece_number);
  // Nothing here moves data_end, so records made with no data written between them share one
  // offset.
  record->SetOffset(set.data_end);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  record->SetSize((uint64_t{record->GetSizeHigh()} << 32) | record->GetSizeLow());
  record->SetFlags(1);
  if (type == kEntryTypeFolder) record->SetName(record->GetPath());
  // The trailer writes the record under its final name, so that is the name
  // whose index room is kept.
  ReserveIndexEntry(job, record->GetName());
  // Read before the move below, which leaves `record` null.
  const bool has_data = record->GetSize() != 0;
  links.current_record = job.m_FileNodeList.AddTail(std::move(record));
  // Counted after the append, so a record that could not be appended is not counted.
  if (has_data) set.nonempty_files += 1;
  return 0;
}

int32_t OutOfMemory(const BackupJob& job, const std::bad_alloc& error) {
  job.channel.WriteLog(0, kResultOutOfMemory, kJobKindBackup, kLogLevelError,
                       Utf8ToUtf16(error.what()));
  return kResultOutOfMemory;
}

}  // namespace

int32_t RecordEntry(const BackupJob& job, const WIN32_FIND_DATAW& find_data,
                    std::u16string_view path, uint32_t type) {
  try {
    return AddRecord(job, std::make_unique<BKFileNode>(find_data, path), type);
  } catch (const std::bad_alloc& error) {
    return OutOfMemory(job, error);
  }
}

int32_t RecordEntryFromAttributes(const BackupJob& job, const WIN32_FILE_ATTRIBUTE_DATA& data,
                                  std::u16string_view path, uint32_t type) {
  try {
    // Zeroed, so the listing carries no file name; the record's name is set from `path` below.
    WIN32_FIND_DATAW listing{};
    listing.dwFileAttributes = data.dwFileAttributes;
    listing.ftCreationTime = data.ftCreationTime;
    listing.ftLastAccessTime = data.ftLastAccessTime;
    listing.ftLastWriteTime = data.ftLastWriteTime;
    listing.nFileSizeHigh = data.nFileSizeHigh;
    listing.nFileSizeLow = data.nFileSizeLow;
    auto record = std::make_unique<BKFileNode>(listing, path);
    if (type == kEntryTypeFolder) {
      record->SetName(path);
    } else {
      // For C:\a\b.txt the last backslash is at index 4 and the name is b.txt. A path without a
      // backslash is its own name.
      size_t slash = path.rfind(u'\\');
      record->SetName(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    }
    return AddRecord(job, std::move(record), type);
  } catch (const std::bad_alloc& error) {
    return OutOfMemory(job, error);
  }
}
