// Checking a backup against its catalog without restoring anything.
//
// For every set of the catalog (or one set):
//   - every piece row names a piece that exists and whose trailer reads
//     whole (trailer_contents.h);
//   - the trailers of the set agree with each other and with the catalog:
//     piece numbers (SSET, ESET, seq), the final-piece and split flags, the
//     backup time, the decoding parameters, the piece lists, and the
//     entries the intermediate trailers share with the final one;
//   - every catalog row has its "FILE" entry in the trailer and every
//     entry that a backup catalogues has its row (same offset, stored
//     length, last-portion flag, name and type);
//   - no portion reaches past its piece's data area.
// With read_data, every portion of every item is also read and decoded as a
// restore would (item_stream.h), the backup stream parsed to its end
// (stream_parts.h), and the CRC-32 of the stored bytes compared with the one
// the entry of the item's last portion keeps.
//
// Each problem names its piece, the offset in it and the item where they
// apply.
#ifndef KESTRUN_RECOVERY_BACKUP_CHECK_H_
#define KESTRUN_RECOVERY_BACKUP_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CheckProblem {
  int set = 0;           // the set's number, 0 when none applies
  std::u16string piece;  // the piece's recorded path; empty when none applies
  int64_t offset = -1;   // in the piece; -1 when none applies
  std::u16string item;   // the item's path; empty when none applies
  std::string what;
};

struct CheckOptions {
  bool read_data = false;
  int set = 0;  // 0: every set
  // Folders where pieces are looked for when they are not at their recorded
  // path (see piece_shelf.h).
  std::vector<std::string> piece_folders;
  // With read_data: called after each chunk with the stored bytes read so
  // far and the stored bytes to read in all.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

struct CheckSummary {
  int sets = 0;
  int pieces = 0;
  uint64_t items = 0;
  uint64_t portions = 0;
  uint64_t stored_bytes_read = 0;
  std::vector<CheckProblem> problems;
};

// Checks the backup of the catalog at `catalog_path` (an engine path). 0
// when the check ran, whatever it found; -1 when the catalog cannot be read
// or holds no set with the number asked for (`*error` says which).
int32_t CheckBackup(std::u16string_view catalog_path, const CheckOptions& options,
                    CheckSummary* summary, std::string* error);

#endif  // KESTRUN_RECOVERY_BACKUP_CHECK_H_
