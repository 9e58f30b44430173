// Search types and the folders a type search never enters.
//
// A search type is a name the job file gives in `ext` elements; the settings
// file "IOrvane.ini" in the host folder maps it, in section "SEARCHTYPE", to
// a comma-separated list of patterns ("*.doc,*.txt").
#ifndef KESTRUN_JOB_SEARCH_TYPES_H_
#define KESTRUN_JOB_SEARCH_TYPES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_definition.h"
#include "job/job_log_sink.h"

// Adds the Windows folder and the two program-files folders to the
// skipped-folder set, each with a trailing backslash, in upper case (ASCII),
// with " (x86)\" in the 32-bit one turned into "\". One buffer serves the
// three lookups, so a lookup that fails adds the folder before it again
// (the set keeps one copy).
void PrepareKnownLocations(JobDefinition* job);

// Reads the type's value from section "SEARCHTYPE" of "<host folder>\IOrvane.ini"
// (at most 1,023 units; a missing file or key is an empty value), writes the
// row (0, 1, 0, 3, "<type>:(<value>)\r\n") and appends the value's pieces
// between commas, white space kept, to the include-extension list: an empty
// piece between two commas is added, nothing follows a final comma, and an
// empty value adds nothing. Returns 0.
int32_t AddSearchType(JobDefinition* job, const JobLogSink& log, std::u16string_view host_folder,
                      std::u16string_view type_name);

// The pieces of a pattern list, as AddSearchType appends them.
void AppendPatterns(std::u16string_view value, std::vector<std::u16string>* patterns);

// A known folder as the skipped-folder set holds it: a backslash appended
// when it does not end in one, " (x86)\" turned into "\" when `fold_x86`,
// upper case (ASCII). Empty for an empty folder.
std::u16string SkippedFolderForm(std::u16string_view folder, bool fold_x86);

#endif  // KESTRUN_JOB_SEARCH_TYPES_H_
