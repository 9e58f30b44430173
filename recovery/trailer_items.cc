/*
 * Walks the entries in trailer order, carrying the latest folder path forward to build file paths
 * and marking the items that are catalogued.
 */
#include "recovery/trailer_items.h"

#include "include/kestrun.h"

bool IsDriveRoot(std::u16string_view path) {
  return path.size() >= 2 && path.size() <= 3 && path[1] == u':';
}

std::vector<TrailerItem> ItemsOfTrailer(const TrailerContents& trailer) {
  std::vector<TrailerItem> items;
  items.reserve(trailer.entries.size());
  std::u16string folder;
  for (const TrailerEntryContents& entry : trailer.entries) {
    TrailerItem item;
    // Points into `trailer`, which must outlive the items and keep its entries in place.
    item.entry = &entry;
    switch (entry.fields.type) {
      case kEntryTypeFolder:
        folder = entry.name;
        item.path = entry.name;
        // Both conditions must hold to leave a folder out: a drive root with stored data is still
        // catalogued.
        item.catalogued = !(entry.fields.header.stored_length == 0 && IsDriveRoot(entry.name));
        break;
      case kEntryTypeFile:
        item.path = folder.empty() ? entry.name : folder + u"\\" + entry.name;
        item.catalogued = true;
        break;
      default:
        // `catalogued` keeps its default of false here.
        item.path = entry.name;
        break;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::u16string HostNameOfTrailer(const TrailerContents& trailer) {
  for (const TrailerEntryContents& entry : trailer.entries) {
    if (entry.fields.type == kEntryTypeHost) return entry.name;
  }
  return std::u16string();
}
