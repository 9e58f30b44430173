// Helpers for the catalog tests: a unique temporary folder per test, engine
// paths inside it, and a raw SQLite connection to look at a catalog file the
// way any other reader of the format would.
#ifndef KESTRUN_CATALOG_CATALOG_TEST_UTIL_H_
#define KESTRUN_CATALOG_CATALOG_TEST_UTIL_H_

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "include/kestrun.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

using kestrun_test::TempFolder;

// A plain connection to a catalog file, for inspecting and for damaging it.
class RawCatalog {
 public:
  explicit RawCatalog(const std::string& linux_path) {
    EXPECT_EQ(sqlite3_open_v2(linux_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
  }
  ~RawCatalog() { sqlite3_close(db_); }
  RawCatalog(const RawCatalog&) = delete;
  RawCatalog& operator=(const RawCatalog&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }

  // Every row of `sql`, each column as UTF-8 text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string("<no row>") : rows[0][0];
  }

  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A portion record as the backup fills it, with the fields a test varies.
inline BKCatalogEntry MakeEntry(std::u16string path, std::u16string piece, int64_t backup_time,
                                int32_t seq, int32_t state, int64_t modify_time,
                                int32_t type = kEntryTypeFile) {
  BKCatalogEntry entry;
  entry.path = std::move(path);
  entry.belong = std::move(piece);
  entry.backup_time = backup_time;
  entry.seq = seq;
  entry.state = state;
  entry.modify_time = modify_time;
  entry.type = type;
  entry.host_name = u"WORKSTATION";
  entry.backup_type = 1;
  entry.last_fragment = 1;  // the item's whole data in this portion
  return entry;
}

inline std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }

#endif  // KESTRUN_CATALOG_CATALOG_TEST_UTIL_H_
