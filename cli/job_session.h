// One job run through the library: the status callback, which shows
// progress, answers the questions of the status protocol and collects what
// the summary needs.
//
// Questions (start the job's backups anew, the next disc, where a missing
// piece is, credentials for a remote agent) are asked on the terminal when
// standard input is one, answered by --yes or --no otherwise; with neither
// and no terminal they are declined, with a line that says so. The next disc
// of a pseudo-recorder needs nobody: the finished image is moved aside
// (disc_recorders.h) and the question answered yes, unless --no. Ctrl-C makes
// the next progress report answer "cancel" (ERROR_CANCELLED), so the job
// stops through its own ending and the summary still shows.
#ifndef KESTRUN_CLI_JOB_SESSION_H_
#define KESTRUN_CLI_JOB_SESSION_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/drive_map.h"
#include "cli/progress.h"
#include "include/kestrun.h"

namespace cli {

enum class Answers { kAsk, kYes, kNo };

struct SkippedItem {
  std::u16string path;  // drive-letter form
  int32_t error = 0;
  bool system_error = false;
};

class JobSession {
 public:
  JobSession(Answers answers, Progress* progress, const DriveMap* drives, bool raw);

  // The callback to hand the library; user data is the session.
  static int32_t Callback(StatusRecord* record, void* user_data, void* reply);

  // Installs the Ctrl-C handler for the life of the session.
  void CatchInterrupt();

  // The job burns to the pseudo-recorder whose disc is the image `path`.
  void SetPseudoDiscImage(const std::string& path) { pseudo_disc_image_ = path; }
  // A restore's own place to look for missing pieces (the folders of disc
  // images): the folder that holds a piece of that file name, if any. Each
  // piece is answered from it once; a piece asked for again is asked of the
  // person.
  void SetPieceFinder(std::function<std::optional<std::string>(const std::string& name)> finder) {
    piece_finder_ = std::move(finder);
  }
  // Where the finished discs of a pseudo-recorder were moved, in order.
  const std::vector<std::string>& finished_discs() const { return finished_discs_; }

  bool ended() const { return ended_; }
  int32_t end_result() const { return end_result_; }
  bool end_system_error() const { return end_system_error_; }
  bool interrupted() const;
  const std::vector<SkippedItem>& skipped() const { return skipped_; }
  const std::vector<std::string>& declined() const { return declined_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Starting the job's backups anew after a missing piece discards history,
  // so --yes never answers it: only --start-over does. `missing` names the
  // pieces found missing before the run, for the question.
  void AllowStartOver(bool allowed) { start_over_ = allowed; }
  void SetMissingPieces(std::vector<std::string> missing) { missing_pieces_ = std::move(missing); }
  bool started_over() const { return started_over_; }

  // Path as people see it (Linux form unless --raw).
  std::string Shown(std::u16string_view drive_path) const;

 private:
  int32_t Handle(const StatusRecord& record, void* reply);
  int32_t Progressed(const StatusRecord& record);
  // A yes/no question; 0 for yes.
  int32_t AskYesNo(const std::string& question, const std::string& declined_note);
  int32_t AskStartOver();
  int32_t AskPieceLocation(const StatusRecord& record, char16_t* area);
  int32_t AskCredentials(AgentCredentialRequest* request);
  int32_t NextDisc();
  bool CanAsk() const;
  // `accepting_option` names the option that would have answered the
  // question yes ("--yes", "--start-over"), empty for none.
  int32_t Decline(const std::string& note, const std::string& accepting_option);

  Answers answers_;
  Progress* progress_;
  const DriveMap* drives_;
  bool raw_;
  bool start_over_ = false;
  bool started_over_ = false;
  std::vector<std::string> missing_pieces_;
  bool ended_ = false;
  int32_t end_result_ = 0;
  bool end_system_error_ = false;
  std::vector<SkippedItem> skipped_;
  std::vector<std::string> declined_;
  std::vector<std::string> warnings_;
  std::string pseudo_disc_image_;
  std::function<std::optional<std::string>(const std::string& name)> piece_finder_;
  std::set<std::string> pieces_found_;
  std::vector<std::string> finished_discs_;
};

}  // namespace cli

#endif  // KESTRUN_CLI_JOB_SESSION_H_
