/*
 * Builds one list of exclude rules from patterns given directly, then patterns in files, then an
 * optional rule for cache folders. Patterns from both places go through AddPattern, which rewrites
 * them with StoredPattern and refuses one that names nothing. The first failure stops the work,
 * and rules added before it stay in the list.
 */
#include "cli/excludes.h"

#include "base/text.h"
#include "cli/files.h"

namespace cli {
namespace {

std::string Trimmed(const std::string& text) {
  // The carriage return is cut too, so files with CRLF line ends work.
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The pattern as stored: an absolute path inside a source becomes anchored
// at that source.
std::string StoredPattern(const std::string& pattern, const std::vector<std::string>& sources) {
  if (pattern.empty() || pattern.front() != '/') return pattern;
  for (const std::string& source : sources) {
    // With the source "/home/ann", "/home/ann/tmp" is stored as "/tmp". The source itself stays as
    // given, since cutting it would leave nothing, and a source "/" is passed over because cutting
    // its one byte would lose the leading slash.
    if (pattern.size() > source.size() && IsSameOrInside(pattern, source) && source != "/") {
      return pattern.substr(source.size());
    }
  }
  return pattern;
}

bool AddPattern(const std::string& given, const std::vector<std::string>& sources, std::vector<JobExcludeRule>* rules,
                std::string* error) {
  std::string pattern = StoredPattern(given, sources);
  // Catches an empty pattern as well as one made of slashes alone.
  if (pattern.find_first_not_of('/') == std::string::npos) {
    *error = "the exclude pattern \"" + given + "\" names nothing";
    return false;
  }
  rules->push_back({Utf8ToUtf16(pattern), {}});
  return true;
}

}  // namespace

bool GatherExcludes(const std::vector<std::string>& patterns, const std::vector<std::string>& files,
                    bool exclude_caches, const std::vector<std::string>& sources, std::vector<JobExcludeRule>* rules,
                    std::string* error, bool* usage_fault) {
  *usage_fault = true;
  // `usage_fault` is already true here and is cleared only for an unreadable file, so it has a
  // meaning only after a false result.
  for (const std::string& pattern : patterns) {
    if (!AddPattern(pattern, sources, rules, error)) return false;
  }
  for (const std::string& file : files) {
    std::string bytes;
    if (!ReadWholeFile(file, &bytes, error)) {
      *error = "cannot read the exclude file " + *error;
      *usage_fault = false;
      return false;
    }
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = Trimmed(bytes.substr(start, end - start));
      start = end + 1;
      if (line.empty() || line.front() == '#') continue;
      if (!AddPattern(line, sources, rules, error)) return false;
    }
  }
  if (exclude_caches) rules->push_back({{}, kCacheDirectoryTag});
  return true;
}

std::string ExcludeText(const JobExcludeRule& rule) {
  // A rule with `if_present` set is worded by that name alone; its pattern is not shown.
  if (!rule.if_present.empty()) return "folders holding " + Utf16ToDisplayUtf8(rule.if_present);
  return Utf16ToDisplayUtf8(rule.pattern);
}

}  // namespace cli
