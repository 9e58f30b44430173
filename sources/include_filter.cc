/*
 * Decides whether a type search leaves a file out, by comparing the end of its name from the last
 * dot with that of each pattern; the job overload hands its list to the vector overload, which
 * stops at the first match.
 */
#include "sources/include_filter.h"

#include "sources/backup_job.h"
#include "platform/text.h"

std::optional<std::u16string_view> ExtensionOf(std::u16string_view name) {
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return std::nullopt;
  return name.substr(dot);
}

namespace {

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool ExtensionMatches(std::optional<std::u16string_view> extension, std::u16string_view pattern) {
  std::optional<std::u16string_view> wanted = ExtensionOf(pattern);
  if (extension && wanted) return EqualIgnoringCase(*extension, *wanted);
  if (!extension && !wanted) return true;
  // Just one side has an extension here. If it is the name, the first test is false and ends the
  // expression before wanted, empty in that case, is dereferenced.
  return !extension && *wanted == u".";
}

bool IsExcludedByExtension(const std::vector<std::u16string>& patterns, std::u16string_view name) {
  if (patterns.empty()) return false;
  std::optional<std::u16string_view> extension = ExtensionOf(name);
  for (const std::u16string& pattern : patterns) {
    if (ExtensionMatches(extension, pattern)) return false;
  }
  return true;
}

bool IsExcludedByExtension(const BackupJob& job, std::u16string_view name) {
  return IsExcludedByExtension(job.m_Definition.m_IncludeExtensions, name);
}
