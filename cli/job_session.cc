/*
 * Answers the library's status callback for one job. Callback turns the user data back into the
 * session and Handle sorts each record by kind: it notes skipped items and the end result, passes
 * progress on, or hands a question to one of the Ask methods or NextDisc. Each question ends in 0
 * for yes or in Decline, which records the refusal for the summary. The Ctrl-C handler only sets a
 * process-wide flag, which progress reports turn into a cancel answer and questions into a
 * refusal.
 */
#include "cli/job_session.h"

#include <cctype>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/name_escape.h"
#include "base/text.h"
#include "cli/disc_recorders.h"
#include "cli/files.h"
#include "cli/password.h"
#include "cli/result_text.h"

namespace cli {
namespace {

// A signal handler may portably write a volatile sig_atomic_t, so the handler does nothing but set
// this flag and the callbacks poll it.
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

constexpr size_t kAreaUnits = 260;

// Copies at most 259 units and then the terminating NUL, so the area must have room for 260. A
// text of 300 units is cut to its first 259.
void CopyToArea(char16_t* area, std::u16string_view text) {
  size_t count = text.size() < kAreaUnits - 1 ? text.size() : kAreaUnits - 1;
  std::memcpy(area, text.data(), count * sizeof(char16_t));
  area[count] = u'\0';
}

// The NUL-terminated text of a record field, or empty for null.
std::u16string FromField(const char16_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

// False means end of input or a read error, which callers treat as a refusal. A trailing carriage
// return is dropped so that "y" followed by CR LF still compares equal to "y".
bool ReadAnswer(std::string* line) {
  if (!std::getline(std::cin, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

JobSession::JobSession(Answers answers, Progress* progress, const DriveMap* drives, bool raw)
    : answers_(answers), progress_(progress), drives_(drives), raw_(raw) {}

void JobSession::CatchInterrupt() {
  // The flag outlives a session, so an interrupt from an earlier run must be cleared before the
  // handler is installed.
  g_interrupted = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // SA_RESTART is left out too, so a Ctrl-C at a prompt can break off the blocked read and not
  // wait for the line to be finished.
  action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool JobSession::interrupted() const { return g_interrupted != 0; }

std::string JobSession::Shown(std::u16string_view drive_path) const {
  // In raw mode the drive-letter form is kept and the drive map is not consulted.
  return Utf16ToUtf8(raw_ ? std::u16string(drive_path) : drives_->ToLinuxPath(drive_path));
}

// The library knows only a plain function, so the session travels as user data. A null record or
// session is answered 0, the same value as for a report that needs no answer.
int32_t JobSession::Callback(StatusRecord* record, void* user_data, void* reply) {
  if (record == nullptr || user_data == nullptr) return 0;
  return static_cast<JobSession*>(user_data)->Handle(*record, reply);
}

int32_t JobSession::Handle(const StatusRecord& record, void* reply) {
  std::u16string text = FromField(record.text1);
  switch (record.kind) {
    case 0:
    case 1:
      if (record.code == 2) {
        // The item is kept in drive-letter form, so the summary can choose its own way of showing
        // it. The job goes on, as the answer is 0.
        skipped_.push_back({text, record.error, record.system_error == 1});
        std::string meaning = record.system_error == 1 ? Win32Text(record.error) : "";
        progress_->Message("skipped: " + Shown(text) + " (" + DescribeCode(record.error, meaning) + ")");
        return 0;
      }
      // The final result is taken from here: code 0 stores 0 whatever the error field holds, while
      // code 1 stores the record's error and whether it is a system error.
      if (record.code == 0 || record.code == 1) {
        ended_ = true;
        end_result_ = record.code == 0 ? 0 : record.error;
        end_system_error_ = record.code == 1 && record.system_error == 1;
        progress_->Clear();
        return 0;
      }
      return Progressed(record);
    case 2:
      // Without a reply area there is nowhere to put a path, so the question is declined before
      // anything is asked.
      if (reply == nullptr) return kResultDeclined;
      return AskPieceLocation(record, static_cast<char16_t*>(reply));
    case 6:
      return NextDisc();
    case 8:
      // The level arrives in tenths, so a reported 9 is shown as 90% used.
      warnings_.push_back("the destination passed its free-space warning level (" +
                          std::to_string(record.percentage * 10) + "% used)");
      progress_->Message("warning: " + warnings_.back());
      return 0;
    case 9:
      if (reply == nullptr) return kResultDeclined;
      return AskCredentials(static_cast<AgentCredentialRequest*>(reply));
    case 11:
      return AskStartOver();
    default:
      return 0;
  }
}

int32_t JobSession::Progressed(const StatusRecord& record) {
  // This is the one place where Ctrl-C becomes a cancel answer, so the job stops at its next
  // progress report and not at the moment of the key press.
  if (g_interrupted != 0) return kCancelAnswer;
  if (record.code == 3) {
    progress_->Update(0, "");
  } else if (record.code == 4) {
    progress_->Update(record.percentage, "counting the selection");
  } else if (record.code == 11) {
    progress_->Update(record.percentage, "searching for files by type");
  } else if (record.code == 5) {
    // The item's Linux form is made only when it is shown: one report comes
    // for every stored item.
    const bool shown = progress_->ShowsNextItem() && record.text1 != nullptr && record.text1[0] != u'\0';
    progress_->Update(record.percentage, shown ? Shown(record.text1) : std::string());
  }
  return 0;
}

bool JobSession::CanAsk() const { return answers_ == Answers::kAsk && isatty(STDIN_FILENO) != 0; }

int32_t JobSession::Decline(const std::string& note, const std::string& accepting_option) {
  // The note goes to the summary without the hint; the hint is only for the message shown now.
  declined_.push_back(note);
  std::string hint;
  if (answers_ == Answers::kNo) {
    hint = " (--no)";
  } else if (answers_ == Answers::kYes && accepting_option != "--yes") {
    hint = " (--yes never discards backups; " + accepting_option + " accepts)";
  } else if (answers_ == Answers::kAsk && isatty(STDIN_FILENO) == 0) {
    hint = !accepting_option.empty() ? " (no terminal to ask on; " + accepting_option + " accepts)"
                                     : " (no terminal to ask on)";
  }
  progress_->Message("question declined: " + note + hint);
  return kResultDeclined;
}

int32_t JobSession::AskStartOver() {
  std::string missing;
  // Joins the names with commas, so x and y give "x, y"; an empty list selects the wording without
  // names.
  for (const std::string& piece : missing_pieces_) missing += (missing.empty() ? "" : ", ") + piece;
  const std::string what = missing.empty() ? "a piece of an earlier backup is missing"
                                           : "the piece " + missing + " of an earlier backup is missing";
  const std::string note = "start the job's backups anew? (" + what + ")";
  // The interrupt is tested before the option, so after Ctrl-C even --start-over does not discard
  // the old backups.
  if (g_interrupted != 0) return Decline(note, "--start-over");
  if (start_over_) {
    progress_->Message("question answered yes (--start-over): " + note);
    started_over_ = true;
    return 0;
  }
  // Plain --yes is turned away here, before AskYesNo, which would accept it.
  if (answers_ == Answers::kYes || !CanAsk()) return Decline(note, "--start-over");
  std::string upper = what;
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  int32_t answer = AskYesNo(upper + ". Start the job's backups anew (a full backup; the job's other old sets and "
                            "pieces are deleted)?", note);
  started_over_ = answer == 0;
  return answer;
}

int32_t JobSession::AskYesNo(const std::string& question, const std::string& declined_note) {
  if (g_interrupted != 0) return Decline(declined_note, "--yes");
  if (answers_ == Answers::kYes) {
    progress_->Message("question answered yes (--yes): " + declined_note);
    return 0;
  }
  if (!CanAsk()) return Decline(declined_note, "--yes");
  progress_->Clear();
  // Repeats until the line is a known yes or no. An empty line means no, as the capital N says;
  // "maybe" brings the question back; end of input declines, so the loop cannot spin on a closed
  // input.
  for (;;) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string line;
    if (!ReadAnswer(&line)) return Decline(declined_note, "--yes");
    if (line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes") return 0;
    if (line.empty() || line == "n" || line == "N" || line == "no" || line == "NO" || line == "No") {
      return Decline(declined_note, "--yes");
    }
  }
}

int32_t JobSession::NextDisc() {
  // The general question also covers --no and Ctrl-C, since AskYesNo declines in both cases and
  // the image is then left where it is.
  if (pseudo_disc_image_.empty() || answers_ == Answers::kNo || g_interrupted != 0) {
    return AskYesNo("The disc is full. Insert the next disc, then answer yes to go on",
                    "go on with the next disc?");
  }
  std::string error;
  std::optional<std::string> moved = MoveFinishedImage(pseudo_disc_image_, &error);
  if (!moved) {
    progress_->Message(error);
    // If the image cannot be moved aside the next disc is refused, and the reason becomes part of
    // the note so that the summary shows it.
    return Decline("go on with the next disc? (" + error + ")", "");
  }
  finished_discs_.push_back(*moved);
  progress_->Message("disc " + std::to_string(finished_discs_.size()) + " finished: " + *moved);
  return 0;
}

int32_t JobSession::AskPieceLocation(const StatusRecord& record, char16_t* area) {
  if (piece_finder_) {
    const std::u16string piece = FromField(record.text1);
    const size_t cut = piece.find_last_of(u'\\');
    const std::string name = LinuxNameFromWindows(cut == std::u16string::npos ? piece : piece.substr(cut + 1));
    // The insert succeeds only for a name not seen before, so the finder gets one try per piece.
    // If the library asks again, the found file did not satisfy it, and repeating the same answer
    // could go on without end.
    if (pieces_found_.insert(name).second) {
      if (std::optional<std::string> folder = piece_finder_(name)) {
        CopyToArea(area, drives_->ToDrivePath(*folder + "/" + name));
        return 0;
      }
    }
  }
  std::string missing = Shown(FromField(record.text1));
  std::string note = "where is the missing piece " + missing + "? (--pieces DIR names a folder to look in)";
  if (g_interrupted != 0 || !CanAsk()) return Decline(note, "");
  progress_->Clear();
  std::fprintf(stderr, "The piece %s is not there.\nFolder or file to look in (empty to stop): ", missing.c_str());
  std::fflush(stderr);
  std::string line;
  if (!ReadAnswer(&line) || line.empty()) return Decline(note, "");
  std::string answer = AbsolutePath(line);
  // For a folder the piece's own file name is appended, the part after the last backslash:
  // D:\b\x.001 looked for in /mnt/a gives /mnt/a/x.001. Any other answer is taken as the file
  // itself.
  if (IsDirectory(answer)) {
    std::u16string piece = FromField(record.text1);
    size_t cut = piece.find_last_of(u'\\');
    answer += "/" + LinuxNameFromWindows(cut == std::u16string::npos ? piece : piece.substr(cut + 1));
  }
  CopyToArea(area, drives_->ToDrivePath(answer));
  return 0;
}

int32_t JobSession::AskCredentials(AgentCredentialRequest* request) {
  std::string host = Utf16ToDisplayUtf8(FromField(request->host_name));
  std::string note = "credentials for the remote agent " + host + "?";
  if (g_interrupted != 0 || !CanAsk() || request->user_name == nullptr || request->password == nullptr) {
    return Decline(note, "");
  }
  progress_->Clear();
  std::fprintf(stderr, "User name for %s: ", host.c_str());
  std::fflush(stderr);
  std::string user;
  std::string password;
  // Nothing is written to the request until both answers are in, so a declined question leaves its
  // areas untouched.
  if (!ReadAnswer(&user) || !AskSecret("Password: ", &password)) return Decline(note, "");
  CopyToArea(request->user_name, Utf8ToUtf16(user));
  std::u16string units = Utf8ToUtf16(password);
  CopyToArea(request->password, units);
  for (char16_t& unit : units) unit = 0;
  Wipe(&password);
  return 0;
}

}  // namespace cli
