#include "restore/conflicts.h"

#include "platform/attributes.h"
#include "platform/format.h"
#include "system/volume_queries.h"

namespace {


bool TargetExists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::u16string FirstFreeName(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  size_t name_start = slash == std::u16string_view::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string_view::npos || dot < name_start) dot = path.size();
  const std::u16string folder(path.substr(0, name_start));
  const std::u16string name(path.substr(name_start, dot - name_start));
  const std::u16string extension(path.substr(dot));
  for (int32_t n = 1;; ++n) {
    std::u16string candidate =
        FormatText(u"%s%s(%d)%s", folder.c_str(), name.c_str(), n, extension.c_str());
    if (!TargetExists(candidate)) return candidate;
  }
}

ConflictOutcome ApplyConflictRule(uint8_t mode, const BKCatalogEntry& row,
                                  std::u16string* target_path) {
  if (!TargetExists(*target_path)) return ConflictOutcome::kRestore;
  if (row.type == kEntryTypeFolder) {
    if (mode == 1) return ConflictOutcome::kSkip;
    if (mode == 2 && HasLastWriteTime(*target_path, row.modify_time, kEntryTypeFolder)) {
      return ConflictOutcome::kSkip;
    }
    return ConflictOutcome::kRestore;
  }
  if (mode != 3) *target_path = FirstFreeName(*target_path);
  return ConflictOutcome::kRestore;
}
