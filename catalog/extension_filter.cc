/*
 * Turns the extension list into a set of lower-cased texts once, then erases in place the file
 * entries whose extension is not in it.
 */
#include "catalog/extension_filter.h"

#include "catalog/catalog_store.h"
#include "platform/text.h"

std::set<std::u16string> WantedExtensions(std::u16string_view extensions) {
  std::set<std::u16string> wanted;
  size_t start = 0;
  while (true) {
    size_t cut = extensions.find(u';', start);
    if (cut == std::u16string_view::npos) {
      if (start < extensions.size()) wanted.insert(WideLowerText(extensions.substr(start)));
      return wanted;
    }
    wanted.insert(WideLowerText(extensions.substr(start, cut - start)));
    start = cut + 1;
  }
}

void FilterByExtension(std::list<BKCatalogEntry>& list, std::u16string_view extensions) {
  const std::set<std::u16string> wanted = WantedExtensions(extensions);
  for (auto it = list.begin(); it != list.end();) {
    if (it->type != kEntryTypeFile) {
      ++it;
      continue;
    }
    size_t dot = it->name.rfind(u'.');
    // The dot stays in, to match the wanted form: "A.TAR.GZ" gives ".gz", and ".profile" gives all
    // of itself.
    std::u16string extension =
        dot == std::u16string::npos ? std::u16string() : WideLowerText(std::u16string_view(it->name).substr(dot));
    // erase() returns the entry after the removed one, so the loop never advances an invalid
    // iterator.
    it = wanted.count(extension) ? std::next(it) : list.erase(it);
  }
}
