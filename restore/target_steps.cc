/*
 * Carries one item's target from open to its end and keeps RestoreState in step with it. A target
 * ends either in CommitFile, which moves the temporary copy onto its name, or in DiscardTarget,
 * which removes the copy; ReleaseTarget then clears what the state holds. `partial_leaf` is the
 * shared signal: while it is not empty, a temporary copy exists that still has to be moved or
 * removed. RestoreSecondName works after the fact, finding finished items again by path and, where
 * needed, adding rows to the loop's list.
 */
#include "restore/target_steps.h"

#include <list>
#include <utility>

#include "container/piece_entries.h"
#include "platform/attributes.h"
#include "platform/confined_leaf.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "restore/first_name_rows.h"
#include "restore/target_file.h"
#include "targets/target_piece_io.h"

bool SameText(std::u16string_view a, std::u16string_view b) {
  return WideLowerText(a) == WideLowerText(b);
}

bool IsEncryptedItem(const BKCatalogEntry& row) {
  return (row.attribute & FILE_ATTRIBUTE_ENCRYPTED) != 0;
}

void ReportItemFailed(const RestoreJob& job, std::u16string_view path, int32_t code) {
  job.channel.WriteLog(1, code, kJobKindRestore, kLogLevelWarning, path);
  job.channel.ReportSkipped(path, code, 1, kJobKindRestore);
}

// The log gets a fixed message without the path; the path appears in the skipped report.
void ReportDamagedRow(const RestoreJob& job, std::u16string_view path) {
  job.channel.WriteLog(0, kResultDamagedPiece, kJobKindRestore, kLogLevelError, kDamagedPieceMessage);
  job.channel.ReportSkipped(path, kResultDamagedPiece, 0, kJobKindRestore);
}

// Removes nothing from disk. Clearing `partial_leaf` also means that a later DiscardTarget has no
// name left to remove.
void ReleaseTarget(RestoreState& state) {
  state.target->Close();
  state.target_open = false;
  state.target_place.Reset();
  state.partial_leaf.clear();
}

void DiscardTarget(RestoreState& state) {
  state.target->Close();
  // Must come before ReleaseTarget, which resets the folder and clears the name needed here.
  if (!state.partial_leaf.empty()) RemoveName(state.target_place, state.partial_leaf);
  ReleaseTarget(state);
}

// Expects `read.last_result` to hold the code already, since that is what is logged and returned.
int32_t EndJobAtTarget(const RestoreJob& job, RestoreState& state) {
  job.channel.WriteLog(1, state.read.last_result, kJobKindRestore, kLogLevelWarning, state.target_path);
  DiscardTarget(state);
  return state.read.last_result;
}

DWORD CommitFile(RestoreState& state) {
  if (state.partial_leaf.empty()) return ERROR_SUCCESS;
  const DWORD error =
      MoveCopyOntoName(state.target_place, state.partial_leaf, state.target_leaf, state.target_replaces);
  // Cleared on failure too, as the copy is gone by then and must not be removed a second time.
  state.partial_leaf.clear();
  return error;
}

DWORD FindRestoredPlace(const RestoreState& state, std::u16string_view path, ConfinedPlace* place) {
  TargetPlace names;
  if (!PlaceOfRestoredPath(state.destination_root, path, &names)) return ERROR_INVALID_NAME;
  return OpenConfinedPlace(names.top.c_str(), names.relative, false, !state.destination_root.empty(),
                           place);
}

void RestoreSecondName(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row,
                       const std::u16string& first_path, const TargetPlace& where,
                       size_t insert_at) {
  // Both names are found again by the confined walk that made them and
  // changed through their folders' descriptors, so that a folder replaced
  // by a link since then is refused rather than followed.
  ConfinedPlace second;
  // A failure here is not reported at once: it is carried into `error` below when the first name
  // was restored in this run.
  const DWORD found = FindRestoredPlace(state, where.path, &second);
  if (found == ERROR_SUCCESS) RemoveName(second, second.leaf());
  // The map leads from a file's catalog path to the path it was really restored to, which may
  // carry a conflict name such as "a(1).txt".
  auto first = state.restored_files.find(first_path);
  if (first != state.restored_files.end()) {
    ConfinedPlace first_place;
    DWORD error = found;
    if (error == ERROR_SUCCESS) error = FindRestoredPlace(state, first->second, &first_place);
    if (error == ERROR_SUCCESS) {
      error = LinkName(first_place, first_place.leaf(), second, second.leaf());
    }
    if (error != ERROR_SUCCESS) ReportItemFailed(job, where.path, static_cast<int32_t>(error));
    return;
  }
  std::list<BKCatalogEntry> rows;
  if (!FindFirstNameRows(row, first_path, &rows)) {
    ReportItemFailed(job, where.path, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
    return;
  }
  auto at = state.rows.begin() + static_cast<std::ptrdiff_t>(insert_at);
  for (BKCatalogEntry& first_row : rows) {
    state.first_name_rows.push_back(std::move(first_row));
    // The address is kept in both `rows` and `redirected_rows`, so `first_name_rows` must not move
    // its elements as it grows.
    const BKCatalogEntry* added = &state.first_name_rows.back();
    state.redirected_rows[added] = where;
    if (added->comp_size > 0) state.total_bytes += static_cast<uint64_t>(added->comp_size);
    // Inserting can invalidate the iterator, so it is taken anew and stepped past the added row.
    // With `insert_at` 5, three portions land at 5, 6 and 7, in their stored order.
    at = state.rows.insert(at, added) + 1;
  }
}

// Needs `item_crc` to cover the whole item, so it is called after the last portion is read. An
// item without a trailer entry counts as intact; a different stored length fails even when no CRC
// was kept.
bool ItemIsIntact(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  if (!state.piece_entries_read) {
    TargetPieceInput in(job);
    if (ReadFinalPortionEntries(in, job.m_Container.piece, &state.piece_entries) != 0) {
      state.piece_entries.clear();
    }
    // Set after a failed read as well, so that an unreadable trailer is not read again for each
    // item.
    state.piece_entries_read = true;
  }
  auto entry = state.piece_entries.find(static_cast<uint64_t>(row.offset));
  if (entry == state.piece_entries.end()) return true;
  if (entry->second.stored_length != static_cast<uint64_t>(row.comp_size)) return false;
  return !entry->second.crc_kept || entry->second.crc == state.item_crc;
}

void ReportDamagedItem(const RestoreJob& job, const std::u16string& target_path,
                       const BKCatalogEntry& row) {
  job.channel.WriteLog(0, static_cast<int32_t>(ERROR_CRC), kJobKindRestore, kLogLevelWarning,
                       FormatText(u"%s: damaged data in %s at offset %I64d", target_path.c_str(),
                                  row.belong.c_str(), row.offset));
  job.channel.ReportSkipped(target_path, static_cast<int32_t>(ERROR_CRC), 1, kJobKindRestore);
}
