// The extension filter of the whole-catalog listing by file type.
//
// The extension list is a text of extensions with their leading dot, cut at
// every ";" (".doc;.txt"). Every piece is lower-cased and wanted, empty pieces
// included, except that the empty text after the last ";" (or an empty list)
// adds nothing: ".txt;" wants only ".txt", ".txt;;.doc" also wants the empty
// extension of names without a dot.
//
// Filtering walks the whole list, records that were in it before included:
// entries that are not files (type 100) are kept; a file is kept when the
// lower-cased part of its name from the last "." on (empty without a ".") is
// wanted. Kept records stay in their order.
#ifndef KESTRUN_CATALOG_EXTENSION_FILTER_H_
#define KESTRUN_CATALOG_EXTENSION_FILTER_H_

#include <list>
#include <set>
#include <string>
#include <string_view>

#include "include/kestrun.h"

std::set<std::u16string> WantedExtensions(std::u16string_view extensions);

void FilterByExtension(std::list<BKCatalogEntry>& list, std::u16string_view extensions);

#endif  // KESTRUN_CATALOG_EXTENSION_FILTER_H_
