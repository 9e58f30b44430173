/*
 * Fills two collections of a JobDefinition: the upper-case folders to skip, and the file patterns
 * an ini file lists under a type name. PrepareKnownLocations passes system folders through
 * SkippedFolderForm, so they compare equal whatever their ASCII case or final backslash.
 * AddSearchType reads one value, logs it, then has AppendPatterns split it onto the end of the
 * list.
 */
#include "job/search_types.h"

#include "platform/format.h"
#include "platform/settings.h"
#include "platform/shell_folders.h"
#include "platform/text.h"

namespace {

// Counts the terminating null, which leaves 1,023 units for the text.
constexpr DWORD kSettingsValueRoom = 1024;

}  // namespace

std::u16string SkippedFolderForm(std::u16string_view folder_text, bool fold_x86) {
  std::u16string folder(folder_text);
  if (folder.empty()) return folder;
  if (folder.back() != u'\\') folder.push_back(u'\\');
  if (fold_x86) {
    static constexpr std::u16string_view kX86 = u" (x86)\\";
    // Runs after the backslash is appended, so a final " (x86)" matches too, and before the
    // upper-casing, which would hide the lower-case "x".
    for (size_t at = folder.find(kX86); at != std::u16string::npos;
         at = folder.find(kX86, at + 1)) {
      folder.replace(at, kX86.size(), u"\\");
    }
  }
  for (char16_t& c : folder) c = AsciiUpper(c);
  return folder;
}

void PrepareKnownLocations(JobDefinition* job) {
  char16_t buffer[MAX_PATH] = {};
  auto add = [&](bool fold_x86) {
    std::u16string folder = SkippedFolderForm(buffer, fold_x86);
    // The buffer starts zeroed, so if the first lookup writes nothing, the form is empty and is
    // dropped here.
    if (!folder.empty()) job->m_SkippedFolders.insert(folder);
  };
  GetWindowsDirectoryW(buffer, MAX_PATH);
  add(false);
  SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE);
  add(false);
  SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROGRAM_FILESX86, FALSE);
  add(true);
}

void AppendPatterns(std::u16string_view value, std::vector<std::u16string>* patterns) {
  while (!value.empty()) {
    size_t comma = value.find(u',');
    if (comma == std::u16string_view::npos) {
      patterns->emplace_back(value);
      return;
    }
    patterns->emplace_back(value.substr(0, comma));
    value.remove_prefix(comma + 1);
  }
}

int32_t AddSearchType(JobDefinition* job, const JobLogSink& log, std::u16string_view host_folder,
                      std::u16string_view type_name) {
  std::u16string settings_path = FormatText(u"%s\\%s", host_folder, u"IOrvane.ini");
  std::u16string name(type_name);
  char16_t value[kSettingsValueRoom] = {};
  GetPrivateProfileStringW(u"SEARCHTYPE", name.c_str(), u"", value, kSettingsValueRoom,
                           settings_path.c_str());
  log(0, 1, kJobKindBackup, kLogLevelError, FormatText(u"%s:(%s)\r\n", name, value));
  AppendPatterns(value, &job->m_IncludeExtensions);
  return 0;
}
