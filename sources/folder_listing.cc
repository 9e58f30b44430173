#include "sources/folder_listing.h"

#include "container/container_state.h"
#include "platform/win_error.h"
#include "sources/backup_job.h"
#include "sources/exclude_filter.h"
#include "sources/incremental.h"

EntryStep ClassifyEntry(const BackupJob& job, std::u16string_view root, std::u16string_view full,
                        const WIN32_FIND_DATAW& entry) {
  if (IsDotEntry(entry)) return EntryStep::kPass;
  if (VanishedEntryError(entry) != 0) return EntryStep::kVanished;
  const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (IsOtherFileSystemLeftOut(job, entry)) return EntryStep::kLeftOut;
  if (IsExcludedEntry(job, root, full, is_folder)) return EntryStep::kLeftOut;
  if (is_folder) return EntryStep::kFolder;
  // A socket holds nothing that could be stored or made again.
  if (entry.dwReserved0 == IO_REPARSE_TAG_AF_UNIX) return EntryStep::kSocket;
  if (!MustStore(job, full, entry.ftLastWriteTime)) return EntryStep::kUnchanged;
  return EntryStep::kStore;
}

namespace {

uint64_t ListedSize(const WIN32_FIND_DATAW& data) {
  return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

// A file whose content the look-ahead would deflate: a regular file the
// walk stores, of a size it wants; not a link, FIFO or device node (their
// streams hold no content worth a worker), nor an encrypted file (stored
// raw, never deflated).
bool IsAheadCandidate(const DeflateAhead& ahead, const ListedEntry& entry) {
  const DWORD attributes = entry.data.dwFileAttributes;
  return entry.step == EntryStep::kStore && (attributes & FILE_ATTRIBUTE_ARCHIVE) != 0 &&
         (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ENCRYPTED)) == 0 &&
         ahead.Wants(ListedSize(entry.data));
}

}  // namespace

FolderListing::FolderListing(const BackupJob& job, FolderSearch& search, std::u16string_view folder,
                             std::u16string_view root, const WIN32_FIND_DATAW& first)
    : job_(job), search_(search), folder_(folder), root_(root), ahead_(job.m_Container.pump.ahead.get()) {
  ListedEntry& listed = queue_.emplace_back();
  listed.data = first;
  listed.path = ChildPath(folder_, first);
  listed.step = ClassifyEntry(job_, root_, listed.path, first);
}

FolderListing::~FolderListing() {
  if (ahead_ != nullptr) ahead_->Clear();
}

bool FolderListing::ReadOne() {
  if (search_ended_) return false;
  ListedEntry& listed = queue_.emplace_back();
  if (!search_.Next(&listed.data)) {
    queue_.pop_back();
    error_ = GetLastError();
    search_ended_ = true;
    return false;
  }
  listed.path = ChildPath(folder_, listed.data);
  listed.step = ClassifyEntry(job_, root_, listed.path, listed.data);
  return true;
}

void FolderListing::SubmitQueued() {
  for (; offered_ < queue_.size(); ++offered_) {
    ListedEntry& listed = queue_[offered_];
    if (!IsAheadCandidate(*ahead_, listed)) continue;
    if (!ahead_->Submit(listed.path, ListedSize(listed.data))) return;
    listed.submitted = true;
  }
}

bool FolderListing::Next(ListedEntry* entry) {
  if (ahead_ != nullptr) {
    while (queue_.size() <= kReadAheadEntries && ReadOne()) {
    }
    SubmitQueued();
  } else if (queue_.empty()) {
    ReadOne();
  }
  if (queue_.empty()) return false;
  *entry = std::move(queue_.front());
  queue_.pop_front();
  if (offered_ > 0) --offered_;
  if (ahead_ != nullptr && entry->submitted) ahead_->Claim(entry->path);
  return true;
}
