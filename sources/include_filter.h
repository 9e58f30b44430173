// The include-extension filter of a type search. The job's include-extension
// list holds patterns of the form "*.ext"; only the part of a pattern from its
// last '.' counts, so "*.doc" and "report.doc" select the same files, and
// "*." selects the files whose names have no extension. Extensions compare
// without regard to ASCII case. An empty list lets every file through.
#ifndef KESTRUN_SOURCES_INCLUDE_FILTER_H_
#define KESTRUN_SOURCES_INCLUDE_FILTER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct BackupJob;

// The text of `name` from its last '.' to the end ('.' included), or nullopt
// when it has no '.'.
std::optional<std::u16string_view> ExtensionOf(std::u16string_view name);

// Whether a name with `extension` (ExtensionOf) is selected by `pattern`: the
// pattern's extension equals it ignoring case, both are absent, or the name
// has none and the pattern's extension is exactly ".".
bool ExtensionMatches(std::optional<std::u16string_view> extension, std::u16string_view pattern);

// False when `patterns` is empty; otherwise true unless some pattern matches
// the extension of `name`.
bool IsExcludedByExtension(const std::vector<std::u16string>& patterns, std::u16string_view name);

// The same with the job's include-extension list.
bool IsExcludedByExtension(const BackupJob& job, std::u16string_view name);

#endif  // KESTRUN_SOURCES_INCLUDE_FILTER_H_
