// The host's side of disc destinations: the recorders the home's settings
// file names in [RECORDERS] (base/recorder_entry.h), the drive letter a disc
// job is given, and the disc change of a pseudo-recorder, whose finished
// image the host moves aside so that the next disc is blank.
#ifndef KESTRUN_CLI_DISC_RECORDERS_H_
#define KESTRUN_CLI_DISC_RECORDERS_H_

#include <optional>
#include <string>

#include "base/recorder_entry.h"

namespace cli {

// "E", "E:", "e:" or "E:\" as the upper-case letter; nullopt for anything
// else and for C, the root's drive.
std::optional<char16_t> ParseDiscLetter(const std::string& text);

// The valid entry of `letter` in the [RECORDERS] section of the settings
// file `bytes` (the first one of that letter), or nullopt.
std::optional<RecorderEntry> HomeRecorder(const std::string& bytes, char16_t letter);

// Moves a pseudo-recorder's finished image "<stem><.ext>" to the first free
// "<stem>-disc<N><.ext>" beside it, N from 1. The new path, or nullopt with
// `error`.
std::optional<std::string> MoveFinishedImage(const std::string& image, std::string* error);

}  // namespace cli

#endif  // KESTRUN_CLI_DISC_RECORDERS_H_
