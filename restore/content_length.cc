#include "restore/content_length.h"

#include "platform/attributes.h"
#include "restore/target_path.h"

bool ContentLengthAgrees(const CBackupFile& target, bool temporary_copy, const BKCatalogEntry& row) {
  if (row.type != kEntryTypeFile || !temporary_copy || target.IsRaw()) return true;
  if ((row.attribute & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ENCRYPTED)) != 0) return true;
  if (IsMailStoreFile(row) || !target.HardLinkSource().empty()) return true;
  BY_HANDLE_FILE_INFORMATION information{};
  if (target.GetInformation(&information) != 0) return true;
  constexpr DWORD kNotPlainContent =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;
  if ((information.dwFileAttributes & kNotPlainContent) != 0) return true;
  const uint64_t written =
      (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  return written >= static_cast<uint64_t>(row.size);
}
