/*
 * Tells a type search whether a path is on a fixed disk and whether it names a skipped folder.
 */
#include "sources/selection_checks.h"

#include <string>

#include "sources/backup_job.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/volumes.h"

bool IsFixedDiskPath(const char16_t* path) {
  if (path == nullptr || path[0] == u'\0') return false;
  if (path[0] == u'\\' || path[0] == u'/') return false;
  std::u16string root = FormatText(u"%c:\\", path[0]);
  return GetDriveTypeW(root.c_str()) == DRIVE_FIXED;
}

bool IsFixedDiskFolder(const std::u16string& path) {
  return GetDriveTypeW((path + u"\\").c_str()) == DRIVE_FIXED;
}

bool IsSkippedFolder(const BackupJob& job, std::u16string_view path) {
  std::u16string key(path);
  if (key.empty() || key.back() != u'\\') key.push_back(u'\\');
  for (char16_t& c : key) c = AsciiUpper(c);
  // The key is compared whole, so the set's members must be upper case with a closing backslash:
  // "c:\Opt" is looked up as "C:\OPT\".
  return job.m_Definition.m_SkippedFolders.count(key) != 0;
}
