/*
 * Decides what the walk does with each entry of a folder search and queues the entries in a ring,
 * so that files can be deflated before the walk reaches them. Each Next call retires the entry
 * given before, refills the ring, offers new files to the look-ahead and claims the front one if
 * it was submitted. Positions count from the ring's oldest entry, so retiring one shifts them all.
 */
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
  // Widened before the shift, which would be undefined on 32 bits: halves 1 and 5 give 4294967301.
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

// One place beyond the read-ahead holds the entry the walk is using, so 65 in all.
FolderListing::FolderListing(const BackupJob& job, FolderSearch& search, std::u16string_view folder,
                             std::u16string_view root, const WIN32_FIND_DATAW& first)
    : job_(job),
      search_(search),
      folder_(folder),
      root_(root),
      ahead_(job.m_Container.pump.ahead.get()),
      ring_(ahead_ != nullptr ? kReadAheadEntries + 1 : 1) {
  Enqueue(first);
}

FolderListing::~FolderListing() {
  if (ahead_ != nullptr) ahead_->Clear();
}

void FolderListing::Enqueue(const WIN32_FIND_DATAW& data) {
  ListedEntry& listed = Queued(queued_++);
  // ReadOne has the search write straight into the ring place, which needs no copy.
  if (&listed.data != &data) listed.data = data;
  const std::u16string_view name(listed.data.cFileName);
  listed.path.assign(folder_).push_back(u'\\');
  listed.path.append(name);
  listed.step = ClassifyEntry(job_, root_, listed.path, listed.data);
  // The place may still carry the mark of an earlier entry.
  listed.submitted = false;
}

bool FolderListing::ReadOne() {
  if (search_ended_ || queued_ == ring_.size()) return false;
  ListedEntry& place = Queued(queued_);
  if (!search_.Next(&place.data)) {
    error_ = GetLastError();
    search_ended_ = true;
    return false;
  }
  Enqueue(place.data);
  return true;
}

void FolderListing::SubmitQueued() {
  // A refusal returns without advancing offered_, so the same file is offered first next time.
  for (; offered_ < queued_; ++offered_) {
    ListedEntry& listed = Queued(offered_);
    if (!IsAheadCandidate(*ahead_, listed)) continue;
    if (!ahead_->Submit(listed.path, ListedSize(listed.data))) return;
    listed.submitted = true;
  }
}

ListedEntry* FolderListing::Next() {
  if (front_given_) {
    head_ = (head_ + 1) % ring_.size();
    --queued_;
    // Stays 0 when the retired entry itself had been refused; otherwise 10 offered become 9.
    if (offered_ > 0) --offered_;
    front_given_ = false;
  }
  if (ahead_ != nullptr) {
    while (ReadOne()) {
    }
    SubmitQueued();
  } else if (queued_ == 0) {
    // The single place is free here, because the entry given before was retired above.
    ReadOne();
  }
  if (queued_ == 0) return nullptr;
  front_given_ = true;
  ListedEntry& entry = Queued(0);
  if (ahead_ != nullptr && entry.submitted) ahead_->Claim(entry.path);
  return &entry;
}
