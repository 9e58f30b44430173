/*
 * Makes mail messages, stores them as Maildir folders or mbox files, and reads their subjects back
 * for comparison. MakeMessage produces the text that Deliver pipes into mdeliver and WriteMbox
 * frames itself; MaildirSubjects and MboxSubjects parse the stored results. GMime must be started
 * before messages are made or parsed: MakeMessage and MboxSubjects do so themselves,
 * MaildirSubjects leaves it to the caller.
 */
#include "tests/support/mail_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kestrun_test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string SubjectOf(const std::string& content) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(content.data(), content.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  std::string subject = "<unparsable>";
  if (message != nullptr) {
    const char* text = g_mime_message_get_subject(message);
    // A message without a Subject gives an empty string, which keeps it apart from one that does
    // not parse.
    subject = text != nullptr ? text : "";
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return subject;
}

}  // namespace

void StartGMime() {
  // A function-local static is initialized once, even when several threads arrive together, so
  // repeated calls cost nothing.
  static bool started = [] {
    g_mime_init();
    return true;
  }();
  (void)started;
}

bool HaveMblaze() { return access("/usr/bin/mdeliver", X_OK) == 0 && access("/usr/bin/mmkdir", X_OK) == 0; }

std::string MakeMessage(const std::string& subject, const std::string& message_id,
                        const std::string& body) {
  StartGMime();
  GMimeMessage* message = g_mime_message_new(TRUE);
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "Ann Example", "ann@example.org");
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "Bob Example", "bob@example.org");
  g_mime_message_set_subject(message, subject.c_str(), "utf-8");
  // The date and both mailboxes are fixed, so messages differ only by what the caller passes in.
  GDateTime* date = g_date_time_new_utc(2024, 3, 1, 12, 0, 0);
  g_mime_message_set_date(message, date);
  g_date_time_unref(date);
  if (!message_id.empty()) g_mime_message_set_message_id(message, message_id.c_str());
  GMimeTextPart* text = g_mime_text_part_new_with_subtype("plain");
  g_mime_text_part_set_text(text, body.c_str());
  g_mime_message_set_mime_part(message, GMIME_OBJECT(text));
  // The message holds its own reference to the part, so the local one is dropped here.
  g_object_unref(text);
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  // The byte array belongs to the stream, so its bytes are copied out before the stream is
  // released.
  std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  g_object_unref(message);
  return out;
}

// Feeds `input` to the program through one pipe and collects its output through another. All input
// is written before any output is read, which fits programs that take in their input before
// printing much. Gives -1 when the pipes cannot be made or the program does not exit normally.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(in_pipe[1]);
    close(out_pipe[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // A program that cannot be executed shows up as exit status 127.
    _exit(127);
  }
  // The parent drops the child's ends; with the output's write end still open here, the read loop
  // would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    // A pipe may take only part of the data, so the next write goes on from `done`.
    done += static_cast<size_t>(n);
  }
  // Tells the program that its input is complete; mdeliver reads the message from standard input
  // until then.
  close(in_pipe[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof(buffer))) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MakeMaildir(const std::string& folder) {
  // ASSERT_EQ leaves only this function on failure, so the calling test runs on unless it checks
  // for a fatal failure.
  ASSERT_EQ(RunProgram({"/usr/bin/mmkdir", folder}, "", nullptr), 0) << folder;
}

std::string Deliver(const std::string& folder, const std::string& message, bool seen) {
  // With -v mdeliver prints the path of the file it made, which becomes the return value once the
  // newline is stripped.
  std::vector<std::string> argv = {"/usr/bin/mdeliver", "-v"};
  if (seen) argv.insert(argv.end(), {"-c", "-X", "S"});
  argv.push_back(folder);
  std::string out;
  EXPECT_EQ(RunProgram(argv, message, &out), 0) << folder;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void WriteMbox(const std::string& path, const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages) {
    text += "From ann@example.org Fri Mar  1 12:00:00 2024\n";
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
      // "From here on" is stored as ">From here on", because a bare "From " at the start of a line
      // would begin a new message.
      if (line.rfind("From ", 0) == 0) text += ">";
      text += line + "\n";
    }
    // An empty line ends each message ahead of the next "From " line.
    text += "\n";
  }
  std::ofstream(path, std::ios::binary) << text;
}

std::multiset<std::string> MaildirSubjects(const std::string& folder) {
  std::multiset<std::string> subjects;
  // A missing subfolder is skipped. The multiset keeps duplicates, so a message delivered twice
  // counts twice.
  for (const char* sub : {"/cur", "/new"}) {
    DIR* dir = opendir((folder + sub).c_str());
    if (dir == nullptr) continue;
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      subjects.insert(SubjectOf(ReadAll(folder + sub + "/" + entry->d_name)));
    }
    closedir(dir);
  }
  return subjects;
}

std::multiset<std::string> MboxSubjects(const std::string& path) {
  StartGMime();
  std::multiset<std::string> subjects;
  GMimeStream* stream = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
  if (stream == nullptr) return subjects;
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // In mbox format the parser splits the stream at the "From " lines, and each call below yields
  // the next message.
  g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
  while (!g_mime_parser_eos(parser)) {
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message == nullptr) break;
    const char* text = g_mime_message_get_subject(message);
    subjects.insert(text != nullptr ? text : "");
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return subjects;
}

}  // namespace kestrun_test
