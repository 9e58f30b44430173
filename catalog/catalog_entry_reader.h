// CatalogEntryReader: a catalog's entries read one path at a time, for hosts
// that show or choose among millions of rows without holding them all.
//
// Contract:
// - Open opens the catalog file read-only: the reader never writes it and
//   makes no schema, so it reads a catalog the store has opened (and so
//   completed) before. The catalog path given is copied into every entry,
//   as the store's listings do.
// - Entries, their fields and their order are those of the store's entry
//   listings (entry_rows.h): hidden sets and portions whose piece row is
//   gone are left out; full path, then row id. They are handed over one
//   path at a time: every listed portion of one full path, of every set,
//   together and in row-id order. Choices made per path (the newest
//   version, the tree as of a set) can so be made on each group alone.
// - A Selection narrows the rows inside the database, before any entry is
//   made. Its texts are bound parameters; the statement text is fixed.
//   - `set_pattern`: the portions of every set with a piece whose path
//     matches this LIKE pattern (as ListEntriesOfSet).
//   - `folder_literal`: the portions whose folder path equals this text,
//     ASCII letters compared without regard to case, as LIKE does; "%" and
//     "_" are ordinary characters.
//   - `filter`: an EntryFilter (below) asked about folders and rows.
// - ForEachPath returns 0 after the last group, or when `visit` returns
//   false. It returns -1 when the statement cannot be prepared or a step
//   fails part way (the groups handed over until then stay handed over),
//   with the SQLite code as LastResult and the message as ErrorMessage.
//
// A reader is used by one thread at a time. Destruction closes it.
#ifndef KESTRUN_CATALOG_CATALOG_ENTRY_READER_H_
#define KESTRUN_CATALOG_CATALOG_ENTRY_READER_H_

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "include/kestrun.h"

struct sqlite3;

// Chooses rows by their folder path and name while the database reads them.
class EntryFilter {
 public:
  virtual ~EntryFilter() = default;

  // When true, MayHold is asked once for every folder row, and only rows of
  // the folders it accepts are read: rows of declined folders and rows
  // whose folder row is missing are never given to Wanted. A filter that
  // narrows so must then decline all of those rows in Wanted as well.
  virtual bool NarrowsFolders() const { return false; }
  virtual bool MayHold(std::u16string_view /*folder_path*/) { return true; }

  // Before the rows of a folder: its path, or nullptr when the row's folder
  // row is missing (the listing's full path of such a row is empty). Rows
  // of one folder usually follow each other, but a folder may be entered
  // again later.
  virtual void EnterFolder(const std::u16string* folder_path) = 0;
  // Whether the row named `name` in the folder entered last is wanted.
  virtual bool Wanted(std::u16string_view name) = 0;
};

class CatalogEntryReader {
 public:
  struct Selection {
    std::optional<std::u16string> set_pattern;
    std::optional<std::u16string> folder_literal;
    EntryFilter* filter = nullptr;
  };
  // Receives the portions of one path; returns false to stop.
  using PathVisitor = std::function<bool(std::list<BKCatalogEntry>& portions)>;

  CatalogEntryReader() = default;
  ~CatalogEntryReader();
  CatalogEntryReader(const CatalogEntryReader&) = delete;
  CatalogEntryReader& operator=(const CatalogEntryReader&) = delete;

  // Opens the file `file_name` (a local path) read-only. 0, or -1 with the
  // SQLite code kept.
  int32_t Open(const std::string& file_name, std::u16string catalog_path);
  void Close();

  int32_t ForEachPath(const Selection& selection, const PathVisitor& visit);

  int32_t LastResult() const { return last_result_; }
  std::u16string ErrorMessage() const;

 private:
  sqlite3* db_ = nullptr;
  std::u16string catalog_path_;
  int32_t last_result_ = 0;
};

#endif  // KESTRUN_CATALOG_CATALOG_ENTRY_READER_H_
