/*
 * Copies one folder's rows out of the catalog named by second_row, closes it, then orders and
 * filters them in memory, so the store is open only for the listing.
 */
#include "restore/first_name_rows.h"

#include <string>

#include "catalog/catalog_store.h"

bool FindFirstNameRows(const BKCatalogEntry& second_row, std::u16string_view first_path,
                       std::list<BKCatalogEntry>* rows) {
  if (second_row.catalog.empty()) return false;
  std::u16string folder, name;
  SplitCatalogPath(first_path, &folder, &name);
  if (name.empty()) return false;
  CatalogStore catalog;
  if (catalog.Open(second_row.catalog) != 0) return false;
  // The folder pattern may match more folders ('_' and '%' in names); only
  // the item's own path counts.
  std::list<BKCatalogEntry> in_folder;
  const int32_t listed = catalog.ListEntriesInFolder(in_folder, folder);
  catalog.Close();
  if (listed != 0) return false;
  // Id order is the portions' row order, and the caller inserts them behind its current row just
  // as they come.
  in_folder.sort([](const BKCatalogEntry& a, const BKCatalogEntry& b) { return a.id < b.id; });
  bool found = false;
  for (BKCatalogEntry& row : in_folder) {
    if (row.path != first_path || row.type != kEntryTypeFile || row.backup_time != second_row.backup_time) {
      continue;
    }
    rows->push_back(std::move(row));
    found = true;
  }
  return found;
}
