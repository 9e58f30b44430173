// The NOCASE collation of the catalogs, computed on UTF-16 text.
//
// Catalogs are UTF-16 databases, and SQLite's built-in NOCASE compares UTF-8:
// every comparison of two stored texts under it (the folder, item and host
// lookups, the NOCASE folder index) would first translate both texts into
// fresh UTF-8 copies. This is the same order computed on the UTF-16 text
// itself: ASCII letters folded to lower case, then code point order, a text
// before its extensions, including SQLite's own readings of ill-formed
// UTF-16 (a surrogate takes the unit after it, whatever it is) and its stop
// at a NUL character. Because the order is the same, indexes built with the
// built-in collation stay valid, and other readers of a catalog see it as
// before; the name of the collation in statements and in the schema is
// unchanged.
#ifndef KESTRUN_CATALOG_NOCASE_COLLATION_H_
#define KESTRUN_CATALOG_NOCASE_COLLATION_H_

struct sqlite3;

// The collation function (sqlite3_create_collation's form) over two
// UTF-16LE texts of the given byte lengths: negative, 0 or positive.
int CompareNocaseUtf16(void* unused, int bytes1, const void* text1, int bytes2, const void* text2);

// Registers CompareNocaseUtf16 as "NOCASE" for UTF-16LE texts on `db`, beside
// the built-in one for UTF-8. Returns the SQLite code.
int RegisterNocaseUtf16(sqlite3* db);

#endif  // KESTRUN_CATALOG_NOCASE_COLLATION_H_
