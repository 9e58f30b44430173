// The items a trailer describes, as a backup catalogues them. A "FILE" entry
// of a file holds only the file's name and a folder's entry its full path;
// the backup writes a folder's entry before the files inside it, so a
// file's path is the path of the folder entry that precedes it, a
// backslash and its name.
//
// The backup gives every file portion and every folder a catalog row,
// except a drive root without data (only its folder row) and the host entry
// (only its host row).
#ifndef KESTRUN_RECOVERY_TRAILER_ITEMS_H_
#define KESTRUN_RECOVERY_TRAILER_ITEMS_H_

#include <string>
#include <vector>

#include "container/trailer_contents.h"

struct TrailerItem {
  const TrailerEntryContents* entry = nullptr;
  std::u16string path;      // the item's full path, as the catalog row has it
  bool catalogued = false;  // the backup gives it a node row
};

// The entries of `trailer` in trailer order, with their paths.
std::vector<TrailerItem> ItemsOfTrailer(const TrailerContents& trailer);

// The computer name of the trailer's host entry; empty when it has none.
std::u16string HostNameOfTrailer(const TrailerContents& trailer);

// True for a folder path that is a drive root ("C:", "C:\").
bool IsDriveRoot(std::u16string_view path);

#endif  // KESTRUN_RECOVERY_TRAILER_ITEMS_H_
