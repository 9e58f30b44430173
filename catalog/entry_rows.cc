/*
 * Builds the SQL text of an entry listing and turns its result rows into BKCatalogEntry values.
 * The two halves are tied by position alone: the reader fetches columns by number, so adding,
 * removing or moving a column in the select list means renumbering the reads to match.
 */
#include "catalog/entry_rows.h"

#include "catalog/catalog_store.h"
#include "catalog/catalog_statement.h"
#include "platform/format.h"

namespace {

// The 27 result columns of an entry listing. The conditions and the order
// that follow use the result columns "path" (folder path, backslash, name),
// "state" and "backup_time" of the portion's piece; a portion whose piece
// row is gone has a NULL state and is never listed.
const char16_t kEntryColumns[] =
    u"SELECT id,pid,name, (SELECT path FROM directory WHERE id=node.pid) || '\\' || name as path, "
    u"attribute,type,size,create_time,modify_time,access_time, "
    u"(SELECT path FROM backup_file WHERE id=node.destination_id) as belong, "
    u"(SELECT backup_time FROM backup_file WHERE id=node.destination_id) as backup_time,"
    u"(SELECT seq FROM backup_file WHERE id=node.destination_id) as seq, "
    u"(SELECT state FROM backup_file WHERE id=node.destination_id) as state, "
    u"(SELECT type FROM backup_file WHERE id=node.destination_id) as backup_type, "
    u"offset,comp_size,last_fragment, version_number,"
    u"(SELECT name FROM host WHERE id=node.host_id) as host_name, "
    u"(SELECT file_system FROM backup_file WHERE id=node.destination_id) as file_system, "
    u"mft_number,source_type,destination_id,file_data_number,  "
    u"(SELECT agent_name FROM backup_file WHERE id=node.destination_id) as agent_name, "
    u"version_path FROM node WHERE ";

// For a portion without a piece row, state is NULL, and NULL NOT IN (...) yields NULL rather than
// true, so WHERE drops the row. AND binds tighter than OR: a condition with a top-level OR needs
// parentheses, or its first part would let hidden sets through. The id settles the order of
// portions that share a path.
const char16_t kEntryOrder[] = u"state not in (%d) ORDER BY path,id ASC";

}  // namespace

// Only the tail goes through FormatText; the condition is joined as it stands, so a "%" in a LIKE
// pattern is not taken for a format specifier.
std::u16string EntryListingStatement(std::u16string_view condition) {
  return std::u16string(kEntryColumns) + std::u16string(condition) + FormatText(kEntryOrder, kSetStateHidden);
}

// Reads the row the statement stands on and does not step it; the caller moves from row to row.
BKCatalogEntry EntryFromRow(const CatalogStatement& row, const std::u16string& catalog) {
  BKCatalogEntry entry;
  entry.id = row.ColumnInt64(0);
  entry.pid = row.ColumnInt64(1);
  entry.name = row.ColumnText(2);
  entry.path = row.ColumnText(3);
  // Read as 64 bits, then cut to the low 32, so a top-bit value stored as 2147483648 or as
  // -2147483648 gives the same 0x80000000.
  entry.attribute = static_cast<uint32_t>(row.ColumnInt64(4));
  entry.type = static_cast<int32_t>(row.ColumnInt64(5));
  entry.size = row.ColumnInt64(6);
  entry.create_time = row.ColumnInt64(7);
  entry.modify_time = row.ColumnInt64(8);
  entry.access_time = row.ColumnInt64(9);
  entry.belong = row.ColumnText(10);
  entry.backup_time = row.ColumnInt64(11);
  entry.seq = static_cast<int32_t>(row.ColumnInt64(12));
  entry.state = static_cast<int32_t>(row.ColumnInt64(13));
  entry.backup_type = static_cast<int32_t>(row.ColumnInt64(14));
  entry.offset = row.ColumnInt64(15);
  entry.comp_size = row.ColumnInt64(16);
  entry.last_fragment = row.ColumnInt64(17);
  entry.version_number = static_cast<int32_t>(row.ColumnInt64(18));
  entry.host_name = row.ColumnText(19);
  entry.file_system = static_cast<int32_t>(row.ColumnInt64(20));
  entry.mft_number = row.ColumnInt64(21);
  entry.source_type = static_cast<int32_t>(row.ColumnInt64(22));
  entry.destination_id = row.ColumnInt64(23);
  entry.file_data_number = row.ColumnInt64(24);
  entry.agent_name = row.ColumnText(25);
  entry.version_path = row.ColumnText(26);
  entry.catalog = catalog;
  return entry;
}
