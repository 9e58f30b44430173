#include "restore/restore_driver.h"

#include "catalog/catalog_store.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "catalog/catalog_store.h"
#include "components/farlink/farlink.h"
#include "container/piece_entries.h"
#include "container/piece_reading.h"
#include "targets/target_piece_io.h"
#include "platform/attributes.h"
#include "platform/confined_leaf.h"
#include "platform/confined_path.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "restore/agent_connection.h"
#include "restore/conflicts.h"
#include "restore/content_length.h"
#include "restore/first_name_rows.h"
#include "platform/directory_tree.h"
#include "restore/item_times.h"
#include "restore/mail_handoff.h"
#include "restore/open_piece.h"
#include "restore/parallel_files.h"
#include "restore/portion_copy.h"
#include "restore/raw_import_feed.h"
#include "restore/restore_state.h"
#include "restore/target_path.h"
#include "restore/worker_count.h"
#include "system/desktop_identity.h"
#include "system/host_folder.h"

namespace {


int32_t UserCanceled(const RestoreJob& job, int32_t answer) {
  job.channel.WriteLog(0, answer, kJobKindRestore, kLogLevelError, u"User Canceled.");
  return answer;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return WideLowerText(a) == WideLowerText(b);
}

bool IsEncryptedItem(const BKCatalogEntry& row) {
  return (row.attribute & FILE_ATTRIBUTE_ENCRYPTED) != 0;
}

// Logs an item that could not be restored and reports it skipped.
void ReportItemFailed(const RestoreJob& job, std::u16string_view path, int32_t code) {
  job.channel.WriteLog(1, code, kJobKindRestore, kLogLevelWarning, path);
  job.channel.ReportSkipped(path, code, 1, kJobKindRestore);
}

// A row whose stored bytes do not lie inside its piece's data area.
void ReportDamagedRow(const RestoreJob& job, std::u16string_view path) {
  job.channel.WriteLog(0, kResultDamagedPiece, kJobKindRestore, kLogLevelError, kDamagedPieceMessage);
  job.channel.ReportSkipped(path, kResultDamagedPiece, 0, kJobKindRestore);
}

// Closes the open target and lets go of its folder.
void ReleaseTarget(RestoreState& state) {
  state.target->Close();
  state.target_open = false;
  state.target_place.Reset();
  state.partial_leaf.clear();
}

// An item that is not completed: a file's temporary copy goes, so nothing
// incomplete is left where it could pass for a restored file, and an
// existing item it was to replace stays as it was.
void DiscardTarget(RestoreState& state) {
  state.target->Close();
  if (!state.partial_leaf.empty()) RemoveName(state.target_place, state.partial_leaf);
  ReleaseTarget(state);
}

// Moves a finished file from its temporary name onto its target. 0, or the
// Win32 error (the temporary copy is then removed).
DWORD CommitFile(RestoreState& state) {
  if (state.partial_leaf.empty()) return ERROR_SUCCESS;
  DWORD error = MoveOntoName(state.target_place, state.partial_leaf, state.target_leaf,
                             state.target_replaces);
  if (error != ERROR_SUCCESS) {
    RemoveName(state.target_place, state.partial_leaf);
  }
  state.partial_leaf.clear();
  return error;
}

// Step 3 of a row: the row lives in another piece than the one open now.
int32_t ChangePiece(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  state.open_piece.clear();
  if (row.backup_type == kTargetAgentFile) {
    int32_t result = ConnectAgentForRestore(job, state, row.agent_name);
    if (result != 0) return result;
  }
  int32_t result = OpenPiece(job, state, row);
  if (result != 0) return result;
  state.open_piece = row.belong;
  return 0;
}

// A create or open with one retry under the other identity. 0 or -1. The
// workers are idle first: a file they finish never sees the switch.
template <typename Open>
int32_t OpenWithIdentityRetry(const RestoreJob& job, const RestoreState& state, Open open) {
  if (open() == 0) return 0;
  if (state.parallel != nullptr) state.parallel->WaitIdle();
  job.m_Identity.Switch(job.channel);
  int32_t result = open();
  DWORD error = GetLastError();
  job.m_Identity.Switch(job.channel);
  SetLastError(error);
  return result;
}

enum class OpenOutcome { kOpened, kSkipped, kCanceled };

// Opens the folder that holds the target, walking from the top without
// following links. 0 or -1 with the Win32 error in the last error.
int32_t OpenTargetPlace(const RestoreState& state, const TargetPlace& names, ConfinedPlace* place) {
  const bool below_root = !state.destination_root.empty();
  DWORD error = OpenConfinedPlace(names.top.c_str(), names.relative, true, below_root, place);
  SetLastError(error);
  return error == ERROR_SUCCESS ? 0 : -1;
}

// Creates the file's temporary copy or opens the folder, as the conflict
// rule decided. 0 or -1 with the Win32 error in the last error.
int32_t OpenTargetLeaf(RestoreState& state, const BKCatalogEntry& row, const ConfinedPlace& place,
                       const ConflictTarget& target) {
  const bool raw = IsEncryptedItem(row);
  if (row.type == kEntryTypeFolder) {
    if (target.replace) {
      if (DWORD error = RemoveName(place, target.leaf); error != ERROR_SUCCESS) {
        SetLastError(error);
        return -1;
      }
    }
    HANDLE folder = OpenFolderAt(place, target.leaf);
    if (folder == INVALID_HANDLE_VALUE) return -1;
    return state.target->AttachForRestore(folder, raw, true);
  }
  std::string partial;
  HANDLE file = CreateFileBeside(place, &partial);
  if (file == INVALID_HANDLE_VALUE) return -1;
  state.partial_leaf = partial;
  if (state.target->AttachForRestore(file, raw, false) != 0) {
    DWORD error = GetLastError();
    RemoveName(place, partial);
    state.partial_leaf.clear();
    SetLastError(error);
    return -1;
  }
  return 0;
}

// Steps 5 to 7 of a row: finds the target, applies the conflict rule and
// opens the target.
OpenOutcome OpenTarget(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row,
                       const TargetPlace& names, int32_t* answer) {
  ConfinedPlace place;
  if (OpenWithIdentityRetry(job, state, [&] { return OpenTargetPlace(state, names, &place); }) != 0) {
    ReportItemFailed(job, names.path, static_cast<int32_t>(GetLastError()));
    return OpenOutcome::kSkipped;
  }
  ConflictTarget target{place.leaf(), names.path};
  switch (ApplyConflictRule(state.conflict_mode, row, place, &target)) {
    case ConflictOutcome::kRestore:
      break;
    case ConflictOutcome::kSkip:
      return OpenOutcome::kSkipped;
    case ConflictOutcome::kRefuse:
      ReportItemFailed(job, target.path, static_cast<int32_t>(target.error));
      return OpenOutcome::kSkipped;
  }
  if (OpenWithIdentityRetry(job, state, [&] { return OpenTargetLeaf(state, row, place, target); }) != 0) {
    ReportItemFailed(job, target.path, static_cast<int32_t>(GetLastError()));
    return OpenOutcome::kSkipped;
  }
  state.target_open = true;
  state.target_has_bytes = false;
  state.target_path = target.path;
  state.target_row_path = row.path;
  state.target_place = std::move(place);
  state.target_leaf = target.leaf;
  state.target_replaces = target.replace;
  state.target_top = names.top;
  state.target_relative = names.relative;
  state.item_crc = 0;
  *answer = job.channel.Report(kReportKindBackup, kReportCodeProgress, state.percentage, 0, 0,
                               state.target_path.c_str());
  if (*answer != 0) {
    UserCanceled(job, *answer);
    return OpenOutcome::kCanceled;
  }
  return OpenOutcome::kOpened;
}

// Finds an item restored in this run again, by the same confined walk that
// made it, without making folders.
DWORD FindRestoredPlace(const RestoreState& state, const TargetPlace& item, ConfinedPlace* place) {
  return OpenConfinedPlace(item.top.c_str(), item.relative, false, !state.destination_root.empty(),
                           place);
}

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
                       size_t insert_at) {
  // Both names are found again by the confined walk that made them and
  // changed through their folders' descriptors, so that a folder replaced
  // by a link since then is refused rather than followed.
  ConfinedPlace second;
  const DWORD found = FindRestoredPlace(state, where, &second);
  if (found == ERROR_SUCCESS) RemoveName(second, second.leaf());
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
    const BKCatalogEntry* added = &state.first_name_rows.back();
    state.redirected_rows[added] = where;
    if (added->comp_size > 0) state.total_bytes += static_cast<uint64_t>(added->comp_size);
    at = state.rows.insert(at, added) + 1;
  }
}

// At an item's last portion: what its piece's trailer says about the item
// agrees with what was read. The entries of the piece are read the first
// time an item ends in it; a piece whose entries cannot be read leaves its
// items without a CRC to compare, as a set written without one.
bool ItemIsIntact(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  if (!state.piece_entries_read) {
    TargetPieceInput in(job);
    if (ReadFinalPortionEntries(in, job.m_Container.piece, &state.piece_entries) != 0) {
      state.piece_entries.clear();
    }
    state.piece_entries_read = true;
  }
  auto entry = state.piece_entries.find(static_cast<uint64_t>(row.offset));
  if (entry == state.piece_entries.end()) return true;
  if (entry->second.stored_length != static_cast<uint64_t>(row.comp_size)) return false;
  return !entry->second.crc_kept || entry->second.crc == state.item_crc;
}

// An item whose stored bytes are not those the backup wrote: they do not
// decode, their CRC differs, or they decode to another length.
void ReportDamagedItem(const RestoreJob& job, const std::u16string& target_path,
                       const BKCatalogEntry& row) {
  job.channel.WriteLog(0, static_cast<int32_t>(ERROR_CRC), kJobKindRestore, kLogLevelWarning,
                       FormatText(u"%s: damaged data in %s at offset %I64d", target_path.c_str(),
                                  row.belong.c_str(), row.offset));
  job.channel.ReportSkipped(target_path, static_cast<int32_t>(ERROR_CRC), 1, kJobKindRestore);
}

// Step 8d: the file's last portion is written.
void FinishTarget(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  const FILETIME creation = FileTimeOf(row.create_time);
  const FILETIME access = FileTimeOf(row.access_time);
  const FILETIME modify = FileTimeOf(row.modify_time);
  const bool raw = state.target->IsRaw();
  const std::u16string first_name = state.target->HardLinkSource();
  state.target->SetTimes(&creation, &access, &modify);
  state.target->Close();
  // A link, FIFO or device node that could not be made (a device node
  // without root) leaves nothing behind and is reported.
  if (const DWORD error = state.target->EndError(); error != ERROR_SUCCESS) {
    ReportItemFailed(job, state.target_path, static_cast<int32_t>(error));
    DiscardTarget(state);
    return;
  }
  // The raw import has no handle to take the times; the name does, without
  // following a link.
  const std::string& written = state.partial_leaf.empty() ? state.target_leaf : state.partial_leaf;
  SetNameAttributes(state.target_place, written, row.attribute);
  if (raw) SetNameTimes(state.target_place, written, &access, &modify);
  if (DWORD error = CommitFile(state); error != ERROR_SUCCESS) {
    ReportItemFailed(job, state.target_path, static_cast<int32_t>(error));
    ReleaseTarget(state);
    return;
  }
  if (!first_name.empty()) {
    const TargetPlace where{state.target_path, state.target_top, state.target_relative};
    ReleaseTarget(state);
    RestoreSecondName(job, state, row, first_name, where, state.row + 1);
    return;
  }
  if (row.type != kEntryTypeFolder && (row.attribute & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    state.restored_files[row.path] =
        TargetPlace{state.target_path, state.target_top, state.target_relative};
  }
  if (row.type == kEntryTypeFolder) {
    state.folders.push_back({state.target_top, state.target_relative, creation, access, modify});
  }
  ReleaseTarget(state);
  if (IsMailStoreFile(row) &&
      MergeRestoredStore(job, state.target_path,
                         MailStoreDestination(state.destination_root, row.path)) != 0) {
    job.channel.WriteLog(0, state.read.last_result, kJobKindRestore, kLogLevelWarning,
                    state.target_path);
  }
}

// Rows of an item that is not restored any further: the rest of its portions
// are passed over.
struct PassOver {
  bool active = false;
  std::u16string path;
};

void PassOverRest(PassOver& pass, const BKCatalogEntry& row) {
  if (row.last_fragment != 0) return;
  pass.active = true;
  pass.path = row.path;
}

// The stored streams a worker decodes are at most this long: memory in
// flight stays bounded, and a larger file gains little from a worker.
constexpr int64_t kMaxHandedOverStream = int64_t{16} << 20;

// A file whose stored stream lies wholly in this one row and whose target
// is a plain temporary copy: one a worker can finish. Not a raw
// encrypted-file import, a mail store, a first name's content for a second
// name, or a file read incompletely at backup.
bool IsSelfContainedFile(const RestoreState& state, const BKCatalogEntry& row) {
  return row.type == kEntryTypeFile && row.comp_size > 0 && row.comp_size <= kMaxHandedOverStream &&
         row.last_fragment != 0 && (row.last_fragment & kRowItemIncomplete) == 0 &&
         !IsEncryptedItem(row) && !IsMailStoreFile(row) &&
         state.redirected_rows.find(&row) == state.redirected_rows.end();
}

// The job thread's part of a file a worker finishes: its stored bytes read
// (with the sequential read step's CRC and progress reports), its trailer
// entry compared, and the open target passed on with them. 0, or the code
// that ends the job.
int32_t HandOverFile(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  FileWork work;
  ReadPortion(job, state, &work.stored);
  if (state.read.last_result != 0) {
    job.channel.WriteLog(1, state.read.last_result, kJobKindRestore, kLogLevelWarning,
                         state.target_path);
    DiscardTarget(state);
    return state.read.last_result;
  }
  if (state.read.item_failed) {
    ReportItemFailed(job, state.target_path, state.read.item_error);
    DiscardTarget(state);
    return 0;
  }
  work.intact = ItemIsIntact(job, state, row);
  work.encrypted = job.m_Container.piece.Encrypted();
  work.compressed = job.m_Container.piece.Compressed();
  if (work.encrypted) {
    if (state.piece_key == nullptr) {
      auto key = std::make_shared<CipherState>();
      key->CopyKeyFrom(job.m_Container.pump.cipher);
      state.piece_key = std::move(key);
    }
    work.key = state.piece_key;
  }
  work.row = &row;
  work.target = std::exchange(state.target, std::make_unique<CBackupFile>());
  work.place = std::move(state.target_place);
  work.partial_leaf = std::exchange(state.partial_leaf, std::string());
  work.target_leaf = state.target_leaf;
  work.replaces = state.target_replaces;
  work.target_path = state.target_path;
  work.target_top = state.target_top;
  work.target_relative = state.target_relative;
  ReleaseTarget(state);
  state.parallel->Submit(std::move(work));
  return 0;
}

// Steps 8a to 8e for a row whose target is open; `item_starts_here` when
// the target was opened for this row. 0, or the code that ends the job.
int32_t RestorePortion(const RestoreJob& job, RestoreState& state, PassOver& pass,
                       bool item_starts_here) {
  const BKCatalogEntry& first = *state.rows[state.row];
  state.target_has_bytes = true;
  state.read = RestoreReadContext{};
  state.read.left = first.comp_size;
  state.read.last_fragment = first.last_fragment != 0;
  if (state.parallel != nullptr && item_starts_here && !state.partial_leaf.empty() &&
      !state.target->IsRaw() && IsSelfContainedFile(state, first)) {
    return HandOverFile(job, state, first);
  }
  if (state.target->IsRaw()) {
    RawImportFeed feed{&job, &state};
    DWORD result = state.target->ImportRaw(FeedRawImport, &feed);
    if (result != ERROR_SUCCESS) {
      state.read.item_failed = true;
      state.read.item_error = static_cast<int32_t>(result);
    }
  } else {
    CopyPortion(job, state);
  }
  // The raw feed may have moved on to the item's later rows.
  const BKCatalogEntry& row = *state.rows[state.row];
  if (state.read.last_result != 0) {
    job.channel.WriteLog(1, state.read.last_result, kJobKindRestore, kLogLevelWarning,
                         state.target_path);
    DiscardTarget(state);
    return state.read.last_result;
  }
  if (state.read.item_failed) {
    if (state.read.item_damaged) {
      ReportDamagedItem(job, state.target_path, row);
    } else {
      ReportItemFailed(job, state.target_path, state.read.item_error);
    }
    DiscardTarget(state);
    PassOverRest(pass, row);
    return 0;
  }
  if (row.last_fragment == 0) return 0;
  if (!ItemIsIntact(job, state, row) || !ContentLengthAgrees(*state.target, !state.partial_leaf.empty(), row)) {
    ReportDamagedItem(job, state.target_path, row);
    DiscardTarget(state);
    return 0;
  }
  FinishTarget(job, state, row);
  return 0;
}

// Whether the file that starts at the current row could not be read whole
// when it was backed up: its last row in the selection carries the
// incomplete mark. Its missing or short data is never written in its place.
bool ItemIsIncomplete(const RestoreState& state) {
  const BKCatalogEntry& first = *state.rows[state.row];
  if (first.type != kEntryTypeFile) return false;
  for (size_t i = state.row; i < state.rows.size() && state.rows[i]->path == first.path; ++i) {
    if (state.rows[i]->last_fragment != 0)
      return (state.rows[i]->last_fragment & kRowItemIncomplete) != 0;
  }
  return false;
}

// One row of the selection. 0, or the code that ends the job.
int32_t RestoreRow(const RestoreJob& job, RestoreState& state, PassOver& pass) {
  const BKCatalogEntry& row = *state.rows[state.row];
  if (pass.active) {
    if (row.path == pass.path) {
      if (row.last_fragment != 0) pass.active = false;
      return 0;
    }
    pass.active = false;
  }
  // A file whose later portions are missing from the selection cannot be
  // completed; it is removed and reported before the next item starts.
  // A folder recorded without stored bytes (the parent of a single file or
  // of a mail store) has nothing to continue; it is complete as made.
  if (state.target_open && row.path != state.target_row_path) {
    const DWORD attributes = GetFileAttributesW(state.target_path.c_str());
    const bool bare_folder = !state.target_has_bytes && attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (bare_folder) {
      ReleaseTarget(state);
    } else {
      ReportItemFailed(job, state.target_path, static_cast<int32_t>(ERROR_INVALID_DATA));
      DiscardTarget(state);
    }
  }
  // Host entries and other records hold no item to recreate.
  if (row.type != kEntryTypeFile && row.type != kEntryTypeFolder) return 0;

  job.m_Target.m_TargetFile.m_nKind = row.backup_type;
  bool piece_changed = false;
  if (!SameText(row.belong, state.open_piece)) {
    int32_t result = ChangePiece(job, state, row);
    if (result != 0) {
      if (state.target_open) DiscardTarget(state);
      return result;
    }
    piece_changed = true;
    state.piece_key.reset();
  }
  // Stored lengths and offsets come from the catalog: they must lie inside
  // the piece, or the row is damage and nothing of that size is read.
  if (!PortionInsideDataArea(job.m_Container.piece, row.offset, row.comp_size)) {
    ReportDamagedRow(job, state.target_open ? std::u16string_view(state.target_path) : row.path);
    if (state.target_open) DiscardTarget(state);
    PassOverRest(pass, row);
    return 0;
  }
  if (!state.target_open) {
    int32_t result = StartItemDecoding(job.m_Container, job.channel, piece_changed);
    if (result != 0) return result;
  }
  int32_t result = job.m_Target.m_TargetFile.Seek(job, row.offset, kSeekFromBeginning, true);
  if (result != 0) {
    if (state.target_open) DiscardTarget(state);
    return result;
  }

  bool item_starts_here = false;
  if (!state.target_open) {
    if (ItemIsIncomplete(state)) {
      ReportItemFailed(job, row.path, static_cast<int32_t>(ERROR_READ_FAULT));
      PassOverRest(pass, row);
      return 0;
    }
    TargetPlace names;
    auto redirected = state.redirected_rows.find(&row);
    if (redirected != state.redirected_rows.end()) {
      // A first name's content for a second name restored without it.
      names = redirected->second;
    } else if (!FormTargetPath(state.destination_root, row, &names)) {
      ReportItemFailed(job, row.path, static_cast<int32_t>(ERROR_INVALID_NAME));
      PassOverRest(pass, row);
      return 0;
    }
    // A drive's root: the folder is there already, and no file can be it.
    if (names.relative.empty()) {
      if (row.type != kEntryTypeFolder) ReportItemFailed(job, names.path, static_cast<int32_t>(ERROR_INVALID_NAME));
      PassOverRest(pass, row);
      return 0;
    }
    if (IsMailStoreFile(row) && redirected == state.redirected_rows.end()) {
      // Restored into the temp folder, from where it is merged into its store.
      names.path = MailStoreTempPath(state.temp_folder, row.path);
      names.top = state.temp_folder;
      names.relative = names.path.substr(state.temp_folder.size());
    }
    int32_t answer = 0;
    switch (OpenTarget(job, state, row, names, &answer)) {
      case OpenOutcome::kOpened:
        item_starts_here = true;
        break;
      case OpenOutcome::kSkipped:
        PassOverRest(pass, row);
        return 0;
      case OpenOutcome::kCanceled:
        DiscardTarget(state);
        return answer;
    }
  }

  if (row.comp_size != 0) return RestorePortion(job, state, pass, item_starts_here);
  // A row without stored bytes ends its item, unless a piece was closed just
  // as the item began: its stream then lies wholly in the next portion, and
  // the target stays open for it.
  if (state.target_open && row.last_fragment != 0) {
    state.target->Close();
    if (DWORD error = CommitFile(state); error != ERROR_SUCCESS) {
      ReportItemFailed(job, state.target_path, static_cast<int32_t>(error));
    }
    ReleaseTarget(state);
  }
  return 0;
}

// What a worker's file came to, reported as the sequential path reports
// it; a second name's first name's rows go in at `insert_at`. 0, or the
// code that ends the job.
int32_t ReportOutcome(const RestoreJob& job, RestoreState& state, const FileOutcome& done,
                      size_t insert_at) {
  const BKCatalogEntry& row = *done.row;
  switch (done.result) {
    case FileResult::kRestored:
      if ((row.attribute & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        state.restored_files[row.path] =
            TargetPlace{done.target_path, done.target_top, done.target_relative};
      }
      return 0;
    case FileResult::kSecondName:
      RestoreSecondName(job, state, row, done.first_name,
                        TargetPlace{done.target_path, done.target_top, done.target_relative},
                        insert_at);
      return 0;
    case FileResult::kDamagedStream:
      job.channel.WriteLog(0, kResultDecompressionFailed, job.channel.Kind(), kLogLevelError,
                           u"Compress data error.");
      ReportDamagedItem(job, done.target_path, row);
      return 0;
    case FileResult::kDamaged:
      ReportDamagedItem(job, done.target_path, row);
      return 0;
    case FileResult::kFailed:
      ReportItemFailed(job, done.target_path, done.error);
      return 0;
    case FileResult::kUnknownError:
      job.channel.WriteLog(0, 0, kJobKindRestore, kLogLevelError, u"Unknown Error!");
      ReportItemFailed(job, done.target_path, static_cast<int32_t>(ERROR_INVALID_DATA));
      return 0;
    case FileResult::kWriteFailed:
      job.channel.SetSystemError(true);
      job.channel.WriteLog(1, done.error, kJobKindRestore, kLogLevelError, u"Write file error.");
      job.channel.WriteLog(1, done.error, kJobKindRestore, kLogLevelWarning, done.target_path);
      return done.error;
    case FileResult::kInflaterFailed:
      job.channel.WriteLog(0, done.error, job.channel.Kind(), kLogLevelError, u"Zlib init error.");
      return kResultDecompressionFailed;
  }
  return 0;
}

// Reports the workers' files in the order they were handed over: with
// `wait` every one, else those done so far. 0, or the first code that ends
// the job (the files after it are then given up).
int32_t TakeOutcomes(const RestoreJob& job, RestoreState& state, bool wait, size_t insert_at) {
  while (std::optional<FileOutcome> done = state.parallel->Next(wait)) {
    if (int32_t result = ReportOutcome(job, state, *done, insert_at); result != 0) {
      state.parallel->Abandon();
      return result;
    }
  }
  return 0;
}

// Whether the row must wait for every file the workers hold. Only a plain
// file, an empty one or a folder, each at its own place, goes on beside
// them, and only when none of them goes to its target (or, for a folder,
// below it); anything else may depend on what they bring (a second name on
// its first name, the raw import, a mail store) or on the open piece.
bool MustWaitForWorkers(const RestoreState& state, const BKCatalogEntry& row) {
  if (state.parallel->Empty()) return false;
  if (row.type != kEntryTypeFile && row.type != kEntryTypeFolder) return false;
  if (state.target_open || !SameText(row.belong, state.open_piece)) return true;
  if (state.redirected_rows.find(&row) != state.redirected_rows.end()) return true;
  const bool single_row = row.last_fragment != 0 && (row.last_fragment & kRowItemIncomplete) == 0;
  const bool empty_file = row.type == kEntryTypeFile && row.comp_size == 0 && single_row &&
                          !IsMailStoreFile(row);
  const bool folder = row.type == kEntryTypeFolder && single_row;
  if (!IsSelfContainedFile(state, row) && !empty_file && !folder) return true;
  TargetPlace names;
  if (!FormTargetPath(state.destination_root, row, &names)) return true;
  return folder ? state.parallel->HoldsBelow(names.path) : state.parallel->HoldsTarget(names.path);
}

// Every row in turn, the workers' outcomes taken between rows.
// `outcome_ended` tells that a worker's file ended the job.
int32_t RestoreEveryRow(const RestoreJob& job, RestoreState& state, bool* outcome_ended) {
  PassOver pass;
  state.row = 0;
  for (;;) {
    if (state.parallel != nullptr) {
      const size_t rows_before = state.rows.size();
      const bool wait =
          state.row >= state.rows.size() || MustWaitForWorkers(state, *state.rows[state.row]);
      if (int32_t result = TakeOutcomes(job, state, wait, state.row); result != 0) {
        *outcome_ended = true;
        return result;
      }
      // A first name's rows came in at this row: it is decided again.
      if (state.rows.size() != rows_before) continue;
    }
    if (state.row >= state.rows.size()) return 0;
    if (int32_t result = RestoreRow(job, state, pass); result != 0) return result;
    ++state.row;
  }
}

// Folders get their times again, deepest first, once nothing more is
// restored into them; each is found again by the same confined walk.
void SetFolderTimes(RestoreState& state) {
  const bool below_root = !state.destination_root.empty();
  for (auto it = state.folders.rbegin(); it != state.folders.rend(); ++it) {
    ConfinedPlace place;
    if (OpenConfinedPlace(it->top.c_str(), it->relative, false, below_root, &place) == ERROR_SUCCESS) {
      SetNameTimes(place, place.leaf(), &it->access, &it->modify);
    }
  }
  state.folders.clear();
}

}  // namespace

int32_t RestoreRows(const RestoreJob& job, RestoreState& state) {
  std::optional<ParallelFiles> parallel;
  if (const size_t workers = RestoreWorkerCount(); workers > 0) {
    parallel.emplace(workers);
    if (parallel->worker_count() == 0) parallel.reset();
  }
  state.parallel = parallel ? &*parallel : nullptr;
  bool outcome_ended = false;
  int32_t result = RestoreEveryRow(job, state, &outcome_ended);
  if (parallel && !outcome_ended) {
    // The files handed over before the job ended are reported; first
    // names' rows they bring are not restored any more.
    if (int32_t ended = TakeOutcomes(job, state, true, state.rows.size()); ended != 0) result = ended;
  }
  state.parallel = nullptr;
  return result;
}


void StartRestoreSession() {
  AgentInit();  // its result only matters once an agent row needs a session
}

int32_t PrepareRestore(const RestoreJob& job, RestoreState& state,
                       const char16_t* destination_root, uint32_t conflict_mode,
                       std::list<BKCatalogEntry>* selection, const char16_t* locator_path) {
  if (locator_path != nullptr) RememberFolder(state, FolderOf(locator_path));
  char16_t host_folder[MAX_PATH] = {};
  GetHostFolder(host_folder, MAX_PATH);
  state.temp_folder = FormatText(u"%s\\temp\\", host_folder);
  state.catalog_folder = FormatText(u"%s\\catalog\\", host_folder);
  CreateDirectoryTree(state.temp_folder);  // an existing folder is the usual case
  CreateDirectoryTree(state.catalog_folder);
  if (destination_root != nullptr) state.destination_root = destination_root;
  state.conflict_mode = static_cast<uint8_t>(conflict_mode);

  try {
    state.read_buffer.resize(kRestoreReadBufferSize);
    if (selection != nullptr) {
      state.rows.reserve(selection->size());
      for (const BKCatalogEntry& row : *selection) {
        state.rows.push_back(&row);
        if (row.comp_size > 0) state.total_bytes += static_cast<uint64_t>(row.comp_size);
      }
    }
  } catch (const std::bad_alloc&) {
    job.channel.WriteLog(0, kResultOutOfMemory, kJobKindRestore, kLogLevelError,
                         u"Memory allocate error.");
    return kResultOutOfMemory;
  }
  std::stable_sort(state.rows.begin(), state.rows.end(),
                   [](const BKCatalogEntry* a, const BKCatalogEntry* b) { return a->id < b->id; });
  return 0;
}

void FinishOpenItems(const RestoreJob& job, RestoreState& state) {
  if (state.target_open) {
    ReportItemFailed(job, state.target_path, static_cast<int32_t>(ERROR_INVALID_DATA));
    DiscardTarget(state);
  }
  SetFolderTimes(state);
}

void ReleaseRestore(const RestoreJob& job, RestoreState& state) {
  job.m_Target.m_TargetFile.Release();
  DisconnectAgent(job, state);
  state.read_buffer.clear();
  state.read_buffer.shrink_to_fit();
}
