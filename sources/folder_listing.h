// FolderListing: the entries of one folder search as the backup walk takes
// them, each with the walk's decision about it (ClassifyEntry), in the
// search's order.
//
// When the job has a look-ahead (PumpState::ahead, a compressed backup on a
// machine with more than one processor), the listing reads up to
// kReadAheadEntries entries beyond the one the walk is at, decides about
// each as it is read, and submits the files the walk will store to the
// look-ahead, in order, so that workers read and deflate them while the walk
// stores the ones before; a file the look-ahead cannot take yet is offered
// again as entries are taken. Next() claims each submitted file as the walk
// comes to it. Without a look-ahead an entry is read and decided only when
// the walk asks for it. The decisions are the same either way: they depend
// on the entry, the job's settings and the catalog of earlier sets only, not
// on what the walk stored before.
//
// The listing reports nothing; the walk reports each entry when it takes it.
#ifndef KESTRUN_SOURCES_FOLDER_LISTING_H_
#define KESTRUN_SOURCES_FOLDER_LISTING_H_

#include <cstddef>
#include <vector>
#include <string>
#include <string_view>

#include "container/deflate_ahead.h"
#include "platform/win_error.h"
#include "sources/folder_search.h"

struct BackupJob;

// What the walk does with one entry of a folder listing.
enum class EntryStep {
  kPass,       // "." or "..": nothing
  kVanished,   // listed, then gone: reported skipped
  kLeftOut,    // another file system or excluded: passed over silently
  kFolder,     // walked after the folder's files
  kSocket,     // nothing to store: reported skipped
  kUnchanged,  // an incremental backup holds it unchanged: passed over
  kStore,      // a file, link, FIFO or device node to store
};

// The walk's decision about `entry`, found at `full` below the selected path
// `root`: the checks in the walk's order (dot entry, vanished, another file
// system, excluded, folder, socket, must store).
EntryStep ClassifyEntry(const BackupJob& job, std::u16string_view root, std::u16string_view full,
                        const WIN32_FIND_DATAW& entry);

struct ListedEntry {
  WIN32_FIND_DATAW data;
  std::u16string path;  // "<folder>\<name>"
  EntryStep step;
  bool submitted = false;  // handed to the look-ahead
};

class FolderListing {
 public:
  // Entries enough to keep the look-ahead's workers busy on small files.
  static constexpr size_t kReadAheadEntries = 64;

  // The entries of `search` over `folder`, from `first`, which the search
  // has returned already, on; `root` is the selected path the folder lies
  // below.
  FolderListing(const BackupJob& job, FolderSearch& search, std::u16string_view folder,
                std::u16string_view root, const WIN32_FIND_DATAW& first);
  // Drops whatever the look-ahead still holds for this folder.
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // The next entry, the listing's own until the next call (the walk may
  // take its path); null at the end of the listing or when it failed
  // (error() says which).
  ListedEntry* Next();
  // ERROR_NO_MORE_FILES after the last entry, or the error that broke the
  // listing off.
  DWORD error() const { return error_; }

 private:
  // Reads the search's next entry into the queue; false at its end.
  bool ReadOne();
  // The queue's `index`th entry, 0 being the oldest.
  ListedEntry& Queued(size_t index) { return ring_[(head_ + index) % ring_.size()]; }
  // Fills the queue's next place with `data`, found in the folder.
  void Enqueue(const WIN32_FIND_DATAW& data);
  // Offers the queued entries from the first one not yet offered on to the
  // look-ahead, in order, until it refuses a file.
  void SubmitQueued();

  const BackupJob& job_;
  FolderSearch& search_;
  const std::u16string_view folder_;
  const std::u16string_view root_;
  DeflateAhead* const ahead_;
  // The queue, from the entry Next gave last on: a ring whose places (and
  // their path buffers) are used again, so that an entry costs no
  // allocation.
  std::vector<ListedEntry> ring_;
  size_t head_ = 0;
  size_t queued_ = 0;
  bool front_given_ = false;  // the oldest entry is the one Next gave
  size_t offered_ = 0;  // queued entries already submitted or passed over
  bool search_ended_ = false;
  DWORD error_ = ERROR_NO_MORE_FILES;
};

#endif  // KESTRUN_SOURCES_FOLDER_LISTING_H_
