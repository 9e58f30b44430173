#include "restore/open_piece.h"

#include "restore/restore_job.h"

#include "base/edition.h"
#include "include/kestrun.h"
#include "platform/text.h"
#include "restore/restore_state.h"

namespace {

std::u16string NameOf(std::u16string_view path) {
  size_t slash = path.find_last_of(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return WideLowerText(a) == WideLowerText(b);
}

// Makes `path` the current piece and tries to open it.
bool TryOpen(const RestoreJob& job, std::u16string_view path) {
  TargetFile& file = job.m_Target.m_TargetFile;
  job.m_Target.m_strContainerPath.assign(path);
  file.m_strFileName = NameOf(path);
  return file.OpenForRead(job) == 0;
}

}  // namespace

std::u16string FolderOf(std::u16string_view path) {
  size_t slash = path.find_last_of(u'\\');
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

int32_t OpenPiece(const RestoreJob& job, RestoreState& state, std::u16string_view path) {
  job.m_Target.m_TargetFile.Release();
  // Edition 2 remembers no folders and asks for no place: the target's own
  // open waits for the piece to be put back (target_file.h).
  if (edition::IsEdition2()) {
    TargetFile& file = job.m_Target.m_TargetFile;
    job.m_Target.m_strContainerPath.assign(path);
    file.m_strFileName = NameOf(path);
    return file.OpenForRead(job);
  }
  std::u16string current(path);
  for (;;) {
    if (TryOpen(job, current)) return 0;
    const std::u16string name = NameOf(current);
    std::u16string last_tried = current;
    for (const std::u16string& folder : state.remembered_folders) {
      last_tried = folder + name;
      if (TryOpen(job, last_tried)) return 0;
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
