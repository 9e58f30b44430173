/*
 * Decides which entries below a selected path a backup leaves out. IsExcludedEntry cuts the path
 * down to its part below the root, then tries the destination folder and each exclusion in list
 * order until one hits. Patterns and paths are split into components: ComponentsMatch pairs up the
 * two lists and ComponentMatches compares the characters of one pair. Characters are compared by
 * value, so case counts. Tag files are looked up on disk at every call, with no result kept.
 */
#include "sources/exclude_filter.h"

#include <cstring>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/win_error.h"
#include "sources/backup_job.h"
#include "sources/folder_search.h"

namespace {

// The cache directory tag's name and the text it must begin with
// (https://bford.info/cachedir/).
constexpr std::u16string_view kCacheTagName = u"CACHEDIR.TAG";
constexpr char kCacheTagSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";

// Empty parts are dropped, so "/src//a/" gives src and a. The parts are views into `text`, which
// must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// `[...]` at pattern[at] against `c`; advances `at` past the class. False
// with at unchanged when the class is not closed (the '[' is then literal).
bool ClassMatches(std::u16string_view pattern, size_t* at, char16_t c, bool* matched) {
  size_t i = *at + 1;
  bool negate = i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^');
  if (negate) ++i;
  bool found = false;
  // A ']' directly after the opening is a member, not the end: "[]a]" matches ']' or 'a'.
  bool first = true;
  for (; i < pattern.size() && (first || pattern[i] != u']'); ++i, first = false) {
    // A range needs an end other than ']', so "[a-]" holds 'a' and a plain '-'.
    if (i + 2 < pattern.size() && pattern[i + 1] == u'-' && pattern[i + 2] != u']') {
      if (pattern[i] <= c && c <= pattern[i + 2]) found = true;
      i += 2;
    } else if (pattern[i] == c) {
      found = true;
    }
  }
  if (i >= pattern.size()) return false;
  *at = i + 1;
  *matched = found != negate;
  return true;
}

// One path component against one pattern component.
bool ComponentMatches(std::u16string_view pattern, std::u16string_view name) {
  // Only the last star is ever retried. For "*.tmp" against "a.tmp.tmp" the first ".tmp" uses up
  // the pattern too early, so the star takes more characters until the second one ends the name.
  size_t p = 0, n = 0;
  size_t star = std::u16string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      star_name = n;
      continue;
    }
    if (p < pattern.size()) {
      size_t next = p;
      bool matched = false;
      // An unclosed class fails here and gets compared as a literal '['. A closed class that does
      // not match goes on to the star retry.
      if (pattern[p] == u'[' && ClassMatches(pattern, &next, name[n], &matched)) {
        if (matched) {
          p = next;
          ++n;
          continue;
        }
      } else if (pattern[p] == u'?' || pattern[p] == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::u16string_view::npos) return false;
    p = star + 1;
    n = ++star_name;
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool ComponentsMatch(const std::vector<std::u16string_view>& pattern, size_t p,
                     const std::vector<std::u16string_view>& path, size_t n) {
  if (p == pattern.size()) return n == path.size();
  if (pattern[p] == u"**") {
    for (size_t skip = n; skip <= path.size(); ++skip) {
      if (ComponentsMatch(pattern, p + 1, path, skip)) return true;
    }
    return false;
  }
  return n < path.size() && ComponentMatches(pattern[p], path[n]) && ComponentsMatch(pattern, p + 1, path, n + 1);
}

std::u16string_view WithoutTrailingSeparator(std::u16string_view path) {
  while (path.size() > 1 && path.back() == u'\\') path.remove_suffix(1);
  return path;
}

// Whether `path` lies below `root` (engine form); `relative` is the rest.
bool IsBelow(std::u16string_view root, std::u16string_view path, std::u16string_view* relative) {
  root = WithoutTrailingSeparator(root);
  // Demanding a separator after the root keeps top from claiming top2\x. The length test rules out
  // the root itself, so `relative` is never empty.
  if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != u'\\') {
    return false;
  }
  *relative = path.substr(root.size() + 1);
  return true;
}

// Whether the folder holds a file `name` that counts as its tag.
bool HoldsTag(std::u16string_view folder, std::u16string_view name) {
  std::u16string file(folder);
  file += u'\\';
  file += name;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // Any other name counts by being there as a non-folder; its content is not read.
  if (name != kCacheTagName) return true;
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  char head[sizeof(kCacheTagSignature) - 1] = {};
  DWORD got = 0;
  bool read = ReadFile(handle, head, sizeof(head), &got, nullptr) != 0;
  CloseHandle(handle);
  // A file shorter than the signature gives a short read and is no tag.
  return read && got == sizeof(head) && std::memcmp(head, kCacheTagSignature, sizeof(head)) == 0;
}

}  // namespace

bool ExcludePatternMatches(std::u16string_view pattern, std::u16string_view relative) {
  const bool anchored = !pattern.empty() && pattern.front() == u'/';
  std::vector<std::u16string_view> parts = Split(pattern, u'/');
  // Must come before the insert: an empty pattern would otherwise become "**" and match
  // everything.
  if (parts.empty()) return false;
  if (!anchored) parts.insert(parts.begin(), u"**");
  return ComponentsMatch(parts, 0, Split(relative, u'\\'), 0);
}

std::u16string_view SelectedRootOf(const BackupJob& job, std::u16string_view path) {
  std::u16string_view best;
  for (const std::u16string& selected : job.m_Definition.m_SelectedPaths) {
    std::u16string_view relative;
    std::u16string_view root = WithoutTrailingSeparator(selected);
    // With top and top\a both selected, top\a\x belongs to top\a. An empty selected path can never
    // win.
    if (root.size() > best.size() && (root == path || IsBelow(root, path, &relative))) best = root;
  }
  return best;
}

bool IsExcludedEntry(const BackupJob& job, std::u16string_view root, std::u16string_view path, bool is_folder) {
  std::u16string_view relative;
  // The selected path itself is never excluded, whatever the patterns say.
  if (!IsBelow(root, path, &relative)) return false;
  if (is_folder && WithoutTrailingSeparator(job.m_Definition.m_strDestinationFolder) == path) return true;
  for (const JobExclude& exclude : job.m_Definition.m_Excludes) {
    // Either half of an exclusion is enough, and an empty half is skipped. The pattern goes first,
    // as it needs no disk access.
    if (!exclude.m_strPattern.empty() && ExcludePatternMatches(exclude.m_strPattern, relative)) return true;
    if (is_folder && !exclude.m_strIfPresent.empty() && HoldsTag(path, exclude.m_strIfPresent)) return true;
  }
  return false;
}

bool IsOtherFileSystemLeftOut(const BackupJob& job, const WIN32_FIND_DATAW& entry) {
  return job.m_Definition.m_bOneFileSystem && IsMountedFolder(entry);
}
