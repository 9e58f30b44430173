// CatalogStatement: one prepared SQLite statement of a catalog, owned for the
// duration of one operation or kept by the store for reuse. Statements are
// prepared from UTF-16 text with length -1 and texts are bound as UTF-16, so
// the database keeps them exactly as given. The statement is finalized by
// Finalize or by destruction; Reset readies it for the next use.
//
// Binding errors are remembered: a statement with a failed binding is never
// stepped, and Step, Reset and Finalize report the binding's code instead.
#ifndef KESTRUN_CATALOG_CATALOG_STATEMENT_H_
#define KESTRUN_CATALOG_CATALOG_STATEMENT_H_

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class CatalogStatement {
 public:
  explicit CatalogStatement(sqlite3* db) : db_(db) {}
  ~CatalogStatement();
  CatalogStatement(const CatalogStatement&) = delete;
  CatalogStatement& operator=(const CatalogStatement&) = delete;

  // Prepares `sql`; returns the SQLite code of the prepare.
  int Prepare(const std::u16string& sql);

  // Binds parameter `index` (1-based). Texts are copied by SQLite.
  void BindText(int index, std::u16string_view text);
  void BindInt64(int index, int64_t value);

  // One step: SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();

  // Column access of the current row. A NULL text reads as empty text.
  int64_t ColumnInt64(int column) const;
  std::u16string ColumnText(int column) const;
  bool ColumnIsNull(int column) const;

  // Finalizes; returns the finalize code, or the binding error if one
  // happened. Later calls return 0.
  int Finalize();

  // Ends the current use and clears the bindings, keeping the statement
  // prepared (and releasing the read or write lock its steps took). Returns
  // the same code Finalize would have returned for this use.
  int Reset();

  // The connection's current error message.
  std::u16string ErrorMessage() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = 0;
};

#endif  // KESTRUN_CATALOG_CATALOG_STATEMENT_H_
