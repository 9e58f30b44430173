// LIKE patterns for the catalog's own lookups by name.
//
// A name or path handed to a lookup is a literal, not a pattern: "_" and "%"
// are ordinary characters of file names, and treating them as wildcards
// would file an item under another folder's row or report a different file
// as already backed up. Lookups that compare whole texts use NOCASE
// equality, which folds case exactly as LIKE does; lookups that need a
// pattern (a piece by the name part of its path, "%\name") escape the
// literal part with LikeLiteral and carry kLikeEscape after the pattern.
//
// Patterns the host passes to the query exports are patterns by contract and
// are bound unchanged, without an ESCAPE clause.
#ifndef KESTRUN_CATALOG_LIKE_PATTERN_H_
#define KESTRUN_CATALOG_LIKE_PATTERN_H_

#include <string>
#include <string_view>

// The clause that follows "LIKE ?" when the bound text came from LikeLiteral.
inline constexpr char16_t kLikeEscape[] = u" ESCAPE '!'";

std::u16string LikeLiteral(std::u16string_view text);

#endif  // KESTRUN_CATALOG_LIKE_PATTERN_H_
