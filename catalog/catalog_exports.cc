// The catalog query exports. Each call opens its own store on the caller's
// catalog, appends copies of records to the caller's list, and closes the
// store. The result is 0, or the SQLite code the store recorded last when
// the catalog cannot be opened or the listing cannot be prepared; in those
// cases the caller's list keeps exactly what it held.
#include <string_view>

#include "catalog/catalog_store.h"
#include "include/kestrun.h"
#include "platform/text.h"

namespace {

std::u16string_view TextOf(const char16_t* text) { return std::u16string_view(text, TextLength(text)); }

template <typename Listing>
int32_t RunListing(const char16_t* catalog_path, Listing listing) {
  CatalogStore store;
  if (store.Open(TextOf(catalog_path)) != 0) return store.LastResult();
  if (listing(store) != 0) return store.LastResult();
  store.Close();
  return 0;
}

}  // namespace

extern "C" {

int32_t GetBackupSet(const char16_t* catalog_path, std::list<BKBackupFileEntry>& list) {
  return RunListing(catalog_path, [&](CatalogStore& store) { return store.ListBackupFiles(list); });
}

int32_t GetCatalogByBackupSet(const char16_t* catalog_path, const char16_t* piece_pattern,
                              std::list<BKCatalogEntry>& list) {
  return RunListing(catalog_path, [&](CatalogStore& store) {
    return store.ListEntriesOfSet(list, TextOf(piece_pattern));
  });
}

int32_t GetCatalogInFolder(const char16_t* catalog_path, const char16_t* folder_pattern,
                           std::list<BKCatalogEntry>& list) {
  return RunListing(catalog_path, [&](CatalogStore& store) {
    return store.ListEntriesInFolder(list, TextOf(folder_pattern));
  });
}

int32_t GetAllCatalog(const char16_t* catalog_path, std::list<BKCatalogEntry>& list) {
  return RunListing(catalog_path, [&](CatalogStore& store) { return store.ListEntries(list); });
}

int32_t GetAllCatalogByExten(const char16_t* catalog_path, std::list<BKCatalogEntry>& list,
                             const char16_t* extensions) {
  return RunListing(catalog_path, [&](CatalogStore& store) {
    return store.ListEntriesByExtension(list, TextOf(extensions));
  });
}

}  // extern "C"
