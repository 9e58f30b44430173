/*
 * Starts the program under test as a child process in a temporary folder and collects its output
 * and exit status. Command builds the argument list before the fork; the child then goes through
 * PrepareChild and Exec, while the parent reads until the output ends, reaps the child and
 * converts its wait status with StatusOf. Run and RunAndInterrupt are thin entries to RunPiped,
 * and RunOnTerminal does the same work on a pseudo-terminal. The sandbox root and the key folder
 * are the state that the runs share, so files left by one run are there for the next.
 */
#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"

namespace {

// Follows the shell's convention for signals: a child killed by SIGINT (2) gives 130.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// The argv pointers refer to the strings in `command`, which must outlive the call. execv returns
// only on failure; _exit then ends the child without running the exit handlers or flushing the
// buffers it copied from the test process.
[[noreturn]] void Exec(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

CliSandbox::CliSandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-cli-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards. Path()
  // needs root_, which is why the key folder is set last.
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  key_folder_ = Path("keys");
}

CliSandbox::~CliSandbox() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

void CliSandbox::WriteFile(const std::string& name, const std::string& bytes) const {
  std::filesystem::path path(Path(name));
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a child can look for them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// An absolute name is read as it stands, any other below the root. A file that cannot be opened
// reads as an empty string.
std::string CliSandbox::ReadFile(const std::string& name) const {
  std::ifstream in(name.empty() || name[0] != '/' ? Path(name) : name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> CliSandbox::Command(const std::vector<std::string>& args) const {
  // KESTRUN_TEST_BINARY runs the tests against another copy of the
  // program, such as an installed one.
  const char* binary = getenv("KESTRUN_TEST_BINARY");
  std::vector<std::string> command = {binary != nullptr && *binary != '\0' ? binary : KESTRUN_BINARY, "--home", home()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Runs in the child after the fork, so the environment and working folder of the test process stay
// as they are. Status 126 tells a failed chdir from a failed exec (127).
void CliSandbox::PrepareChild() const {
  setenv("XDG_CONFIG_HOME", key_folder_.c_str(), 1);
  unsetenv("KESTRUN_HOME");
  unsetenv("KESTRUN_HOST_FOLDER");
  if (chdir(root_.c_str()) != 0) _exit(126);
}

RunResult CliSandbox::Run(const std::vector<std::string>& args, const std::string& input) const {
  return RunPiped(args, input, "");
}

RunResult CliSandbox::RunAndInterrupt(const std::vector<std::string>& args, const std::string& marker) const {
  return RunPiped(args, "", marker);
}

RunResult CliSandbox::RunPiped(const std::vector<std::string>& args, const std::string& input,
                               const std::string& marker) const {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  std::vector<std::string> command = Command(args);
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must not keep in[1]: holding a write end of its own standard input, it would never
    // see end of file there.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    PrepareChild();
    Exec(command);
  }
  // With the parent's copies of the write ends open, the reads below would never report end of
  // file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits without reading its input makes the write fail with EPIPE instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "stdin write";
  close(in[1]);
  RunResult result;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  bool interrupted = false;
  while (open_count > 0) {
    // The search covers all the text so far, so a marker split over two reads is still found. The
    // flag limits it to one SIGINT.
    if (!marker.empty() && !interrupted && result.err.find(marker) != std::string::npos) {
      kill(child, SIGINT);
      interrupted = true;
    }
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  result.status = StatusOf(wait_status);
  return result;
}

RunResult CliSandbox::RunOnTerminal(const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> command = Command(args);
  int master = -1;
  struct winsize size {};
  size.ws_col = 100;
  size.ws_row = 30;
  // The child gets the terminal as standard input, output and error, hence the single stream to
  // read here.
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    PrepareChild();
    Exec(command);
  }
  RunResult result;
  EXPECT_GT(child, 0);
  if (child < 0) return result;
  // The input is typed line by line, each once the program waits for it
  // (a prompt ending in ": " or "] " has been printed).
  size_t typed = 0;
  for (;;) {
    struct pollfd fd = {master, POLLIN, 0};
    // Twenty seconds of silence end the loop, so a program stuck at an unexpected prompt cannot
    // hang the tests.
    int ready = poll(&fd, 1, 20000);
    if (ready <= 0) break;
    char buffer[4096];
    ssize_t got = read(master, buffer, sizeof buffer);
    // On Linux the read fails with EIO once the child's side is closed, so an error is the usual
    // end here.
    if (got <= 0) break;
    result.out.append(buffer, static_cast<size_t>(got));
    bool prompted = result.out.size() >= 2 &&
                    (result.out.compare(result.out.size() - 2, 2, ": ") == 0 ||
                     result.out.compare(result.out.size() - 2, 2, "] ") == 0);
    if (prompted && typed < input.size()) {
      // With "yes\nno\n", the first prompt sends bytes 0 to 3 and sets `typed` to 4; the next
      // prompt sends "no\n".
      size_t end = input.find('\n', typed);
      end = end == std::string::npos ? input.size() : end + 1;
      if (write(master, input.data() + typed, end - typed) < 0) break;
      typed = end;
    }
  }
  // Closing comes before the wait: it hangs up the terminal, and a child still waiting for input
  // gets SIGHUP.
  close(master);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  result.status = StatusOf(wait_status);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  // "a\n\nb" gives {"a", "b"}. A line holding just a carriage return, as terminal output may have,
  // is not empty and stays.
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}
