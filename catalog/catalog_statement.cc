/*
 * Wraps the life of one SQLite statement: prepare, bind, step, read columns, then reset or
 * finalize. The first failed binding is held in bind_error_, blocks stepping and comes out as the
 * result of Reset or Finalize, so callers can bind without checking each call.
 */
#include "catalog/catalog_statement.h"

#include <sqlite3.h>

CatalogStatement::~CatalogStatement() { Finalize(); }

int CatalogStatement::Prepare(const std::u16string& sql) {
  Finalize();
  // Needed besides Finalize, which returns early without clearing the error when there is no
  // statement.
  bind_error_ = 0;
  return sqlite3_prepare16_v2(db_, sql.c_str(), -1, &stmt_, nullptr);
}

void CatalogStatement::BindText(int index, std::u16string_view text) {
  // An empty view may carry a null pointer, which would bind NULL: empty
  // texts are stored as empty texts.
  static const char16_t kEmpty[] = u"";
  const char16_t* data = text.empty() ? kEmpty : text.data();
  // SQLite takes the length in bytes, not characters: three UTF-16 units are passed as 6.
  int rc = sqlite3_bind_text16(stmt_, index, data, static_cast<int>(text.size() * sizeof(char16_t)),
                               SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

void CatalogStatement::BindInt64(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

int CatalogStatement::Step() {
  if (bind_error_ != 0) return bind_error_;
  return sqlite3_step(stmt_);
}

int64_t CatalogStatement::ColumnInt64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool CatalogStatement::ColumnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::u16string CatalogStatement::ColumnText(int column) const {
  const void* text = sqlite3_column_text16(stmt_, column);
  if (text == nullptr) return std::u16string();
  // Asked after the text call, which may convert the value to UTF-16; the count then fits the
  // converted text.
  int bytes = sqlite3_column_bytes16(stmt_, column);
  return std::u16string(static_cast<const char16_t*>(text), static_cast<size_t>(bytes) / sizeof(char16_t));
}

int CatalogStatement::Finalize() {
  if (stmt_ == nullptr) return 0;
  int rc = sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  if (bind_error_ != 0) {
    rc = bind_error_;
    bind_error_ = 0;
  }
  return rc;
}

int CatalogStatement::Reset() {
  if (stmt_ == nullptr) return 0;
  int rc = sqlite3_reset(stmt_);
  // sqlite3_reset keeps bound values, so without this a later use could run with an old one.
  sqlite3_clear_bindings(stmt_);
  if (bind_error_ != 0) {
    rc = bind_error_;
    bind_error_ = 0;
  }
  return rc;
}

std::u16string CatalogStatement::ErrorMessage() const {
  const void* message = sqlite3_errmsg16(db_);
  if (message == nullptr) return std::u16string();
  return std::u16string(static_cast<const char16_t*>(message));
}
