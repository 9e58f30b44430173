// One entry of the settings section [RECORDERS] of IOrvane.ini: a drive
// letter and the disc recorder it names. The disc engine (components/kilnor)
// and the host both read them.
//
//   E=stdio:/srv/discs/backup.iso                 pseudo-recorder, 4.7 GB disc
//   E=stdio:/srv/discs/backup.iso;size=700M       a disc of 700 MiB
//   E=stdio:/srv/discs/rw.iso;rewritable          its disc can be erased
//   E=/dev/sr0                                    a real drive gets letter E
//
// The key is one letter (a trailing ':' allowed), either case, kept upper
// case. A pseudo-recorder's path is absolute. Sizes are bytes, or a number
// with K, M or G (binary multiples); they are rounded down to whole 2048-byte
// blocks and must hold at least kMinimumRecorderDiscBlocks. Options after ';' are
// "size=N" and "rewritable"; any other option, a bad size or a relative
// path makes the entry invalid. A value in double quotes is taken without
// them.
#ifndef KESTRUN_BASE_RECORDER_ENTRY_H_
#define KESTRUN_BASE_RECORDER_ENTRY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr uint64_t kRecorderBlockBytes = 2048;
// A single-layer DVD: 2,295,104 blocks ("4.7 GB").
constexpr uint64_t kDefaultRecorderDiscBlocks = 2295104;
// The smallest disc a pseudo-recorder may declare: room for the image's
// own structures and a little data.
constexpr uint64_t kMinimumRecorderDiscBlocks = 512;

constexpr std::string_view kPseudoRecorderPrefix = "stdio:";

struct RecorderEntry {
  char16_t letter = 0;
  bool pseudo = false;
  std::string target;  // the image path (pseudo) or the device path
  uint64_t capacity_bytes = 0;
  bool rewritable = false;
};

// The entry of `key` = `value`, or nullopt when it is not valid.
std::optional<RecorderEntry> ParseRecorderEntry(std::u16string_view key, std::string_view value);

#endif  // KESTRUN_BASE_RECORDER_ENTRY_H_
