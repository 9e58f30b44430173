// kestrun log: the job log database of the home, read directly and only
// read (the library appends to it; the host shows it).
#include <sqlite3.h>

#include <cstdio>
#include <memory>

#include "base/text.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/file_time.h"
#include "cli/files.h"
#include "cli/json.h"
#include "cli/result_text.h"
#include "cli/table.h"

namespace cli {
namespace {

const char* LevelName(int level) {
  switch (level) {
    case 0:
      return "info";
    case 1:
      return "end";
    case 2:
      return "warning";
    case 3:
      return "error";
    default:
      return "?";
  }
}

// Used by LogCommand's unique_ptr. sqlite3_close refuses a connection that still has unfinalized
// statements, so the statement has to be released before the database.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A message that is a whole drive-letter path is shown in Linux form.
std::u16string ShownMessage(const CommandContext& context, const std::u16string& message) {
  // Three units are needed before the second and third may be read: `C:\` passes, while `C:` is
  // shown as it stands.
  bool path = message.size() >= 3 && message[1] == u':' && message[2] == u'\\';
  return path ? context.ShownUtf16(message) : message;
}

// Copies the text, because SQLite's pointer is good only until the next step or conversion of that
// column. A NULL column gives an empty string.
std::u16string Column16(sqlite3_stmt* statement, int column) {
  const void* text = sqlite3_column_text16(statement, column);
  if (text == nullptr) return {};
  // The byte count is asked after the text call, which has by then converted the value to UTF-16.
  // Two bytes make a unit, so "ab" reports 4 bytes and gives 2 units.
  return std::u16string(static_cast<const char16_t*>(text),
                        static_cast<size_t>(sqlite3_column_bytes16(statement, column)) / 2);
}

}  // namespace

// Runs one query and collects its rows either as JSON or as a table. Output waits until the query
// has ended, so a read that fails halfway leaves no partial answer on standard output.
int LogCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("log", args, {{"job", true, false}, {"limit", true, false}}, global_home, &context);
  // A status of zero or more means the command is already over; a negative one lets it go on.
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 0, "", &status)) return status;
  std::optional<long long> job;
  if (context.args.Has("job")) {
    // The upper bound is the largest unsigned 32-bit number, 2^32 - 1.
    job = ParseNumber(context.args.Value("job"), 0, 4294967295LL);
    if (!job) return Fail(context, kExitUsage, "--job takes a job number");
  }
  // -1 stands for no limit; a given limit is at least 1, so the `limit > 0` tests below tell the
  // two apart.
  long long limit = -1;
  if (context.args.Has("limit")) {
    std::optional<long long> number = ParseNumber(context.args.Value("limit"), 1, 1LL << 40);
    if (!number) return Fail(context, kExitUsage, "--limit takes a number of rows");
    limit = *number;
  }
  std::string path = context.home.LogFile();
  // A home without a log is not an error: scripts get an empty array and the exit code is success.
  if (!Exists(path)) {
    if (context.json) {
      std::fputs("[]\n", stdout);
    } else {
      std::printf("no job has run yet (no log at %s)\n", path.c_str());
    }
    return kExitOk;
  }
  sqlite3* raw_db = nullptr;
  int opened = sqlite3_open_v2(path.c_str(), &raw_db, SQLITE_OPEN_READONLY, nullptr);
  // Owned before the result is checked, since SQLite usually hands out a handle that must be
  // closed even when opening fails.
  std::unique_ptr<sqlite3, CloseDb> db(raw_db);
  if (opened != SQLITE_OK) {
    return Fail(context, kExitFailed, "cannot open the job log " + path + ": " + sqlite3_errstr(opened));
  }
  // Waits up to 2000 ms for a lock held by a writer before a step gives up as busy.
  sqlite3_busy_timeout(db.get(), 2000);
  // The inner query takes the newest rows and the outer one puts them back in ascending order.
  // With ids 1 to 5 and a limit of 2, the inner gives 5, 4 and the output is 4, 5.
  std::string sql =
      "SELECT id, time, job_id, type, level, error_code, is_sys, msg FROM ("
      "SELECT * FROM I_Orvane_Log";
  if (job) sql += " WHERE job_id = ?1";
  sql += " ORDER BY id DESC";
  // The parameters carry explicit numbers, so the limit is bound at index 2 even when there is no
  // job filter and ?1 does not occur.
  if (limit > 0) sql += " LIMIT ?2";
  sql += ") ORDER BY id";
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw_statement, nullptr) != SQLITE_OK) {
    return Fail(context, kExitFailed, path + " is not a job log: " + sqlite3_errmsg(db.get()));
  }
  // Declared after `db` and so destroyed before it, which is the order sqlite3_close needs.
  std::unique_ptr<sqlite3_stmt, Finalize> statement(raw_statement);
  if (job) sqlite3_bind_int64(statement.get(), 1, *job);
  if (limit > 0) sqlite3_bind_int64(statement.get(), 2, limit);
  Json rows = Json::Array();
  Table table({"TIME", "JOB>", "KIND", "LEVEL", "CODE>", "MESSAGE"});
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = statement.get();
    int64_t time = sqlite3_column_int64(s, 1);
    int64_t job_id = sqlite3_column_int64(s, 2);
    int type = sqlite3_column_int(s, 3);
    int level = sqlite3_column_int(s, 4);
    // Takes the low 32 bits as a signed number: a stored 4294967295 is shown as -1.
    int32_t code = sqlite3_column_int(s, 5);
    bool is_sys = sqlite3_column_int(s, 6) != 0;
    std::u16string message = ShownMessage(context, Column16(s, 7));
    const char* kind = type == 0 ? "backup" : type == 1 ? "restore" : "?";
    if (context.json) {
      rows.Push(Json::Object()
                    .Set("id", static_cast<int64_t>(sqlite3_column_int64(s, 0)))
                    .Set("time", LocalFieldsIso(time))
                    .Set("job", job_id)
                    .Set("kind", kind)
                    .Set("level", LevelName(level))
                    .Set("code", code)
                    .Set("system_error", is_sys)
                    .Set("meaning", code == 0 ? std::string() : JobResultText(code, is_sys))
                    .Set("message", message));
    } else {
      std::string text = Utf16ToDisplayUtf8(message);
      // A table row has to stay on one line, so each line break character becomes a blank. The
      // JSON form keeps the message's breaks.
      for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      table.Add({LocalFieldsText(time), std::to_string(job_id), kind, LevelName(level), std::to_string(code), text});
    }
  }
  // The loop ends on any result but a row; a result other than SQLITE_DONE means the rows are
  // incomplete, and they are dropped.
  if (step != SQLITE_DONE) {
    return Fail(context, kExitFailed, "reading the job log " + path + " failed: " + sqlite3_errmsg(db.get()));
  }
  if (context.json) {
    PrintJson(rows);
  } else if (table.empty()) {
    std::printf("no rows\n");
  } else {
    table.Print(stdout);
  }
  return kExitOk;
}

}  // namespace cli
