// The choices of --folder and --match made while the catalog is read
// (catalog_entry_reader.h): the database hands over only the rows they
// keep, and with a folder or a whole-path pattern that starts with fixed
// text it reads only the rows of the folders that can hold a match, through
// the folder index. The rows kept are exactly those RowsBelow and
// RowsMatching (with the Linux form of the path) keep from the whole list.
#ifndef KESTRUN_CLI_CATALOG_FILTERS_H_
#define KESTRUN_CLI_CATALOG_FILTERS_H_

#include <string>
#include <string_view>

#include "base/drive_map.h"
#include "catalog/catalog_entry_reader.h"
#include "cli/catalog_items.h"

namespace cli {

// The rows of a folder and of everything below it (FolderScope).
class BelowFolderFilter : public EntryFilter {
 public:
  explicit BelowFolderFilter(std::u16string_view folder) : scope_(folder) {}

  bool NarrowsFolders() const override { return !scope_.HoldsEverything(); }
  bool MayHold(std::u16string_view folder_path) override { return scope_.MayHoldRowsOf(folder_path); }
  void EnterFolder(const std::u16string* folder_path) override { folder_ = folder_path; }
  bool Wanted(std::u16string_view name) override;

 private:
  FolderScope scope_;
  const std::u16string* folder_ = nullptr;
  std::u16string path_;  // reused
};

// The rows whose Linux path (DriveMap::ToLinuxPath, as UTF-8) matches the
// shell pattern `glob` as GlobMatchesShown takes it.
class ShownGlobFilter : public EntryFilter {
 public:
  ShownGlobFilter(std::string glob, const DriveMap& drives);

  bool NarrowsFolders() const override { return !fixed_start_.empty(); }
  bool MayHold(std::u16string_view folder_path) override;
  void EnterFolder(const std::u16string* folder_path) override;
  bool Wanted(std::u16string_view name) override;

 private:
  // Whether the Linux path of every row "folder\name" of this folder row,
  // with a name that holds no separator, is the folder's own Linux path, a
  // slash unless that ends in one, and the name's Linux form: true for
  // paths on a mapped drive and network paths.
  bool ShownByName(std::u16string_view folder_path) const;
  // The folder's Linux path with the slash its rows' names follow.
  std::u16string ShownStart(std::u16string_view folder_path) const;

  const std::string glob_;
  const bool whole_path_;
  const DriveMap& drives_;
  // Whole-path patterns: the text before the first special character
  // ('*', '?', '[' or '\'), which every match starts with.
  std::string fixed_start_;
  const std::u16string* folder_ = nullptr;
  bool by_name_ = false;
  std::string start_utf8_;  // ShownStart of the entered folder, for whole paths
  std::u16string subject_;  // reused
  std::string subject_utf8_;  // reused
};

}  // namespace cli

#endif  // KESTRUN_CLI_CATALOG_FILTERS_H_
