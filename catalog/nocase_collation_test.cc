/*
 * Holds the UTF-16 comparison to the order of SQLite's own NOCASE. One test compares signs for
 * every ordered pair of a chosen list of texts; the other writes an index with the built-in
 * collation, reopens the database with the replacement registered, and checks the index and the
 * lookup counts. BuiltInNocase supplies the expected answers in both from a separate connection on
 * which nothing is registered, so they never come from the function being tested.
 */
#include "catalog/nocase_collation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A collation promises only a sign, and the size varies: "a", NUL, "b" against "a" gives 3 - 1 =
// 2, which becomes 1 here.
int Sign(int v) { return (v > 0) - (v < 0); }

// Texts around every rule: ASCII case and the letters' neighbours, the
// edges of the UTF-8 lengths, code points above the surrogates, pairs,
// ill-formed surrogates and NUL characters.
std::vector<std::u16string> Texts() {
  return {u"",
          u"a",
          u"A",
          u"ab",
          u"aB",
          u"Ab",
          u"b",
          u"Z",
          u"z",
          u"_",
          u"[",
          u"`",
          u"@",
          u"{",
          u"\u007f",
          u"\u0080",
          u"\u00e9",
          u"\u00c9",
          u"\u07ff",
          u"\u0800",
          u"\uD7FF",
          u"\uE000",
          u"\uFFFF",
          u"\U00010000",
          u"\U0001F600",
          u"\U0010FFFF",
          u"a\U0001F600",
          u"a\uFFFF",
          std::u16string(1, char16_t{0xD800}),
          std::u16string(1, char16_t{0xDC00}),
          std::u16string{char16_t{0xD800}, u'a'},
          std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
          std::u16string{u'a', char16_t{0xDBFF}},
          std::u16string{u'a', u'\0', u'b'},
          std::u16string{u'a', u'\0', u'c'},
          std::u16string{u'a', u'\0'},
          std::u16string{u'A', u'\0', u'B'},
          u"C:\\Data\\File.TXT",
          u"c:\\data\\file.txt",
          u"c:\\data\\file.txt2",
          u"c:\\data\\filf"};
}

// SQLite's built-in NOCASE, which compares the UTF-8 forms of the texts.
class BuiltInNocase {
 public:
  BuiltInNocase() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // Each comparison yields 0 or 1, so the difference is 1, 0 or -1, the same scale as Sign().
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT (?1 > ?2 COLLATE NOCASE) - (?1 < ?2 COLLATE NOCASE)", -1,
                                 &compare_, nullptr),
              SQLITE_OK);
  }
  ~BuiltInNocase() {
    // The statement goes first, because sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(compare_);
    sqlite3_close(db_);
  }
  int Compare(const std::u16string& a, const std::u16string& b) {
    // Lengths are in bytes, two per unit, and passing them explicitly keeps the text after a NUL.
    // This database has the default UTF-8 encoding, so SQLite translates both texts before
    // comparing.
    sqlite3_bind_text16(compare_, 1, a.data(), static_cast<int>(a.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_text16(compare_, 2, b.data(), static_cast<int>(b.size() * 2), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(compare_), SQLITE_ROW);
    int result = sqlite3_column_int(compare_, 0);
    // Without the reset, the binds of the next call would be rejected and the old texts compared
    // again.
    sqlite3_reset(compare_);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* compare_ = nullptr;
};

std::string Hex(const std::u16string& text) {
  std::string out;
  char unit[8];
  for (char16_t c : text) {
    // Four digits, a space and the terminator take 6 of the 8 bytes. The trailing space is why the
    // failure message has none before "vs".
    snprintf(unit, sizeof unit, "%04x ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

TEST(NocaseCollationTest, OrdersEveryPairAsTheBuiltInCollation) {
  BuiltInNocase built_in;
  const std::vector<std::u16string> texts = Texts();
  for (const std::u16string& a : texts) {
    for (const std::u16string& b : texts) {
      const int ours = Sign(CompareNocaseUtf16(nullptr, static_cast<int>(a.size() * 2), a.data(),
                                               static_cast<int>(b.size() * 2), b.data()));
      EXPECT_EQ(ours, built_in.Compare(a, b)) << Hex(a) << "vs " << Hex(b);
    }
  }
}

// An index that the built-in collation ordered checks out under ours, and
// lookups through it find what they found before.
TEST(NocaseCollationTest, IndexesBuiltWithoutItStayValid) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/kestrun-nocase-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/index.db";
  std::vector<std::u16string> texts = Texts();
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const char16_t alphabet[] = u"aAbBzZ_[\\.\u00e9\u00c9\uFFFF\uE000";
  for (int i = 0; i < 400; ++i) {
    std::u16string text;
    // Appends one to six units; 14 is the alphabet's length without its terminating NUL.
    for (int n = random() % 6; n >= 0; --n) text.push_back(alphabet[random() % 14]);
    if (random() % 5 == 0) text += u"\U0001F600";
    texts.push_back(text);
  }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The encoding has to be set before the first table exists, as it is fixed from then on.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA encoding = 'UTF-16le'; CREATE TABLE t (path TEXT);"
                             "CREATE INDEX t_nocase ON t(path COLLATE NOCASE);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr), SQLITE_OK);
  for (const std::u16string& text : texts) {
    sqlite3_bind_text16(insert, 1, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);

  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Registration belongs to one connection and comes before any statement is prepared, so the
  // check and the lookups below both use the new function on the old index.
  ASSERT_EQ(RegisterNocaseUtf16(db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);

  BuiltInNocase built_in;
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE path = ? COLLATE NOCASE", -1, &count, nullptr),
            SQLITE_OK);
  for (const std::u16string& text : texts) {
    int expected = 0;
    // Equal texts were inserted as separate rows, so the expected count includes duplicates and
    // case variants as well as the text itself.
    for (const std::u16string& other : texts) expected += built_in.Compare(text, other) == 0;
    sqlite3_bind_text16(count, 1, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), expected) << Hex(text);
    sqlite3_reset(count);
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
