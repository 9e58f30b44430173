// Catalogs as the host opens them, through the library's query exports.
//
// The CATALOG argument may name the catalog file itself, a destination
// folder (its "File and Folder Backup.CAL" is used) or a container piece
// (its catalog is found with CheckFileType). The file must exist and be a
// SQLite database: the library's open would otherwise make a new catalog at
// a mistyped path or write its schema into someone else's file.
//
// Sets are numbered 1, 2, ... in the order of their backup times; the pieces
// of one set share its backup time.
#ifndef KESTRUN_CLI_CATALOG_ACCESS_H_
#define KESTRUN_CLI_CATALOG_ACCESS_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/drive_map.h"
#include "catalog/catalog_entry_reader.h"
#include "include/kestrun.h"

namespace cli {

constexpr char kCatalogFileName[] = "File and Folder Backup.CAL";

struct BackupSet {
  int number = 0;
  int64_t backup_time = 0;
  int32_t state = 0;
  bool encrypted = false;
  std::vector<BKBackupFileEntry> pieces;  // by seq
};

class CatalogAccess {
 public:
  // Resolves and checks `argument` (a Linux path). False with `error`.
  bool Open(const std::string& argument, const DriveMap& drives, std::string* error);

  const std::string& linux_path() const { return linux_path_; }
  const std::u16string& drive_path() const { return drive_path_; }

  // GetBackupSet, grouped into sets. False with `error` on a failed query.
  bool Sets(std::vector<BackupSet>* sets, std::string* error) const;

  // The entries `selection` chooses, handed to `visit` one path at a time
  // as they are read (catalog_entry_reader.h), never all held. False with
  // `error` when the catalog cannot be read to the end.
  bool ForEachPath(const CatalogEntryReader::Selection& selection, const CatalogEntryReader::PathVisitor& visit,
                   std::string* error) const;

 private:
  bool Check(int32_t result, const char* what, std::string* error) const;

  std::string linux_path_;
  std::u16string drive_path_;
};

// The name of a state of backup_file rows.
const char* SetStateName(int32_t state);

// The set (by number) whose backup time equals `backup_time`, or 0.
int SetNumberOf(const std::vector<BackupSet>& sets, int64_t backup_time);

// A --set argument: a set number, or the path of one of its pieces. The
// piece path of that set to query with; false with `error` when there is none.
bool FindSetPiece(const std::vector<BackupSet>& sets, const std::string& argument, const DriveMap& drives,
                  std::u16string* piece_path, std::string* error);

}  // namespace cli

#endif  // KESTRUN_CLI_CATALOG_ACCESS_H_
