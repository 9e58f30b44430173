// The progress display of a running job on standard error.
//
// On a terminal it is one live line, redrawn at most ten times a second:
// percentage, bytes per second, time left and the current file, cut to the
// terminal's width. Otherwise it is plain lines: one at every tenth of the
// job, and with `verbose` one per item. Messages (skipped items, warnings,
// questions) are printed above the live line.
#ifndef KESTRUN_CLI_PROGRESS_H_
#define KESTRUN_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

class Progress {
 public:
  // `total_bytes` is the size the percentage is of, 0 when not known.
  Progress(bool live, bool verbose, uint64_t total_bytes, std::string verb);

  // A progress report; `item` is the current item (Linux form) or empty.
  void Update(uint32_t percentage, const std::string& item);
  // Whether the next Update shows its item: every one when verbose, on a
  // terminal only when the line is redrawn, never in plain or quiet output.
  // Callers leave the item empty otherwise and save making it.
  bool ShowsNextItem() const;
  // The size the percentage is of, once it is known.
  void SetTotal(uint64_t total_bytes) { total_bytes_ = total_bytes; }
  // A line of its own.
  void Message(const std::string& line);
  // No progress lines at all (--quiet); messages are still printed.
  void SetQuiet() { quiet_ = true; }

  // Removes the live line (before a question or at the end).
  void Clear();

  // "12.3 MiB/s" over the job so far, "" when not known.
  std::string Rate() const;
  double ElapsedSeconds() const;

 private:
  void Draw();

  bool live_;
  bool verbose_;
  bool quiet_ = false;
  uint64_t total_bytes_;
  std::string verb_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  uint32_t percentage_ = 0;
  int last_tenth_ = -1;
  std::string item_;
  bool line_shown_ = false;
};

}  // namespace cli

#endif  // KESTRUN_CLI_PROGRESS_H_
