/*
 * Moves an earlier chain out of the way by renaming and later deletes it or moves it back. Two
 * lists in the job's target state link the calls: m_SetAside holds the renames to undo or finish,
 * and m_ListedPieceNames holds the names a new piece may not take. SetAsideEarlierChain fills the
 * first, and RememberListedPieces must come after it, because it leaves out what was set aside.
 * RefuseListedPiece then checks names against the second list, and SettleSetAside empties the
 * first. Destination catalogs are read through a short-lived copy in the temp folder.
 */
#include "targets/chain_set_aside.h"

#include <algorithm>

#include "catalog/catalog_store.h"
#include "include/kestrun.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/win_error.h"
#include "targets/target_job.h"

namespace {

// The copy of the destination catalog that its pieces are listed from.
constexpr char16_t kListingCopyName[] = u"destination listing.CAL";

bool PiecesAreLocal(const TargetJob& job) {
  const int32_t kind = job.m_Definition.m_nTargetKind;
  return kind == kTargetLocalFile || kind == kTargetExternalDiskFile;
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so it is ruled out before the directory bit is
  // tested. A folder of that name counts as no file.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The result points into the caller's string and must not outlive it. D:\dest\Daily_1.KBF gives
// Daily_1.KBF, and a path without a backslash comes back whole.
std::u16string_view NamePart(std::u16string_view path) {
  const size_t cut = path.rfind(u'\\');
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

// Appends every piece path of the catalog file at `path`, read from a copy
// at `copy`.
void ListPiecesOfCopy(const std::u16string& path, const std::u16string& copy,
                      std::list<std::u16string>* paths) {
  if (!FileExists(path)) return;
  // FALSE lets the copy replace one left over from an earlier run.
  if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) return;
  {
    // The block ends the store before its file is deleted below.
    CatalogStore store;
    if (store.Open(copy) == 0) store.ListAllPiecePaths(*paths);
  }
  DeleteFileW(copy.c_str());
}

bool PutBack(const SetAsideFile& file) {
  return MoveFileExW(file.aside.c_str(), file.path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void PutBackAll(const TargetJob& job) {
  for (const SetAsideFile& file : job.m_Target.m_SetAside) {
    if (!PutBack(file)) {
      job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup,
                           kLogLevelWarning, file.aside);
    }
  }
  // The list is emptied even if a rename failed, so a later SettleSetAside does not try that file
  // again; the warning keeps its path.
  job.m_Target.m_SetAside.clear();
}

bool AlreadySetAside(const TargetState& target, const std::u16string& path) {
  return std::any_of(target.m_SetAside.begin(), target.m_SetAside.end(),
                     [&path](const SetAsideFile& file) { return file.path == path; });
}

}  // namespace

std::u16string DestinationCatalogPath(const CatalogJob& job) {
  return job.m_Definition.m_strDestinationFolder + CatalogFileName(job);
}

void ListDestinationPieces(const CatalogJob& job, std::list<std::u16string>* paths) {
  if (!PiecesAreLocal(job)) return;
  ListPiecesOfCopy(DestinationCatalogPath(job), job.m_Catalog.m_strTempFolder + kListingCopyName,
                   paths);
}

void PutBackInterruptedChain(const CatalogJob& job) {
  if (!PiecesAreLocal(job)) return;
  const std::u16string catalog = DestinationCatalogPath(job);
  const std::u16string catalog_aside = catalog + kSetAsideSuffix;
  if (FileExists(catalog) || !FileExists(catalog_aside)) return;
  std::list<std::u16string> pieces;
  ListPiecesOfCopy(catalog_aside, job.m_Catalog.m_strTempFolder + kListingCopyName, &pieces);
  // The pieces go back first and the catalog last. The missing catalog is what marks an
  // interrupted run, so if this loop is cut short, the next start still sees the mark and repeats
  // it.
  for (const std::u16string& piece : pieces) {
    const std::u16string aside = piece + kSetAsideSuffix;
    if (FileExists(aside)) MoveFileExW(aside.c_str(), piece.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  MoveFileExW(catalog_aside.c_str(), catalog.c_str(), 0);
}

int32_t SetAsideEarlierChain(const CatalogJob& job, const std::list<std::u16string>& listed) {
  if (!PiecesAreLocal(job)) return 0;
  std::list<std::u16string> files = listed;
  // The destination catalog has to be listed before the loop renames it, since it is looked up
  // under its normal name.
  ListDestinationPieces(job, &files);
  files.push_back(DestinationCatalogPath(job));
  TargetState& target = job.m_Target;
  for (const std::u16string& path : files) {
    // `listed` and the destination catalog can name the same piece, so the list may hold
    // duplicates; the second one is skipped here.
    if (AlreadySetAside(target, path) || !FileExists(path)) continue;
    SetAsideFile file{path, path + kSetAsideSuffix};
    if (!MoveFileExW(file.path.c_str(), file.aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      // The code is fetched at once, because the log and rename calls that follow may change the
      // last error.
      const auto error = static_cast<int32_t>(GetLastError());
      job.channel.SetSystemError(true);
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, u"Rename file error.");
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, path);
      PutBackAll(job);
      return error;
    }
    // A file is entered only after its rename worked, so PutBackAll undoes just the renames that
    // took place.
    target.m_SetAside.push_back(std::move(file));
  }
  return 0;
}

void RememberListedPieces(const CatalogJob& job, const std::list<std::u16string>& listed) {
  std::list<std::u16string> pieces = listed;
  ListDestinationPieces(job, &pieces);
  TargetState& target = job.m_Target;
  for (const std::u16string& piece : pieces) {
    if (AlreadySetAside(target, piece)) continue;
    target.m_ListedPieceNames.emplace_back(NamePart(piece));
  }
}

int32_t RefuseListedPiece(const TargetJob& job, std::u16string_view path) {
  const std::vector<std::u16string>& names = job.m_Target.m_ListedPieceNames;
  // Names are compared without their folders, so a piece is refused even when the listed one of
  // that name lies elsewhere.
  if (std::find(names.begin(), names.end(), NamePart(path)) == names.end()) return 0;
  job.channel.WriteLog(0, kResultCannotOpen, kJobKindBackup, kLogLevelError,
                       FormatText(u"A catalog lists the piece %s; it is not overwritten.", path));
  return kResultCannotOpen;
}

void SettleSetAside(const TargetJob& job, bool set_stored) {
  if (!set_stored) {
    PutBackAll(job);
    return;
  }
  for (const SetAsideFile& file : job.m_Target.m_SetAside) DeleteFileW(file.aside.c_str());
  job.m_Target.m_SetAside.clear();
}
