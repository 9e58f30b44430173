// The space budget: m_dwlSpaceLeft is the number of bytes that may still go
// into the current piece. The room a piece needs beyond its data is kept
// free: a 10 MiB margin, the set trailer (302 bytes, the set description,
// one file-index entry per recorded item) and the catalog, which is copied
// beside the backup at the end.
//
// The steps are plain subtractions, run per entry, per catalog record and per
// file; free space is measured only at the start and at each new piece
// (next_piece.h).
#ifndef KESTRUN_TARGETS_SPACE_BUDGET_H_
#define KESTRUN_TARGETS_SPACE_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

struct TargetJob;

// The margin every piece keeps free.
constexpr uint64_t kPieceMargin = 10485760;  // 10 MiB
// Fixed bytes of a set trailer besides its strings and file index.
constexpr uint64_t kTrailerFixedBytes = 302;
// File-index bytes of one entry besides its name.
constexpr uint32_t kIndexEntryFixedBytes = 116;

// At the start of a backup, before the container file is created:
// m_dwlSpaceLeft = the target's free space; 10 MiB or less ends the job with
// 4106 and "Not enough space."; otherwise the margin, the trailer and the
// index reserve so far are taken from it, and free space that does not
// exceed them ends the job the same way (on a disc, which is replaced when
// full, the room left is then 0). `description_length` is the set
// description's length in characters.
int32_t StartSpaceBudget(const TargetJob& job, size_t description_length);

// For every file or folder entry recorded: reserves its file-index entry
// (116 + 2 × name length) in m_dwIndexReserve and takes it from the space
// left; when the space left is not larger, logs a warning and leaves 0.
void ReserveIndexEntry(const TargetJob& job, std::u16string_view name);

// After every catalog record: the catalog working file's growth beyond
// m_dwlCatalogSize is taken from the space left (0 when it grew more), and
// the new size is kept.
void ChargeCatalogGrowth(const TargetJob& job, uint64_t catalog_size);

// After the data pump has stored a whole file: its bytes in the current
// piece are taken from the space left.
void ChargeStoredFile(const TargetJob& job, uint64_t bytes_in_piece);

#endif  // KESTRUN_TARGETS_SPACE_BUDGET_H_
