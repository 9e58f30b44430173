// The restore's steps on the target of one item, shared by the row loop and
// the hand-over to the workers: reporting an item that failed or is
// damaged, letting go of or discarding the open target, moving a finished
// file onto its name, comparing an item with its piece's trailer, and
// making a second name of a file restored earlier. Every step runs on the
// job thread and changes names only through the confined resolver's folder
// descriptors (platform/confined_leaf.h).
#ifndef KESTRUN_RESTORE_TARGET_STEPS_H_
#define KESTRUN_RESTORE_TARGET_STEPS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "include/kestrun.h"
#include "platform/confined_path.h"
#include "platform/win_types.h"
#include "restore/restore_job.h"
#include "restore/restore_state.h"
#include "restore/target_path.h"

// Whether two engine texts (piece names, paths) are equal without case.
bool SameText(std::u16string_view a, std::u16string_view b);

// Whether the row is a file stored through the raw export of an encrypted
// file.
bool IsEncryptedItem(const BKCatalogEntry& row);

// Logs an item that could not be restored and reports it skipped.
void ReportItemFailed(const RestoreJob& job, std::u16string_view path, int32_t code);

// A row whose stored bytes do not lie inside its piece's data area.
void ReportDamagedRow(const RestoreJob& job, std::u16string_view path);

// A read or write that ends the job while the target is open: the target's
// path is logged with the code and the target discarded. The code.
int32_t EndJobAtTarget(const RestoreJob& job, RestoreState& state);

// Closes the open target and lets go of its folder.
void ReleaseTarget(RestoreState& state);

// An item that is not completed: a file's temporary copy goes, so nothing
// incomplete is left where it could pass for a restored file, and an
// existing item it was to replace stays as it was.
void DiscardTarget(RestoreState& state);

// Moves a finished file from its temporary name onto its target. 0, or the
// Win32 error (the temporary copy is then removed).
DWORD CommitFile(RestoreState& state);

// Finds an item restored in this run again from its target path (the name
// it got, after any conflict rename), by the same confined walk that made
// it, without making folders. ERROR_INVALID_NAME for a path outside the
// restore's places.
DWORD FindRestoredPlace(const RestoreState& state, std::u16string_view path, ConfinedPlace* place);

// A second name of a file restored earlier in this run becomes a link to
// it in place of the empty file restored for it. One whose first name is
// not restored here gets the first name's content: its portions are looked
// up in the catalog and restored next, into this name's target. Only when
// they cannot be had is the item reported.
// `where` is the second name's target; the first name's rows go in at
// `insert_at`: right after the second name's row on the sequential path,
// before the next row not restored yet for a file a worker finished.
void RestoreSecondName(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row,
                       const std::u16string& first_path, const TargetPlace& where,
                       size_t insert_at);

// At an item's last portion: what its piece's trailer says about the item
// agrees with what was read. The entries of the piece are read the first
// time an item ends in it; a piece whose entries cannot be read leaves its
// items without a CRC to compare, as a set written without one.
bool ItemIsIntact(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row);

// An item whose stored bytes are not those the backup wrote: they do not
// decode, their CRC differs, or they decode to another length.
void ReportDamagedItem(const RestoreJob& job, const std::u16string& target_path,
                       const BKCatalogEntry& row);

#endif  // KESTRUN_RESTORE_TARGET_STEPS_H_
