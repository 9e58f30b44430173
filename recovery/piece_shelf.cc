/*
 * Finds the file behind a recorded piece path and keeps it open with its parsed trailer. Get tries
 * a list of Linux candidates in order, reads the trailer of the first that opens, and stores the
 * outcome in a map that owns the pieces. Entries are not removed, so a returned pointer stays
 * valid as long as the shelf does.
 */
#include "recovery/piece_shelf.h"

#include "platform/paths.h"

uint64_t ShelvedPiece::DataEnd() const {
  return trailer_result == 0 ? trailer.end.trailer_offset : file.size();
}

std::string LinuxFileNameOf(std::u16string_view engine_path) {
  std::string linux_path;
  const size_t cut = engine_path.find_last_of(u"\\/");
  std::u16string name(cut == std::u16string_view::npos ? engine_path : engine_path.substr(cut + 1));
  // A name alone resolves against the current folder; only its last
  // component is kept.
  if (WindowsPathToLinux(u"C:\\" + name, &linux_path) != 0) return std::string();
  const size_t slash = linux_path.rfind('/');
  return slash == std::string::npos ? linux_path : linux_path.substr(slash + 1);
}

ShelvedPiece* PieceShelf::Get(std::u16string_view recorded, std::string* tried) {
  const std::u16string key(recorded);
  auto found = pieces_.find(key);
  if (found != pieces_.end()) return found->second.get();

  std::vector<std::string> candidates;
  std::string linux_path;
  if (WindowsPathToLinux(recorded, &linux_path) == 0) candidates.push_back(linux_path);
  const std::string name = LinuxFileNameOf(recorded);
  if (!name.empty()) {
    for (const std::string& folder : folders_) candidates.push_back(folder + "/" + name);
  }
  auto piece = std::make_unique<ShelvedPiece>();
  bool opened = false;
  for (const std::string& candidate : candidates) {
    if (tried != nullptr) *tried += (tried->empty() ? "" : ", ") + candidate;
    if (piece->file.Open(candidate)) {
      opened = true;
      break;
    }
  }
  if (!opened) {
    // The miss is stored as null, so a later call for this path returns null at once and adds
    // nothing to `tried`.
    pieces_.emplace(key, nullptr);
    return nullptr;
  }
  // An unreadable trailer does not reject the piece: callers must check trailer_result before
  // using `trailer`.
  piece->trailer_result = ReadTrailerContents(piece->file, piece->file.size(), &piece->trailer);
  ShelvedPiece* result = piece.get();
  pieces_.emplace(key, std::move(piece));
  return result;
}
