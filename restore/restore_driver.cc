#include "restore/restore_driver.h"

#include "catalog/catalog_store.h"

#include <algorithm>
#include <new>
#include <string>

#include "catalog/catalog_store.h"
#include "components/farlink/farlink.h"
#include "container/piece_reading.h"
#include "targets/target_piece_io.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "restore/agent_connection.h"
#include "restore/conflicts.h"
#include "restore/first_name_rows.h"
#include "platform/directory_tree.h"
#include "restore/item_times.h"
#include "restore/mail_handoff.h"
#include "restore/open_piece.h"
#include "restore/portion_copy.h"
#include "restore/raw_import_feed.h"
#include "restore/restore_state.h"
#include "restore/target_path.h"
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

// Closes the open target without setting times or attributes.
void CloseTarget(RestoreState& state) {
  state.target.Close();
  state.target_open = false;
}


// Step 3 of a row: the row lives in another piece than the one open now.
int32_t ChangePiece(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  state.open_piece.clear();
  if (row.backup_type == kTargetAgentFile) {
    int32_t result = ConnectAgentForRestore(job, state, row.agent_name);
    if (result != 0) return result;
  }
  int32_t result = OpenPiece(job, state, row.belong);
  if (result != 0) return result;
  state.open_piece = row.belong;
  TargetPieceInput in(job);
  return CheckOpenedPieceTrailer(in, job.m_Container, job.channel);
}

// A create or open with one retry under the other identity. 0 or -1.
template <typename Open>
int32_t OpenWithIdentityRetry(const RestoreJob& job, Open open) {
  if (open() == 0) return 0;
  job.m_Identity.Switch(job.channel);
  int32_t result = open();
  DWORD error = GetLastError();
  job.m_Identity.Switch(job.channel);
  SetLastError(error);
  return result;
}

enum class OpenOutcome { kOpened, kSkipped, kCanceled };

// Step 7 of a row: creates or opens the target at `path`.
OpenOutcome OpenTarget(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row,
                       const std::u16string& path, int32_t* answer) {
  CBackupFile& target = state.target;
  const bool raw = IsEncryptedItem(row);
  int32_t result;
  if (row.type == kEntryTypeFolder) {
    if (CreateDirectoryTree(path) != 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
      job.m_Identity.Switch(job.channel);
      CreateDirectoryTree(path);
      job.m_Identity.Switch(job.channel);
    }
    result = OpenWithIdentityRetry(job, [&] {
      return raw ? target.OpenRawForRestore(path, true) : target.OpenForRestore(path);
    });
  } else {
    result = OpenWithIdentityRetry(job, [&] {
      return raw ? target.OpenRawForRestore(path, false) : target.CreateForRestore(path);
    });
  }
  if (result != 0) {
    ReportItemFailed(job, path, static_cast<int32_t>(GetLastError()));
    return OpenOutcome::kSkipped;
  }
  state.target_open = true;
  state.target_has_bytes = false;
  state.target_path = path;
  state.target_row_path = row.path;
  *answer = job.channel.Report(kReportKindBackup, kReportCodeProgress, state.percentage, 0, 0,
                               path.c_str());
  if (*answer != 0) {
    UserCanceled(job, *answer);
    return OpenOutcome::kCanceled;
  }
  return OpenOutcome::kOpened;
}

// A second name of a file restored earlier in this run becomes a link to
// it in place of the empty file restored for it. One whose first name is
// not restored here gets the first name's content: its portions are looked
// up in the catalog and restored next, into this name's target. Only when
// they cannot be had is the item reported.
void RestoreSecondName(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row,
                       const std::u16string& first_path) {
  DeleteFileW(state.target_path.c_str());
  auto first = state.restored_files.find(first_path);
  if (first != state.restored_files.end()) {
    if (!CreateHardLinkW(state.target_path.c_str(), first->second.c_str(), nullptr)) {
      ReportItemFailed(job, state.target_path, static_cast<int32_t>(GetLastError()));
    }
    return;
  }
  std::list<BKCatalogEntry> rows;
  if (!FindFirstNameRows(row, first_path, &rows)) {
    ReportItemFailed(job, state.target_path, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
    return;
  }
  auto at = state.rows.begin() + static_cast<std::ptrdiff_t>(state.row) + 1;
  for (BKCatalogEntry& first_row : rows) {
    state.first_name_rows.push_back(std::move(first_row));
    const BKCatalogEntry* added = &state.first_name_rows.back();
    state.redirected_rows[added] = state.target_path;
    if (added->comp_size > 0) state.total_bytes += static_cast<uint64_t>(added->comp_size);
    at = state.rows.insert(at, added) + 1;
  }
}

// Step 8d: the file's last portion is written.
void FinishTarget(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  const FILETIME creation = FileTimeOf(row.create_time);
  const FILETIME access = FileTimeOf(row.access_time);
  const FILETIME modify = FileTimeOf(row.modify_time);
  const bool raw = state.target.IsRaw();
  const std::u16string first_name = state.target.HardLinkSource();
  state.target.SetTimes(&creation, &access, &modify);
  CloseTarget(state);
  // A link, FIFO or device node that could not be made (a device node
  // without root) leaves nothing behind and is reported.
  if (const DWORD error = state.target.EndError(); error != ERROR_SUCCESS) {
    ReportItemFailed(job, state.target_path, static_cast<int32_t>(error));
    return;
  }
  if (!first_name.empty()) {
    RestoreSecondName(job, state, row, first_name);
    return;
  }
  SetFileAttributesW(state.target_path.c_str(), row.attribute);
  // The raw import has no handle to take the times; a folder's are set
  // again once its contents are in.
  if (raw) SetItemTimes(state.target_path, creation, access, modify);
  if (row.type == kEntryTypeFolder) {
    state.folders.push_back({state.target_path, creation, access, modify});
  } else if ((row.attribute & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    state.restored_files[row.path] = state.target_path;
  }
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

// Steps 8a to 8e for a row whose target is open. 0, or the code that ends
// the job.
int32_t RestorePortion(const RestoreJob& job, RestoreState& state, PassOver& pass) {
  const BKCatalogEntry& first = *state.rows[state.row];
  state.target_has_bytes = true;
  state.read = RestoreReadContext{};
  state.read.left = first.comp_size;
  state.read.last_fragment = first.last_fragment != 0;
  if (state.target.IsRaw()) {
    RawImportFeed feed{&job, &state};
    DWORD result = state.target.ImportRaw(FeedRawImport, &feed);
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
    CloseTarget(state);
    return state.read.last_result;
  }
  if (state.read.item_failed) {
    ReportItemFailed(job, state.target_path, state.read.item_error);
    CloseTarget(state);
    PassOverRest(pass, row);
    return 0;
  }
  if (row.last_fragment != 0) FinishTarget(job, state, row);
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
  // completed; it is closed and reported before the next item starts.
  // A folder recorded without stored bytes (the parent of a single file or
  // of a mail store) has nothing to continue; it is complete as made.
  if (state.target_open && row.path != state.target_row_path) {
    const DWORD attributes = GetFileAttributesW(state.target_path.c_str());
    const bool bare_folder = !state.target_has_bytes && attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!bare_folder) ReportItemFailed(job, state.target_path, static_cast<int32_t>(ERROR_INVALID_DATA));
    CloseTarget(state);
  }
  // Host entries and other records hold no item to recreate.
  if (row.type != kEntryTypeFile && row.type != kEntryTypeFolder) return 0;

  job.m_Target.m_TargetFile.m_nKind = row.backup_type;
  bool piece_changed = false;
  if (!SameText(row.belong, state.open_piece)) {
    int32_t result = ChangePiece(job, state, row);
    if (result != 0) return result;
    piece_changed = true;
  }
  if (!state.target_open) {
    int32_t result = StartItemDecoding(job.m_Container, job.channel, piece_changed);
    if (result != 0) return result;
  }
  int32_t result = job.m_Target.m_TargetFile.Seek(job, row.offset, kSeekFromBeginning, true);
  if (result != 0) return result;

  if (!state.target_open) {
    if (ItemIsIncomplete(state)) {
      ReportItemFailed(job, row.path, static_cast<int32_t>(ERROR_READ_FAULT));
      PassOverRest(pass, row);
      return 0;
    }
    std::u16string path;
    auto redirected = state.redirected_rows.find(&row);
    if (redirected != state.redirected_rows.end()) {
      // A first name's content for a second name restored without it.
      path = redirected->second;
    } else if (!FormTargetPath(state.destination_root, row, &path)) {
      ReportItemFailed(job, row.path, static_cast<int32_t>(ERROR_INVALID_NAME));
      PassOverRest(pass, row);
      return 0;
    } else {
      if (IsMailStoreFile(row)) path = MailStoreTempPath(state.temp_folder, row.path);
      if (ApplyConflictRule(state.conflict_mode, row, &path) == ConflictOutcome::kSkip) {
        PassOverRest(pass, row);
        return 0;
      }
    }
    int32_t answer = 0;
    switch (OpenTarget(job, state, row, path, &answer)) {
      case OpenOutcome::kOpened:
        break;
      case OpenOutcome::kSkipped:
        PassOverRest(pass, row);
        return 0;
      case OpenOutcome::kCanceled:
        CloseTarget(state);
        return answer;
    }
  }

  if (row.comp_size != 0) return RestorePortion(job, state, pass);
  // A row without stored bytes ends its item, unless a piece was closed just
  // as the item began: its stream then lies wholly in the next portion, and
  // the target stays open for it.
  if (state.target_open && row.last_fragment != 0) CloseTarget(state);
  return 0;
}

// Folders get their times again, deepest first, once nothing more is
// restored into them.
void SetFolderTimes(RestoreState& state) {
  for (auto it = state.folders.rbegin(); it != state.folders.rend(); ++it) {
    SetItemTimes(it->path, it->creation, it->access, it->modify);
  }
  state.folders.clear();
}

}  // namespace

int32_t RestoreRows(const RestoreJob& job, RestoreState& state) {
  PassOver pass;
  for (state.row = 0; state.row < state.rows.size(); ++state.row) {
    int32_t result = RestoreRow(job, state, pass);
    if (result != 0) return result;
  }
  return 0;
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
    CloseTarget(state);
  }
  SetFolderTimes(state);
}

void ReleaseRestore(const RestoreJob& job, RestoreState& state) {
  job.m_Target.m_TargetFile.Release();
  DisconnectAgent(job, state);
  state.read_buffer.clear();
  state.read_buffer.shrink_to_fit();
}
