#include "restore/target_path.h"

#include "platform/confined_path.h"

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

bool IsUncPath(std::u16string_view path) {
  return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
}

// "C:\..." or "C:/...": a drive letter, its colon and a separator.
bool IsDrivePath(std::u16string_view path) {
  return path.size() >= 3 && path[1] == u':' && IsSeparator(path[2]);
}

// The offset where the share part of a UNC path ends (the separator after
// "\\server\share"), or the path's length.
size_t EndOfShare(std::u16string_view path) {
  size_t at = 2;
  for (int part = 0; part < 2; ++part) {
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    if (part == 0 && at < path.size()) ++at;
  }
  return at;
}

// "\\server\share": neither part empty.
bool NamesServerAndShare(std::u16string_view path) {
  size_t server_end = 2;
  while (server_end < path.size() && !IsSeparator(path[server_end])) ++server_end;
  if (server_end == 2 || server_end >= path.size()) return false;
  return EndOfShare(path) > server_end + 1;
}

}  // namespace

bool IsMailStoreFile(const BKCatalogEntry& row) {
  return row.source_type == kSourceMailStore && row.type == kEntryTypeFile;
}

bool HasOnlyPlainComponents(std::u16string_view path) {
  size_t start = IsUncPath(path) ? 2 : IsDrivePath(path) ? 3 : 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string_view part = path.substr(start, end - start);
    if (!part.empty() && !IsPlainComponent(part)) return false;
    start = end + 1;
  }
  return true;
}

bool FormTargetPath(std::u16string_view destination_root, const BKCatalogEntry& row,
                    TargetPlace* target) {
  *target = TargetPlace{};
  std::u16string_view path = row.path;
  // Only drive-letter and UNC paths have a place of their own; a bare drive
  // ("C:") is the drive's root.
  const bool unc = IsUncPath(path);
  const bool bare_drive = path.size() == 2 && path[1] == u':';
  if ((!unc && !IsDrivePath(path) && !bare_drive) || !HasOnlyPlainComponents(path)) return false;
  // Server and share must name something.
  if (unc && !NamesServerAndShare(path)) return false;

  if (!destination_root.empty()) {
    std::u16string_view root = destination_root;
    if (root.back() == u'\\') root.remove_suffix(1);
    std::u16string formed(root);
    formed.append(unc ? path.substr(1) : path.substr(2));
    // A UNC root keeps the two backslashes that make it one.
    target->path = CollapseDoubledBackslashes(formed, IsUncPath(root) ? 2 : 0);
    target->top.assign(root);
    if (target->top.size() == 2 && target->top[1] == u':') target->top.push_back(u'\\');
    target->relative = unc ? std::u16string(path.substr(1)) : std::u16string(path.substr(2));
  } else {
    // A UNC row path keeps the two backslashes that make it one.
    target->path = CollapseDoubledBackslashes(path, unc ? 2 : 0);
    const size_t top_end = unc ? EndOfShare(path) : 2;
    target->top = std::u16string(path.substr(0, top_end)) + u"\\";
    target->relative = std::u16string(path.substr(top_end));
  }
  // A relative part of separators only names the top itself.
  bool names_something = false;
  for (char16_t c : target->relative) names_something |= !IsSeparator(c);
  if (!names_something) target->relative.clear();
  return true;
}

bool PlaceOfRestoredPath(std::u16string_view destination_root, std::u16string_view path,
                         TargetPlace* place) {
  *place = TargetPlace{};
  if (!destination_root.empty()) {
    std::u16string_view root = destination_root;
    if (root.back() == u'\\') root.remove_suffix(1);
    // The path begins with the root as FormTargetPath wrote it: doubled
    // backslashes collapsed, and none at its end.
    std::u16string collapsed = CollapseDoubledBackslashes(root, IsUncPath(root) ? 2 : 0);
    while (!collapsed.empty() && collapsed.back() == u'\\') collapsed.pop_back();
    if (collapsed.empty() || !path.starts_with(collapsed) || path.size() == collapsed.size() ||
        path[collapsed.size()] != u'\\') {
      return false;
    }
    place->top.assign(root);
    if (place->top.size() == 2 && place->top[1] == u':') place->top.push_back(u'\\');
    place->relative.assign(path.substr(collapsed.size()));
  } else {
    const bool unc = IsUncPath(path);
    if (!unc && !IsDrivePath(path)) return false;
    const size_t top_end = unc ? EndOfShare(path) : 2;
    if (top_end >= path.size()) return false;
    place->top = std::u16string(path.substr(0, top_end)) + u"\\";
    place->relative.assign(path.substr(top_end));
  }
  place->path.assign(path);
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
