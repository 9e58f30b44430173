// Command-line options of one command.
//
// Options are "--name", "--name VALUE" or "--name=VALUE". An option declared
// with `list` takes every following argument up to the next one that starts
// with "--" (and may be repeated). "--" ends the options. Everything else is
// a positional argument. Unknown options, missing values and repeated
// single options are errors.
#ifndef KESTRUN_CLI_ARGUMENTS_H_
#define KESTRUN_CLI_ARGUMENTS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct OptionInfo {
  std::string name;  // without the dashes
  bool takes_value = false;
  bool list = false;
};

class Arguments {
 public:
  // False with `error` for a usage fault.
  bool Parse(const std::vector<std::string>& args, const std::vector<OptionInfo>& specs, std::string* error);

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Value(const std::string& name) const;
  const std::vector<std::string>& Values(const std::string& name) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
};

// A whole decimal number in [minimum, maximum]; nullopt otherwise.
std::optional<long long> ParseNumber(const std::string& text, long long minimum, long long maximum);

}  // namespace cli

#endif  // KESTRUN_CLI_ARGUMENTS_H_
