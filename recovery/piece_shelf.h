// The pieces a check, a catalog rebuild or a browsed backup reads, opened
// once each and kept open with their whole trailer.
//
// A piece is looked for at the path the catalog records (an engine path,
// through the drive map), then under its own file name in each of the given
// folders in order, so a backup whose folder was moved or copied is read
// where it lies now.
#ifndef KESTRUN_RECOVERY_PIECE_SHELF_H_
#define KESTRUN_RECOVERY_PIECE_SHELF_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/trailer_contents.h"
#include "recovery/piece_file.h"

struct ShelvedPiece {
  PieceFile file;
  int32_t trailer_result = 0;  // 0, a read error or 8106
  TrailerContents trailer;     // read when trailer_result is 0
  // The end of the data area: T when the trailer was read, else the size.
  uint64_t DataEnd() const;
};

class PieceShelf {
 public:
  explicit PieceShelf(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  // The piece recorded as `recorded`, opened and its trailer read, or null
  // when no file is found; `*tried` gets the Linux paths looked at.
  ShelvedPiece* Get(std::u16string_view recorded, std::string* tried = nullptr);

 private:
  std::vector<std::string> folders_;
  std::map<std::u16string, std::unique_ptr<ShelvedPiece>> pieces_;  // null: not found
};

// The Linux file name of an engine path's last component.
std::string LinuxFileNameOf(std::u16string_view engine_path);

#endif  // KESTRUN_RECOVERY_PIECE_SHELF_H_
