/*
 * Passes files from the job thread to the workers and brings the results back. The row loop's
 * state supplies an open target; HandOverFile reads the stored bytes, moves the target and its
 * names into a FileWork and submits it, leaving the state free for the next row. TakeOutcomes
 * later collects the results, and ReportOutcome does the logging and bookkeeping on the job's
 * state. MustWaitForWorkers guards the order, holding back rows that could collide with or depend
 * on files still in flight.
 */
#include "restore/worker_handover.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "catalog/catalog_store.h"
#include "container/cipher_state.h"
#include "platform/attributes.h"
#include "platform/win_error.h"
#include "restore/parallel_files.h"
#include "restore/portion_copy.h"
#include "restore/target_path.h"
#include "restore/target_steps.h"

namespace {

// The stored streams a worker decodes are at most this long: memory in
// flight stays bounded, and a larger file gains little from a worker.
constexpr int64_t kMaxHandedOverStream = int64_t{16} << 20;

// What a worker's file came to, reported as the sequential path reports
// it; a second name's first name's rows go in at `insert_at`. 0, or the
// code that ends the job.
int32_t ReportOutcome(const RestoreJob& job, RestoreState& state, const FileOutcome& done,
                      size_t insert_at) {
  // The row is referred to by pointer from hand-over to report, so it must stay alive and in place
  // until then.
  const BKCatalogEntry& row = *done.row;
  switch (done.result) {
    case FileResult::kRestored:
      // Links are not remembered as first names, so RestoreSecondName will not find them in
      // `restored_files`.
      if ((row.attribute & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        state.restored_files[row.path] = done.target_path;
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
    // Unlike a failed item, a write failure returns its code and so ends the job.
    case FileResult::kWriteFailed:
      job.channel.SetSystemError(true);
      job.channel.WriteLog(1, done.error, kJobKindRestore, kLogLevelError, u"Write file error.");
      job.channel.WriteLog(1, done.error, kJobKindRestore, kLogLevelWarning, done.target_path);
      return done.error;
    case FileResult::kInflaterFailed:
      job.channel.WriteLog(0, done.error, job.channel.Kind(), kLogLevelError, u"Zlib init error.");
      // The log carries the inflater's own error, while the job ends with the general
      // decompression code.
      return kResultDecompressionFailed;
  }
  return 0;
}

}  // namespace

// The size limit is inclusive: a stream of exactly 16,777,216 bytes qualifies, one byte more does
// not. Redirected rows are recognised by address, so `row` must be the element the state points
// to, not a copy.
bool IsSelfContainedFile(const RestoreState& state, const BKCatalogEntry& row) {
  return row.type == kEntryTypeFile && row.comp_size > 0 && row.comp_size <= kMaxHandedOverStream &&
         row.last_fragment != 0 && (row.last_fragment & kRowItemIncomplete) == 0 &&
         !IsEncryptedItem(row) && !IsMailStoreFile(row) &&
         state.redirected_rows.find(&row) == state.redirected_rows.end();
}

int32_t HandOverFile(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  FileWork work;
  ReadPortion(job, state, &work.stored);
  // Checked before `item_failed`, because this result ends the whole job, whereas a failed item is
  // reported and the restore goes on.
  if (state.read.last_result != 0) return EndJobAtTarget(job, state);
  if (state.read.item_failed) {
    ReportItemFailed(job, state.target_path, state.read.item_error);
    DiscardTarget(state);
    return 0;
  }
  // Done here rather than by the worker, because it uses the CRC of the bytes just read and fills
  // the trailer cache in the state. A mismatch does not stop the hand-over; it travels along in
  // `intact`.
  work.intact = ItemIsIntact(job, state, row);
  work.encrypted = job.m_Container.piece.Encrypted();
  work.compressed = job.m_Container.piece.Compressed();
  if (work.encrypted) {
    // The key is copied once and then shared by the files that follow, so the workers do not read
    // the pump's cipher while the job thread uses it.
    if (state.piece_key == nullptr) {
      auto key = std::make_shared<CipherState>();
      key->CopyKeyFrom(job.m_Container.pump.cipher);
      state.piece_key = std::move(key);
    }
    work.key = state.piece_key;
  }
  work.row = &row;
  // A fresh object takes the place of the open one, since ReleaseTarget below calls Close through
  // this pointer.
  work.target = std::exchange(state.target, std::make_unique<CBackupFile>());
  work.place = std::move(state.target_place);
  work.partial_leaf = std::exchange(state.partial_leaf, std::string());
  work.target_leaf = state.target_leaf;
  work.replaces = state.target_replaces;
  work.target_path = state.target_path;
  work.target_top = state.target_top;
  work.target_relative = state.target_relative;
  // Comes after the moves: it now closes the fresh object and clears the open flag. Called
  // earlier, it would close the worker's file and lose its temporary name.
  ReleaseTarget(state);
  state.parallel->Submit(std::move(work));
  return 0;
}

// Every outcome of one call gets the same `insert_at`, so if two second names both add rows, those
// of the later one end up in front.
int32_t TakeOutcomes(const RestoreJob& job, RestoreState& state, bool wait, size_t insert_at) {
  while (std::optional<FileOutcome> done = state.parallel->Next(wait)) {
    if (int32_t result = ReportOutcome(job, state, *done, insert_at); result != 0) {
      state.parallel->Abandon();
      return result;
    }
  }
  return 0;
}

// The tests run from cheap to costly, and a doubtful case answers true: waiting costs time, while
// going on wrongly could disturb a file in flight.
bool MustWaitForWorkers(const RestoreState& state, const BKCatalogEntry& row) {
  if (state.parallel->Empty()) return false;
  if (row.type != kEntryTypeFile && row.type != kEntryTypeFolder) return false;
  // Going on is possible only within the piece already open and with no target half written.
  if (state.target_open || !SameText(row.belong, state.open_piece)) return true;
  if (state.redirected_rows.find(&row) != state.redirected_rows.end()) return true;
  const bool single_row = row.last_fragment != 0 && (row.last_fragment & kRowItemIncomplete) == 0;
  const bool empty_file = row.type == kEntryTypeFile && row.comp_size == 0 && single_row &&
                          !IsMailStoreFile(row);
  const bool folder = row.type == kEntryTypeFolder && single_row;
  // A 20 MiB file, for example, fails the size limit, is not empty and is no folder, so it waits
  // and takes the sequential path.
  if (!IsSelfContainedFile(state, row) && !empty_file && !folder) return true;
  TargetPlace names;
  // A refused path has no target to compare with those in flight, so the row waits.
  if (!FormTargetPath(state.destination_root, row, &names)) return true;
  // With "D:\R\x\y.txt" still at a worker, the folder row for "D:\R\x" waits, but a file going to
  // "D:\R\x\z.txt" does not.
  return folder ? state.parallel->HoldsBelow(names.path) : state.parallel->HoldsTarget(names.path);
}
