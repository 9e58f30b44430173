/*
 * Translates between device names typed by a user, job file keywords and the numeric kinds of
 * detected drives, by searching one constant table by name or by kind.
 */
#include "cli/device_types.h"

#include <cctype>

namespace cli {
namespace {

struct DeviceType {
  const char* keyword;
  const char* short_name;
  int32_t kind;  // the detected kind the keyword selects
  const char* kind_name;
};

// Keywords and short names must be lower case here, because only the user's text is lowered before
// comparing.
constexpr DeviceType kDeviceTypes[] = {
    {"digital_camera", "camera", 100, "camera"},
    {"ipod", "ipod", 2, "iPod"},
    {"psp_player", "psp", 3, "PSP"},
    {"pen_drive", "stick", 1, "pen drive"},
    {"mp3_player", "mp3-player", 4, "music player"},
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string> DeviceTypeKeyword(const std::string& given) {
  std::string lower = Lower(given);
  for (const DeviceType& type : kDeviceTypes) {
    if (lower == type.keyword || lower == type.short_name) return std::string(type.keyword);
  }
  return std::nullopt;
}

const char* DeviceKindName(int32_t kind) {
  for (const DeviceType& type : kDeviceTypes) {
    if (type.kind == kind) return type.kind_name;
  }
  // Kind 5 has a name but no table row, so DeviceKindKeyword(5) is empty.
  return kind == 5 ? "printer" : "removable drive";
}

const char* DeviceKindKeyword(int32_t kind) {
  for (const DeviceType& type : kDeviceTypes) {
    if (type.kind == kind) return type.keyword;
  }
  // Empty and not null, so a caller can test the first character directly.
  return "";
}

}  // namespace cli
