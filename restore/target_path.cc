#include "restore/target_path.h"

namespace {

constexpr int32_t kSourceMailStore = 1;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Every doubled backslash becomes one; `keep` leading units stay as they are.
std::u16string CollapseDoubledBackslashes(std::u16string_view path, size_t keep) {
  std::u16string out(path.substr(0, keep));
  out.reserve(path.size());
  for (char16_t c : path.substr(keep)) {
    if (c == u'\\' && !out.empty() && out.back() == u'\\') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool IsMailStoreFile(const BKCatalogEntry& row) {
  return row.source_type == kSourceMailStore && row.type == kEntryTypeFile;
}

bool HasDotComponent(std::u16string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string_view part = path.substr(start, end - start);
    if (part == u"." || part == u"..") return true;
    start = end + 1;
  }
  return false;
}

bool FormTargetPath(std::u16string_view destination_root, const BKCatalogEntry& row,
                    std::u16string* target) {
  target->clear();
  std::u16string_view path = row.path;
  // Only drive-letter and UNC paths have a place of their own.
  const bool unc = path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
  const bool drive = path.size() >= 2 && path[1] == u':';
  if ((!unc && !drive) || HasDotComponent(path)) return false;

  std::u16string formed;
  if (!destination_root.empty()) {
    std::u16string_view root = destination_root;
    if (root.back() == u'\\') root.remove_suffix(1);
    formed.assign(root);
    if (unc) {
      formed.append(path.substr(1));
    } else {
      formed.append(path.substr(2));
    }
    // A UNC root keeps the two backslashes that make it one.
    const bool unc_root = root.size() >= 2 && root[0] == u'\\' && root[1] == u'\\';
    *target = CollapseDoubledBackslashes(formed, unc_root ? 2 : 0);
  } else {
    // A UNC row path keeps the two backslashes that make it one.
    *target = CollapseDoubledBackslashes(path, unc ? 2 : 0);
  }
  return true;
}

std::u16string MailStoreDestination(std::u16string_view destination_root,
                                    std::u16string_view row_path) {
  if (destination_root.empty()) return std::u16string(row_path);
  std::u16string out(destination_root);
  if (row_path.size() > 2) out.append(row_path.substr(2));
  return out;
}

std::u16string MailStoreTempPath(std::u16string_view temp_folder, std::u16string_view row_path) {
  const size_t slash = row_path.rfind(u'\\');
  std::u16string out(temp_folder);
  out.append(slash == std::u16string_view::npos ? row_path : row_path.substr(slash + 1));
  return out;
}
