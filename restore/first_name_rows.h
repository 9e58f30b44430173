// A second name of a file is stored as a reference to the item that holds
// the file's content (the first name stored in the same set). Restoring the
// second name without the first therefore needs the first one's portions:
// they are looked up in the catalog the row was listed from.
#ifndef KESTRUN_RESTORE_FIRST_NAME_ROWS_H_
#define KESTRUN_RESTORE_FIRST_NAME_ROWS_H_

#include <list>
#include <string_view>

#include "include/kestrun.h"

// The portions of the item at `first_path` in the same set as `second_row`
// (the same backup time), in row order, appended to `rows`. False when the
// catalog cannot be opened or holds no such item.
bool FindFirstNameRows(const BKCatalogEntry& second_row, std::u16string_view first_path,
                       std::list<BKCatalogEntry>* rows);

#endif  // KESTRUN_RESTORE_FIRST_NAME_ROWS_H_
