/*
 * Sorts a command's argument strings into option values and positionals, then answers lookups from
 * the result. Parse has to run first: it empties both members, walks the arguments once and stops
 * at the first fault with the text in error. After a false return the members hold whatever was
 * read up to the fault.
 */
#include "cli/arguments.h"

#include <cerrno>
#include <cstdlib>

namespace cli {

bool Arguments::Parse(const std::vector<std::string>& args, const std::vector<OptionInfo>& specs,
                      std::string* error) {
  values_.clear();
  positional_.clear();
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inline_value;
    if (size_t equals = name.find('='); equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionInfo* option = nullptr;
    for (const OptionInfo& candidate : specs) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) {
      *error = "unknown option --" + name;
      return false;
    }
    // Creating the entry here is what makes Has true for a flag, whose vector stays empty.
    std::vector<std::string>& values = values_[name];
    if (!option->takes_value) {
      if (inline_value) {
        *error = "--" + name + " takes no value";
        return false;
      }
      continue;
    }
    if (!option->list && !values.empty()) {
      *error = "--" + name + " given twice";
      return false;
    }
    // Remembering the size catches an empty repeat: in --source a --source the second one adds
    // nothing and is refused.
    size_t before = values.size();
    if (inline_value) {
      values.push_back(*inline_value);
    } else if (!option->list) {
      if (i + 1 >= args.size()) {
        *error = "--" + name + " needs a value";
        return false;
      }
      // Taken even when it starts with --, since this option needs exactly one value.
      values.push_back(args[++i]);
    }
    if (option->list) {
      while (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) values.push_back(args[++i]);
    }
    if (values.size() == before) {
      *error = "--" + name + " needs a value";
      return false;
    }
  }
  return true;
}

std::string Arguments::Value(const std::string& name) const {
  auto found = values_.find(name);
  return found == values_.end() || found->second.empty() ? std::string() : found->second.front();
}

const std::vector<std::string>& Arguments::Values(const std::string& name) const {
  // Gives the returned reference something lasting to point at for an absent option.
  static const std::vector<std::string> kNone;
  auto found = values_.find(name);
  return found == values_.end() ? kNone : found->second;
}

std::optional<long long> ParseNumber(const std::string& text, long long minimum, long long maximum) {
  if (text.empty()) return std::nullopt;
  // Shuts out the leading spaces and plus sign strtoll would accept. A lone minus passes here but
  // fails below, as strtoll then leaves end pointing at it.
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-')) return std::nullopt;
  }
  // strtoll reports overflow through errno and does not clear it on success.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < minimum || value > maximum) return std::nullopt;
  return value;
}

}  // namespace cli
