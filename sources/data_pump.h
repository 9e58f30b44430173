// The data pump: stores one item of the selection into the set being
// written, as fragments handed to the piece sink, and keeps the item's file
// record (the job's current record), the data-area position, the set's
// stored-byte total, the space left and the progress up to date.
//
// Failures that concern one item (its source cannot be opened or read to
// the end, its raw export fails) are reported as skipped items and flag the
// record with 0x10; the pump then returns 0. Compression failures (98),
// failed fragment writes and a cancel by the host end the job.
#ifndef KESTRUN_SOURCES_DATA_PUMP_H_
#define KESTRUN_SOURCES_DATA_PUMP_H_

#include <cstdint>
#include <string_view>

#include "platform/find.h"

struct BackupJob;

// At the start of a backup: allocates the work and output buffers, starts
// the deflater, for a compressed set the look-ahead that deflates upcoming
// items on other threads (MakeDeflateAhead) and, for an encrypted set, derives the key from the set's
// password and draws the set's seed. The set (m_Container.set) must have
// begun. 0; 1 when memory runs out (logged with its text); 98 when the
// deflater cannot be started ("Zlib init error." with the wrapper's code).
int32_t PrepareDataPump(const BackupJob& job);

// Frees the buffers and stops the look-ahead (the job end).
void ReleaseDataPump(const BackupJob& job);

// The input of one item: its backup stream, read in passes.
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  // Reads up to `size` bytes: the count delivered, 0 at the end, or -1 with
  // the Win32 error in the thread's last error.
  virtual int64_t ReadStream(uint8_t* buffer, uint32_t size) = 0;
};

// Stores the backup stream of the item at `path` from `source` under the
// current record: compressed and/or encrypted as the set is, with the CRC,
// in fragments. A read failure keeps what was read, flags the item 0x10 and
// reports it once. 0; 98 when compression fails ("Compress data error."
// logged with the wrapper's code); or the code of a failed fragment write.
int32_t PumpItemStream(const BackupJob& job, std::u16string_view path, ItemSource& source);

// Stores the item at `path` under the current record. A path shorter than 4
// characters (a drive root) gets no data. A second name of a file already
// stored in this set is stored as a reference to that item (its stream is
// one reparse part naming the first item's path), not as another copy.
// With `found`, the entry as the walk's folder search returned it, the item
// is opened from the search's folder with the listing's attributes.
// 0, or the code that ends the job.
int32_t BackUpItem(const BackupJob& job, std::u16string_view path, const FoundEntry* found = nullptr);

// Hands one fragment to the piece sink (followed by an empty one, which lets
// the sink close a piece the fragment filled) and updates the record, the
// position, the totals and the progress report. `flags` with 0x02 closes the
// item's record: stored length, flags and CRC. 0; the sink's code; the host's
// answer to the progress report ("User Canceled." logged, stop flag set);
// 8204 on an unexpected failure ("Unknown Error!").
int32_t WriteFragment(const BackupJob& job, const uint8_t* bytes, uint32_t length, uint32_t flags);

#endif  // KESTRUN_SOURCES_DATA_PUMP_H_
