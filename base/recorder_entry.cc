/*
 * Turns one settings key and its value into a RecorderEntry, or into nullopt at the first part
 * that does not fit. The value is a target path, optionally marked with the pseudo prefix,
 * followed by options separated by semicolons. ParseSize handles the size option, and a last check
 * refuses options on a target without the prefix.
 */
#include "base/recorder_entry.h"

#include <charconv>

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads a decimal number with an optional k, m or g in powers of 1024 and rounds it down to whole
// recorder blocks. Fewer blocks than the minimum give nullopt.
std::optional<uint64_t> ParseSize(std::string_view text) {
  uint64_t multiplier = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': multiplier = uint64_t{1} << 10; break;
      case 'm': case 'M': multiplier = uint64_t{1} << 20; break;
      case 'g': case 'G': multiplier = uint64_t{1} << 30; break;
      default: break;
    }
    if (multiplier != 1) text.remove_suffix(1);
  }
  uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be digits: "1.5g" stops at the point, and a bare "g" is empty once its
  // suffix is gone.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Checked before multiplying, which would wrap around silently; with "g" the largest number
  // accepted is 2^34 - 1.
  if (number > UINT64_MAX / multiplier) return std::nullopt;
  const uint64_t blocks = number * multiplier / kRecorderBlockBytes;
  if (blocks < kMinimumRecorderDiscBlocks) return std::nullopt;
  return blocks * kRecorderBlockBytes;
}

}  // namespace

std::optional<RecorderEntry> ParseRecorderEntry(std::u16string_view key, std::string_view value) {
  if (key.size() == 2 && key[1] == u':') key.remove_suffix(1);
  if (key.size() != 1) return std::nullopt;
  char16_t letter = key[0];
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z') return std::nullopt;

  RecorderEntry entry;
  entry.letter = letter;
  entry.capacity_bytes = kDefaultRecorderDiscBlocks * kRecorderBlockBytes;
  value = Trim(value);
  // The length test keeps a single quote character from counting as both the opening and the
  // closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  const size_t options_start = value.find(';');
  std::string_view target = Trim(value.substr(0, options_start));
  std::string_view options =
      options_start == std::string_view::npos ? std::string_view() : value.substr(options_start + 1);
  if (target.substr(0, kPseudoRecorderPrefix.size()) == kPseudoRecorderPrefix) {
    entry.pseudo = true;
    target.remove_prefix(kPseudoRecorderPrefix.size());
  }
  // "/" alone is refused too, since it also ends in a slash.
  if (target.empty() || target.front() != '/' || target.back() == '/') return std::nullopt;
  entry.target = std::string(target);

  while (!options.empty()) {
    const size_t next = options.find(';');
    std::string_view option = Trim(options.substr(0, next));
    options = next == std::string_view::npos ? std::string_view() : options.substr(next + 1);
    // Empty options, as in "a;;b" or after a last semicolon, are skipped. When size= is repeated,
    // the last one counts.
    if (option.empty()) continue;
    if (option == "rewritable") {
      entry.rewritable = true;
    } else if (option.substr(0, 5) == "size=") {
      std::optional<uint64_t> size = ParseSize(Trim(option.substr(5)));
      if (!size) return std::nullopt;
      entry.capacity_bytes = *size;
    } else {
      return std::nullopt;
    }
  }
  // Size and erasing describe an image file; a real drive reports its own.
  if (!entry.pseudo && (entry.rewritable || options_start != std::string_view::npos)) {
    // The semicolon alone is enough to be refused: "/dev/sr0;" names no option but still has an
    // options part.
    return std::nullopt;
  }
  return entry;
}

