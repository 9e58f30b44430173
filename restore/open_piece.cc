#include "restore/open_piece.h"

#include "base/edition.h"
#include "container/piece_reading.h"
#include "platform/text.h"
#include "restore/piece_identity.h"
#include "restore/restore_job.h"
#include "restore/restore_state.h"
#include "targets/target_piece_io.h"

namespace {

bool SameText(std::u16string_view a, std::u16string_view b) {
  return WideLowerText(a) == WideLowerText(b);
}

enum class Attempt { kNotHere, kOpened, kFailed };

// Makes `path` the current piece, opens it and checks that it is the row's
// piece. kFailed leaves the check's code in `*result`; kNotHere leaves the
// open's code there when the open failed, 0 for another set's piece.
Attempt TryOpen(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row,
                std::u16string_view path, int32_t* result) {
  TargetFile& file = job.m_Target.m_TargetFile;
  file.Release();
  job.m_Target.m_strContainerPath.assign(path);
  file.m_strFileName.assign(NameOfPath(path));
  *result = file.OpenForRead(job);
  if (*result != 0) return Attempt::kNotHere;
  TargetPieceInput in(job);
  *result = CheckOpenedPieceTrailer(in, job.m_Container, job.channel);
  state.piece_entries.clear();
  state.piece_entries_read = false;
  if (*result != 0) return Attempt::kFailed;
  if (!IsPieceOfRow(job.m_Container.piece, row)) {
    file.Release();
    return Attempt::kNotHere;
  }
  return Attempt::kOpened;
}

}  // namespace

std::u16string FolderOf(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string_view::npos) return std::u16string();
  return std::u16string(path.substr(0, slash + 1));
}

void RememberFolder(RestoreState& state, std::u16string_view folder) {
  if (folder.empty()) return;
  for (const std::u16string& known : state.remembered_folders) {
    if (SameText(known, folder)) return;
  }
  state.remembered_folders.emplace_front(folder);
}

int32_t OpenPiece(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row) {
  job.m_Target.m_TargetFile.Release();
  // Edition 2 remembers no folders and asks for no place: the target's own
  // open waits for the piece to be put back (target_file.h). The piece that
  // opens must still be the row's.
  if (edition::IsEdition2()) {
    int32_t result = 0;
    switch (TryOpen(job, state, row, row.belong, &result)) {
      case Attempt::kOpened:
        return 0;
      case Attempt::kFailed:
        return result;
      case Attempt::kNotHere:
        return result != 0 ? result : kResultDamagedPiece;
    }
  }
  const std::u16string name(NameOfPath(row.belong));
  std::u16string current = row.belong;
  for (;;) {
    int32_t result = 0;
    switch (TryOpen(job, state, row, current, &result)) {
      case Attempt::kOpened:
        return 0;
      case Attempt::kFailed:
        return result;
      case Attempt::kNotHere:
        break;
    }
    std::u16string last_tried = current;
    for (const std::u16string& folder : state.remembered_folders) {
      last_tried = folder + name;
      switch (TryOpen(job, state, row, last_tried, &result)) {
        case Attempt::kOpened:
          return 0;
        case Attempt::kFailed:
          return result;
        case Attempt::kNotHere:
          break;
      }
    }
    std::u16string answer;
    int32_t reply = job.channel.AskPieceLocation(last_tried.c_str(), &answer);
    // An empty answer names no place; asking again would never end.
    if (reply != 0 || answer.empty()) {
      job.channel.WriteLog(0, reply != 0 ? reply : kResultDeclined, kJobKindRestore, kLogLevelError,
                           u"User Canceled.");
      return kResultDeclined;
    }
    current = answer;
    RememberFolder(state, FolderOf(current));
  }
}
