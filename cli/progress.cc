/*
 * Turns percentage reports into either one live terminal line, redrawn in place, or plain lines as
 * the job reaches a new tenth. Update stores the percentage and any item before it decides whether
 * to print, so a later redraw, including the one Message makes, shows the newest values even if
 * their own redraw was held back. ShowsNextItem and Update compare the same last draw time with
 * the redraw interval. All output goes to standard error, which leaves standard output to the
 * command's results.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "cli/table.h"

namespace cli {
namespace {

// The live line is redrawn at most this often.
constexpr std::chrono::milliseconds kRedrawInterval(100);

size_t TerminalWidth() {
  struct winsize size {};
  // A failed ioctl or a width of 20 or less, zero included, falls back to 80, so Draw can subtract
  // from the width without wrapping below zero.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

std::string Duration(double seconds) {
  long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// The last `width` characters of a UTF-8 text, with "..." in front when cut.
std::string Tail(const std::string& text, size_t width) {
  size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters <= width) return text;
  if (width <= 3) return "";
  // With 15 characters and a width of 10, 8 are skipped and the last 7 follow the dots.
  size_t skip = characters - (width - 3);
  size_t at = 0;
  while (at < text.size() && skip > 0) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    --skip;
  }
  return "..." + text.substr(at);
}

}  // namespace

Progress::Progress(bool live, bool verbose, uint64_t total_bytes, std::string verb)
    : live_(live),
      verbose_(verbose),
      total_bytes_(total_bytes),
      verb_(std::move(verb)),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_ - std::chrono::seconds(1)) {}

double Progress::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::Rate() const {
  double elapsed = ElapsedSeconds();
  // In the first half second the divisor is too small for a steady figure.
  if (total_bytes_ == 0 || elapsed < 0.5) return "";
  double done = static_cast<double>(total_bytes_) * percentage_ / 100.0;
  return HumanBytes(static_cast<uint64_t>(done / elapsed)) + "/s";
}

bool Progress::ShowsNextItem() const {
  if (quiet_) return false;
  if (live_) return std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval;
  return verbose_;
}

void Progress::Update(uint32_t percentage, const std::string& item) {
  bool new_item = !item.empty() && item != item_;
  percentage_ = percentage > 100 ? 100 : percentage;
  if (!item.empty()) item_ = item;
  if (quiet_) return;
  if (live_) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ >= kRedrawInterval) {
      last_draw_ = now;
      Draw();
    }
    return;
  }
  if (verbose_ && new_item) std::fprintf(stderr, "%3u%%  %s\n", percentage_, item_.c_str());
  int tenth = static_cast<int>(percentage_ / 10);
  // The stored tenth starts at -1, so a first report of 0% prints; a jump from 8% to 35% prints
  // just 30%.
  if (tenth != last_tenth_) {
    last_tenth_ = tenth;
    std::fprintf(stderr, "%s: %u%%\n", verb_.c_str(), tenth * 10);
  }
}

void Progress::Draw() {
  std::string line = verb_ + " " + std::to_string(percentage_) + "%";
  std::string rate = Rate();
  if (!rate.empty()) line += "  " + rate;
  double elapsed = ElapsedSeconds();
  if (percentage_ > 0 && percentage_ < 100 && elapsed >= 2) {
    // At 25% after 10 seconds this gives 10 * 75 / 25 = 30 seconds; the test above keeps zero out
    // of the divisor.
    line += "  " + Duration(elapsed * (100 - percentage_) / percentage_) + " left";
  }
  // One column stays free so the line doesn't wrap, as \r returns only to the start of the current
  // row.
  size_t width = TerminalWidth() - 1;
  if (!item_.empty() && line.size() + 4 < width) line += "  " + Tail(item_, width - line.size() - 2);
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  line_shown_ = true;
}

void Progress::Clear() {
  if (live_ && line_shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    line_shown_ = false;
  }
}

void Progress::Message(const std::string& line) {
  Clear();
  std::fprintf(stderr, "%s\n", line.c_str());
  if (live_) Draw();
}

}  // namespace cli
