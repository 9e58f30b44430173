/*
 * Runs a real S3 server as a child process for tests and talks to it through s3cmd. S3Server's
 * constructor starts the program on a port the kernel chooses, learns that port from the server's
 * log and, on failure, leaves the reason in why_; its destructor kills the child. S3Client turns
 * each operation into one s3cmd run against that endpoint, while StoredObjects looks straight into
 * the server's folder, which gives a view independent of the client.
 */
#include "tests/support/s3_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace kestrun_test {

namespace {

constexpr char kS3cmd[] = "/usr/bin/s3cmd";
constexpr char kListening[] = "listening on 127.0.0.1:";
constexpr auto kStartTimeout = std::chrono::seconds(20);

// The environment variable wins over the path built in at compile time, and an empty variable
// counts as unset. An empty result makes the constructor give up with a message.
std::string ServerProgram() {
  if (const char* given = std::getenv("KESTRUN_S3RVER"); given != nullptr && *given != 0)
    return given;
#ifdef KESTRUN_S3RVER
  return KESTRUN_S3RVER;
#else
  return std::string();
#endif
}

// Runs `argv`, its standard output into `out`; the exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  int pipe_fds[2];
  // O_CLOEXEC closes both pipe ends in the child at exec, while the copy that dup2 places on
  // descriptor 1 stays open. Without it the child would also hold the read end.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Once the parent's write end is closed, the child's exit ends the read loop below.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char buffer[65536];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after the output is drained, so a child with much to print cannot block on a
  // full pipe.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Each early return sets why_ and leaves no server running. The order matters: the store folder
// and, for TLS, the key and certificate have to exist before the server starts.
S3Server::S3Server(std::string bucket, bool tls) : bucket_(std::move(bucket)) {
  const std::string program = ServerProgram();
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    why_ = "no S3 server (s3rver) installed; set KESTRUN_S3RVER or run scripts/install-deps";
    return;
  }
  if (!data_.ok()) {
    why_ = "no temporary folder for the S3 server";
    return;
  }
  // The server logs every request; its output goes to a file, read for the
  // line that names the port.
  const std::string log = data_ / "server.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string store = data_ / "store";
  mkdir(store.c_str(), 0700);
  // Port 0 lets several servers run side by side without agreeing on numbers; the port actually
  // used is read from the log.
  std::vector<std::string> argv = {program, "-d", store, "-a", "127.0.0.1", "-p", "0",
                                   "--configure-bucket", bucket_};
  if (tls) {
    const std::string key = data_ / "key.pem";
    std::string ignored;
    // Makes a self-signed certificate. The address is also given as a subjectAltName, where TLS
    // clients look for it, and -nodes leaves the key without a passphrase so the server can load
    // it unattended.
    if (RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", certificate(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"},
                   &ignored) != 0) {
      why_ = "no certificate could be made for the S3 server (openssl)";
      return;
    }
    argv.insert(argv.end(), {"--key", key, "--cert", certificate()});
  }
  std::vector<char*> args;
  // These pointers refer to the strings inside `argv`, so it must be complete by now; adding to it
  // later could move them.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    why_ = "the S3 server could not be started";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The log is read again from the start every 50 ms until the port appears, the server ends or
  // the time runs out.
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = output.find(kListening);
    // The newline after the port must be there too, or a line caught half written could give 123
    // for port 12345.
    if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
      // sizeof counts the closing NUL, hence the - 1; atoi stops at the first character that is
      // not a digit.
      port_ = std::atoi(output.c_str() + at + sizeof kListening - 1);
      break;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid has already collected the child, so its number may be reused; -1 keeps Stop from
      // signalling another process.
      pid_ = -1;
      break;
    }
    usleep(50 * 1000);
  }
  if (port_ == 0) {
    why_ = "the S3 server did not start listening";
    // Needed when the time ran out with the server still alive; if it has already ended, Stop does
    // nothing.
    Stop();
  }
}

// Stop waits for the process to end, so the server is gone before the data_ member is destroyed.
S3Server::~S3Server() { Stop(); }

std::string S3Server::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

void S3Server::Stop() {
  // The check also guards kill itself, which takes 0 as the caller's process group and -1 as every
  // process it may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<std::string> S3Server::StoredObjects() const {
  // s3rver keeps each object as "<key>._S3rver_object" below the bucket.
  static constexpr char kSuffix[] = "._S3rver_object";
  std::vector<std::string> names;
  const std::filesystem::path bucket_folder = data_ / ("store/" + bucket_);
  std::error_code ignored;
  // The error_code overloads do not throw: a missing bucket folder yields the end iterator at once
  // and so an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(bucket_folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::string name = it->path().lexically_relative(bucket_folder).string();
    const size_t suffix = sizeof kSuffix - 1;
    // Other files in the store are passed over. "a/b._S3rver_object" has 18 characters, the suffix
    // 15, so "a/b" remains.
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0)
      names.push_back(name.substr(0, name.size() - suffix));
  }
  // Directory order is unspecified, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

bool S3Client::Available() { return access(kS3cmd, X_OK) == 0; }

// An empty config file keeps the user's own s3cmd settings out. A host-bucket without a bucket
// placeholder makes s3cmd put the bucket in the path, as no host name exists for it here. --no-ssl
// selects plain HTTP.
std::optional<std::string> S3Client::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {kS3cmd,
                                   "--config=/dev/null",
                                   "--access_key=" + std::string(S3Server::kAccessKey),
                                   "--secret_key=" + std::string(S3Server::kSecretKey),
                                   "--host=" + server_.endpoint(),
                                   "--host-bucket=" + server_.endpoint(),
                                   "--no-ssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  // nullopt means failure, while a successful run that prints nothing gives an empty string.
  if (RunProgram(argv, &out) != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> S3Client::List() const {
  std::optional<std::string> out = Run({"ls", "s3://" + server_.bucket() + "/", "--recursive"});
  if (!out) return std::nullopt;
  // Lines: "<date> <time> <size> s3://<bucket>/<key>".
  std::vector<std::string> keys;
  const std::string lead = "s3://" + server_.bucket() + "/";
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(lead);
    if (at != std::string::npos) keys.push_back(line.substr(at + lead.size()));
  }
  return keys;
}

std::optional<std::string> S3Client::Get(const std::string& key) const {
  TempFolder folder("kestrun-s3get");
  // The local name is fixed, so a key with slashes needs no subfolders here.
  const std::string file = folder / "object";
  if (!Run({"get", "s3://" + server_.bucket() + "/" + key, file})) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool S3Client::Put(const std::string& key, const std::string& bytes) const {
  TempFolder folder("kestrun-s3put");
  // s3cmd uploads from a file, so the bytes go through a temporary one; success is its exit status
  // 0.
  const std::string file = folder.WriteFile("object", bytes);
  return Run({"put", file, "s3://" + server_.bucket() + "/" + key}).has_value();
}

}  // namespace kestrun_test
