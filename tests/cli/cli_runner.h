// Runs the real kestrun binary for the end-to-end tests: in a temporary
// folder of its own (home, key folder, sample trees), with its output
// captured, on pipes or on a pseudo-terminal.
#ifndef KESTRUN_TESTS_CLI_CLI_RUNNER_H_
#define KESTRUN_TESTS_CLI_CLI_RUNNER_H_

#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;  // empty on a terminal run: both streams are in `out`
};

class CliSandbox {
 public:
  CliSandbox();
  ~CliSandbox();
  CliSandbox(const CliSandbox&) = delete;
  CliSandbox& operator=(const CliSandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string home() const { return Path("home"); }

  // Writes a file (making its folders).
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;

  // kestrun --home <home> ARGS, standard input from `input` (not a terminal).
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  // Run, sending SIGINT once standard error shows `marker`.
  RunResult RunAndInterrupt(const std::vector<std::string>& args, const std::string& marker) const;
  // The same on a pseudo-terminal: `input` is typed on it.
  RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& input) const;

  // Key folder of the "account" the binary runs as (XDG_CONFIG_HOME).
  void UseKeyFolder(const std::string& name) { key_folder_ = Path(name); }

 private:
  std::vector<std::string> Command(const std::vector<std::string>& args) const;
  RunResult RunPiped(const std::vector<std::string>& args, const std::string& input, const std::string& marker) const;
  void PrepareChild() const;

  std::string root_;
  std::string key_folder_;
};

// The lines of a text, without empty ones.
std::vector<std::string> Lines(const std::string& text);

#endif  // KESTRUN_TESTS_CLI_CLI_RUNNER_H_
