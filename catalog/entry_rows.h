// The statement and the row reading of the catalog's entry listings, shared
// by the store's listings (catalog_store.h) and the read-only streaming
// reader (catalog_entry_reader.h), so both give the same fields in the same
// order.
//
// A listing statement selects the 27 entry columns of every node row, then
// the caller's condition (ending in "AND ", or empty), then leaves out
// portions of hidden sets and portions whose piece row is gone, ordered by
// full path ("folder path\name", compared as stored) and row id. The
// condition may use the node columns and the result columns "path",
// "state" and "backup_time".
#ifndef KESTRUN_CATALOG_ENTRY_ROWS_H_
#define KESTRUN_CATALOG_ENTRY_ROWS_H_

#include <string>
#include <string_view>

#include "include/kestrun.h"

class CatalogStatement;

std::u16string EntryListingStatement(std::u16string_view condition);

// The entry of the current row of a listing statement; `catalog` is copied
// into its catalog field.
BKCatalogEntry EntryFromRow(const CatalogStatement& row, const std::u16string& catalog);

#endif  // KESTRUN_CATALOG_ENTRY_ROWS_H_
