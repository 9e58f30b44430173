/*
 * Finds the catalog belonging to a backup container by trying the files beside it. CheckFileType
 * splits the container's path, turns away anything but a .kbf file, then walks the folder listing
 * and hands candidates to TestCandidate, which opens them and looks for the container's row. The
 * first match ends the walk, so listing order decides between several fitting catalogs.
 */
#include "catalog/backup_file_recognition.h"

#include <string>
#include <string_view>

#include "catalog/catalog_store.h"
#include "platform/find.h"
#include "platform/text.h"

namespace {

constexpr int32_t kKindCalCatalog = 0;
constexpr int32_t kKindCatCatalog = 1;
constexpr int32_t kKindOther = 3;
constexpr size_t kMaxPart = kCatalogPathBufferUnits - 1;

// Views into the text given to SplitPath, which must outlive them.
struct PathParts {
  std::u16string_view drive;
  std::u16string_view folder;  // with its trailing separator
  std::u16string_view name;
  std::u16string_view extension;  // from the last dot of the name on
};

// "C:\b.old\Set.KBF" splits into "C:", "\b.old\", "Set" and ".KBF"; the dot is sought after the
// last separator, so dots in folder names do not count. Without a dot the extension is empty.
PathParts SplitPath(std::u16string_view path) {
  PathParts parts;
  if (path.size() >= 2 && path[1] == u':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  size_t slash = path.find_last_of(u"\\/");
  size_t name_start = slash == std::u16string_view::npos ? 0 : slash + 1;
  parts.folder = path.substr(0, name_start);
  std::u16string_view file = path.substr(name_start);
  size_t dot = file.find_last_of(u'.');
  if (dot == std::u16string_view::npos) dot = file.size();
  parts.name = file.substr(0, dot);
  parts.extension = file.substr(dot);
  return parts;
}

// `wanted` must be in lower case already, because only `extension` is folded.
bool ExtensionIs(std::u16string_view extension, std::u16string_view wanted) {
  if (extension.size() != wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (AsciiLower(extension[i]) != wanted[i]) return false;
  }
  return true;
}

// The kind a passing candidate gives, or kKindOther when it does not pass.
int32_t TestCandidate(const std::u16string& candidate, std::u16string_view container) {
  const std::u16string_view extension = SplitPath(candidate).extension;
  int32_t kind;
  if (ExtensionIs(extension, u".cal")) {
    kind = kKindCalCatalog;
  } else if (ExtensionIs(extension, u".cat")) {
    kind = kKindCatCatalog;
  } else {
    return kKindOther;
  }
  CatalogStore store;
  if (store.Open(candidate) != 0) return kKindOther;
  BKBackupFileEntry entry;
  const bool found = store.FindBackupFileEntry(container, entry) == 0;
  store.Close();
  return found ? kind : kKindOther;
}

// Needs room for text.size() + 1 units; the caller's kMaxPart check ensures it.
void WriteBuffer(char16_t* buffer, const std::u16string& text) {
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
}

}  // namespace

extern "C" KESTRUN_EXPORT int32_t CheckFileType(const char16_t* path, char16_t* catalog_path,
                                                int32_t* kind) {
  if (path == nullptr || catalog_path == nullptr) return 1;
  const std::u16string container(path);
  const PathParts parts = SplitPath(container);
  // Set before the early returns below, which then need not write it.
  if (kind != nullptr) *kind = kKindOther;
  if (parts.drive.size() > kMaxPart || parts.folder.size() > kMaxPart ||
      parts.name.size() > kMaxPart || parts.extension.size() > kMaxPart) {
    return 0;
  }
  if (ExtensionIs(parts.extension, u".cal") || ExtensionIs(parts.extension, u".cat")) return 0;
  if (!ExtensionIs(parts.extension, u".kbf")) return 0;

  const std::u16string folder = std::u16string(parts.drive) + std::u16string(parts.folder);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int32_t found = kKindOther;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::u16string candidate = folder + data.cFileName;
    // A 250-unit folder with a 10-unit name makes 260 and is skipped. `continue` still evaluates
    // the loop condition, so the listing moves on.
    if (candidate.size() > kMaxPart) continue;
    WriteBuffer(catalog_path, candidate);
    found = TestCandidate(candidate, container);
  } while (found == kKindOther && FindNextFileW(find, &data));
  FindClose(find);
  if (kind != nullptr) *kind = found;
  return 0;
}
