/*
 * Keeps everything sshd needs in one temporary folder and runs sshd as a child process through
 * unshare. The constructor works in a fixed order: password, host key, account files, port, and
 * last the configuration, which contains the port. The first step that fails leaves its reason in
 * unavailable_, and Start refuses to run while that is set. Start and Stop share pid_, which is
 * positive only while a started child has not been reaped. The port is chosen once, so the written
 * configuration stays valid across restarts.
 */
#include "tests/support/ssh_server.h"

#include <crypt.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

extern char** environ;

namespace kestrun_test {
namespace {

// Absolute paths, because posix_spawn does not search PATH.
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kUnshare = "/usr/bin/unshare";
// The account's ids: the first free pair from here on.
constexpr uid_t kFirstAccountId = 61000;
// Bounds both Start's wait for the listener and Stop's wait for the port to close.
constexpr int kStartWaitMs = 10000;

// The namespace's script: the account files in place, a private /run with
// sshd's privilege-separation folder, then sshd itself in the foreground.
constexpr const char* kNamespaceScript =
    "set -e\n"
    "mount --bind \"$1/passwd\" /etc/passwd\n"
    "mount --bind \"$1/shadow\" /etc/shadow\n"
    "mount --bind \"$1/group\" /etc/group\n"
    "mount -t tmpfs -o mode=0755 kestrun-sshd-run /run\n"
    "mkdir -m 0755 /run/sshd\n"
    "exec /usr/sbin/sshd -D -e -f \"$1/sshd_config\"\n";

// A file that cannot be opened reads as an empty string, not as an error; Stop relies on this when
// it parses the child list.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the check makes a failed flush of buffered bytes count as a failure.
  out.close();
  return out.good() && chmod(path.c_str(), mode) == 0;
}

// Runs a program with fixed arguments, output discarded; its exit status.
int Run(const std::vector<std::string>& arguments) {
  // posix_spawn wants an array of mutable pointers with a null at the end. The pointers refer to
  // the caller's strings, which stay alive during the call.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal gives -1, so callers that compare with 0 treat it as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RandomText(size_t length) {
  // Letters and digits only, so the text fits a crypt salt and cannot contain the colon that
  // separates account fields. The look-alikes l, I, O, 0 and 1 are left out; 57 characters remain,
  // and the sizeof - 1 keeps the terminator from being picked.
  static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::string text;
  for (size_t i = 0; i < length; ++i) text.push_back(kAlphabet[device() % (sizeof(kAlphabet) - 1)]);
  return text;
}

}  // namespace

SshServer::SshServer() {
  // Root is needed to read /etc/shadow, to give the home folder away and to mount inside the
  // namespace.
  if (geteuid() != 0) {
    unavailable_ = "the test SSH server needs root";
    return;
  }
  for (const char* program : {kSshd, kKeygen, kUnshare}) {
    if (access(program, X_OK) != 0) {
      unavailable_ = std::string(program) + " is not installed";
      return;
    }
  }
  // mkdtemp makes the folder with mode 0700; the account must be able to pass through it to reach
  // its home.
  if (!folder_.ok() || chmod(folder_.path().c_str(), 0755) != 0) {
    unavailable_ = "no folder for the SSH server";
    return;
  }
  // Must be set before WriteAccountFiles, which hashes it into the shadow copy.
  password_ = "pw-" + RandomText(16);
  if (!ReplaceHostKey() || !WriteAccountFiles()) {
    if (unavailable_.empty()) unavailable_ = "cannot prepare the SSH server's files";
    return;
  }
  port_ = FreeLoopbackPort();
  if (port_ == 0 || !WriteConfig()) unavailable_ = "cannot configure the SSH server";
}

SshServer::~SshServer() { Stop(); }

bool SshServer::ReplaceHostKey() {
  const std::string key = folder_ / "host_key";
  // ssh-keygen asks before it overwrites a key, so the old pair goes first. On the first call
  // there is nothing to remove, and the failed unlink does not matter.
  unlink(key.c_str());
  unlink((key + ".pub").c_str());
  return Run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key}) == 0;
}

bool SshServer::WriteAccountFiles() {
  // One number serves as user and group id, so it must be free as both: if 61000 is taken only by
  // a group, the account gets 61001.
  uid_ = kFirstAccountId;
  while (getpwuid(uid_) != nullptr || getgrgid(uid_) != nullptr) ++uid_;
  gid_ = uid_;
  const std::string home = folder_ / "home";
  if (mkdir(home.c_str(), 0700) != 0 || chown(home.c_str(), uid_, gid_) != 0) return false;

  // crypt_r needs its work area zeroed before the first use.
  struct crypt_data data;
  std::memset(&data, 0, sizeof(data));
  // The $6$ prefix selects SHA-512 hashing in crypt.
  const std::string salt = "$6$" + RandomText(16) + "$";
  const char* hash = crypt_r(password_.c_str(), salt.c_str(), &data);
  // Depending on the library, crypt_r reports failure as null or as a string that starts with an
  // asterisk.
  if (hash == nullptr || hash[0] == '*') return false;

  const std::string id = std::to_string(uid_);
  // Starting from the machine's own files keeps its existing accounts resolvable inside the
  // namespace, where these copies cover the originals.
  std::string passwd = ReadText("/etc/passwd");
  std::string shadow = ReadText("/etc/shadow");
  std::string group = ReadText("/etc/group");
  // Without a final newline the new entry would join the last line of the file.
  for (std::string* text : {&passwd, &shadow, &group}) {
    if (!text->empty() && text->back() != '\n') text->push_back('\n');
  }
  // The x in the password field sends the lookup to the shadow file.
  passwd += std::string(kUser) + ":x:" + id + ":" + id + "::" + home + ":/bin/sh\n";
  shadow += std::string(kUser) + ":" + hash + ":19000:0:99999:7:::\n";
  group += std::string(kUser) + ":x:" + id + ":\n";
  return WriteText(folder_ / "passwd", passwd, 0644) && WriteText(folder_ / "shadow", shadow, 0600) &&
         WriteText(folder_ / "group", group, 0644);
}

bool SshServer::WriteConfig() {
  std::string config;
  config += "Port " + std::to_string(port_) + "\n";
  config += "ListenAddress 127.0.0.1\n";
  config += "HostKey " + (folder_ / "host_key") + "\n";
  config += "PidFile " + (folder_ / "sshd.pid") + "\n";
  // With PAM off, sshd checks the password itself against the shadow copy.
  config += "UsePAM no\n";
  config += "PasswordAuthentication yes\n";
  config += "KbdInteractiveAuthentication no\n";
  config += "PubkeyAuthentication no\n";
  config += "PermitRootLogin no\n";
  config += "AllowUsers " + std::string(kUser) + "\n";
  config += "AuthorizedKeysFile none\n";
  // Spares the account's home from sshd's checks of owner and mode.
  config += "StrictModes no\n";
  config += "UseDNS no\n";
  // Lets many connections be in the login phase at once before sshd starts to drop new ones.
  config += "MaxStartups 100\n";
  config += "LogLevel ERROR\n";
  config += "Subsystem sftp internal-sftp\n";
  return WriteText(folder_ / "sshd_config", config, 0600);
}

bool SshServer::Start() {
  // Nothing clears unavailable_, so one failed start is final for this object.
  if (!unavailable_.empty()) return false;
  if (pid_ > 0) return true;
  const std::string log = folder_ / "sshd.log";
  const std::string base = folder_.path();
  // With --fork the shell becomes the first process of the new process namespace, and its exec
  // hands that place to sshd. Slave propagation keeps the bind mounts from reaching the machine's
  // own mount tree. After the script, "sh" becomes $0 and the folder $1.
  std::vector<std::string> arguments = {kUnshare, "--mount", "--pid", "--fork", "--kill-child",
                                        "--propagation", "slave", "/bin/sh", "-c",
                                        kNamespaceScript, "sh", base};
  std::vector<char*> argv;
  // The pointers lead into arguments, which must not change until the spawn is done.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in order, so standard error joins the log that the line above opened; sshd -e
  // writes there.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int spawned = posix_spawn(&pid_, kUnshare, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    unavailable_ = "cannot start unshare";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An exit before the port answers means the start failed. The child is reaped here, so pid_ is
    // reset to keep Stop from signalling a number that may be reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      unavailable_ = "sshd did not start: " + ReadText(log);
      return false;
    }
    if (LoopbackAccepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  unavailable_ = "sshd did not listen in time: " + ReadText(log);
  return false;
}

void SshServer::Stop() {
  if (pid_ <= 0) return;
  // sshd is unshare's child and the namespace's first process: when it
  // ends, the kernel ends every other process of the namespace before its
  // end is complete, and unshare, which waits for it, exits after that. So
  // once unshare is reaped no connection of the server is left.
  const std::string children = ReadText("/proc/" + std::to_string(pid_) + "/task/" +
                                        std::to_string(pid_) + "/children");
  // The file lists child ids separated by spaces, and atoi takes the first. An empty text gives 0;
  // then unshare itself is killed, and --kill-child takes the server with it.
  const pid_t server = static_cast<pid_t>(atoi(children.c_str()));
  kill(server > 0 ? server : pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // The port is free again once the listener is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (LoopbackAccepts(port_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string SshServer::KnownHostsLine() const {
  // The .pub file ends in a newline, which would split the line built below.
  std::string key = ReadText(folder_ / "host_key.pub");
  while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
  return "[127.0.0.1]:" + std::to_string(port_) + " " + key + "\n";
}

std::string SshServer::AgentSettings(const std::string& known_hosts, bool accept_new) const {
  return "[AGENT]\nport=" + std::to_string(port_) + "\nknown_hosts=" + known_hosts +
         "\naccept_new_host_keys=" + (accept_new ? "1" : "0") + "\n";
}

void SshServer::GiveToAccount(const std::string& linux_path) const {
  // nftw passes no user data and its callback cannot capture, so the id travels in a static
  // variable.
  static uid_t owner;
  owner = uid_;
  // The id is given twice because the account's group has the same number. lchown and FTW_PHYS act
  // on symbolic links themselves, so their targets outside the tree keep their owner. A nonzero
  // result ends the walk.
  nftw(linux_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
    return lchown(p, owner, owner);
  }, 16, FTW_PHYS);
}

}  // namespace kestrun_test
