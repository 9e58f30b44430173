// The device types a job can name, as the command line spells them, and the
// names of the device kinds that detection gives a drive.
#ifndef KESTRUN_CLI_DEVICE_TYPES_H_
#define KESTRUN_CLI_DEVICE_TYPES_H_

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// The job file's keyword of a device type given on the command line: the
// keyword itself ("digital_camera") or its short name ("camera", "ipod",
// "psp", "stick", "mp3-player"), either case; nullopt for anything else.
std::optional<std::string> DeviceTypeKeyword(const std::string& given);

// A person's name for a detected kind ("camera", "iPod", "PSP", "pen drive",
// "music player", "printer"; "removable drive" for kind 0 and any other).
const char* DeviceKindName(int32_t kind);

// The job file's keyword that selects drives of `kind`, or empty when none
// does.
const char* DeviceKindKeyword(int32_t kind);

}  // namespace cli

#endif  // KESTRUN_CLI_DEVICE_TYPES_H_
