#include "restore/restore_driver.h"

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
#include "platform/processors.h"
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
#include "restore/target_file.h"
#include "restore/target_steps.h"
#include "restore/worker_handover.h"
#include "system/desktop_identity.h"
#include "system/host_folder.h"

namespace {

int32_t UserCanceled(const RestoreJob& job, int32_t answer) {
  job.channel.WriteLog(0, answer, kJobKindRestore, kLogLevelError, u"User Canceled.");
  return answer;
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

// Step 8d: the file's last portion is written.
void FinishTarget(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  const FILETIME creation = FileTimeOf(row.create_time);
  const FILETIME access = FileTimeOf(row.access_time);
  const FILETIME modify = FileTimeOf(row.modify_time);
  const bool raw = state.target->IsRaw();
  const std::u16string first_name = state.target->HardLinkSource();
  // A link, FIFO or device node that could not be made (a device node
  // without root) leaves nothing behind and is reported.
  if (const DWORD error = CloseWithRowTimes(*state.target, row); error != ERROR_SUCCESS) {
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
    state.restored_files[row.path] = state.target_path;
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
  if (state.read.last_result != 0) return EndJobAtTarget(job, state);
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
  if (const unsigned workers = HelperThreadCount(); workers > 0) {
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
