// The totals of one backup set, counted by the catalog database itself: the
// summary after a backup needs four numbers, not the set's rows.
//
// An item version is the portions of one item (folder row and name) in one
// set (backup time); its kind and size are those of its first portion (the
// lowest row id), its stored bytes the sum over its portions. The set is
// every set whose pieces' paths match `piece_pattern` (a LIKE pattern, as
// the library's set listing takes it); pieces of hidden sets and portions
// whose piece row is gone do not count, as in the listings.
#ifndef KESTRUN_CLI_SET_TOTALS_H_
#define KESTRUN_CLI_SET_TOTALS_H_

#include <cstdint>
#include <string>

namespace cli {

struct SetTotals {
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;         // the sizes of the file versions
  uint64_t stored_bytes = 0;  // what every version takes in the pieces
};

// Counts the set in the catalog file at `catalog_path` (a Linux path),
// opened read-only. False with `error` when the file cannot be read.
bool CountSetTotals(const std::string& catalog_path, const std::u16string& piece_pattern,
                    SetTotals* totals, std::string* error);

}  // namespace cli

#endif  // KESTRUN_CLI_SET_TOTALS_H_
