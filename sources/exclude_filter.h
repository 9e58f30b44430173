// The job's exclusions, applied by the walk and the pre-scan before an entry
// below a selected path is selected (doc/job-file.md, "Exclusions").
//
// A pattern is matched against the entry's path relative to the selected
// path it lies below, component by component ('/' in the pattern, '\' in
// the path). In a component, `*` matches any run of characters, `?` one
// character and `[...]` one of a set (`[!...]` or `[^...]` none of it); a
// component that is exactly `**` matches any number of components, none
// included. A pattern with a leading '/' must match from the first
// component below the selected path; any other pattern may match at any
// depth (it is read as "**/pattern"). A trailing '/' is ignored. A folder
// that is excluded is not entered, so everything below it is left out too.
//
// An `if_present` name excludes every folder that holds a file of that
// name; for "CACHEDIR.TAG" the file must begin with the cache directory
// signature, so a stray file of that name excludes nothing.
//
// The job's destination folder, when it lies below a selected path, is
// always excluded, so a backup never stores its own pieces.
//
// A job that keeps to one file system (`one_file_system`) does not enter a
// folder below a selected path on which another file system is mounted; the
// folder and everything in it are left out, without a skip report. A
// selected path that is itself a mount point is still walked.
#ifndef KESTRUN_SOURCES_EXCLUDE_FILTER_H_
#define KESTRUN_SOURCES_EXCLUDE_FILTER_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/find.h"

struct BackupJob;

// Whether `pattern` matches `relative`, the '\'-separated path of an entry
// below its selected path (without a leading separator).
bool ExcludePatternMatches(std::u16string_view pattern, std::u16string_view relative);

// Whether the walk leaves out the entry `path` (engine form, no trailing
// separator) found while walking below the selected path `root`.
bool IsExcludedEntry(const BackupJob& job, std::u16string_view root, std::u16string_view path, bool is_folder);

// Whether the walk leaves out the folder entry `entry` because another file
// system is mounted on it and the job keeps to one file system.
bool IsOtherFileSystemLeftOut(const BackupJob& job, const WIN32_FIND_DATAW& entry);

// The selected path of the job that `path` is or lies below (the longest
// one, without a trailing separator), or an empty text.
std::u16string_view SelectedRootOf(const BackupJob& job, std::u16string_view path);

#endif  // KESTRUN_SOURCES_EXCLUDE_FILTER_H_
