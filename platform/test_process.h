// Test support: a child process that sleeps until it is ended, started from
// a chosen executable file, optionally as the leader of a new Linux session
// and under another account. The object ends and reaps it.
#ifndef KESTRUN_PLATFORM_TEST_PROCESS_H_
#define KESTRUN_PLATFORM_TEST_PROCESS_H_

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <string>

class TestProcess {
 public:
  // Runs `executable` with the argument "1000" (the sleep program takes it
  // as seconds). With `new_session` the child calls setsid first; with
  // `uid` >= 0 it takes that uid and gid before it runs the program.
  TestProcess(const std::string& executable, bool new_session, int uid = -1) {
    pid_ = fork();
    if (pid_ == 0) {
      if (new_session) setsid();
      if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                       setuid(static_cast<uid_t>(uid)) != 0)) {
        _exit(126);
      }
      execl(executable.c_str(), executable.c_str(), "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait (boundedly) until the child runs the program.
    std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    char resolved[PATH_MAX];
    std::string expected = realpath(executable.c_str(), resolved) != nullptr ? resolved : executable;
    for (int i = 0; i < 2000 && pid_ > 0; ++i) {
      char target[4096];
      ssize_t n = readlink(link.c_str(), target, sizeof(target));
      // Once the program sleeps, its exec has finished.
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == expected && IsSleeping()) {
        started_ = true;
        break;
      }
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  ~TestProcess() { End(); }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  bool IsSleeping() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
  }

  pid_t pid_ = -1;
  bool started_ = false;
};

#endif  // KESTRUN_PLATFORM_TEST_PROCESS_H_
