// A real OpenSSH server for the tests of the agent client: sshd started on a
// free loopback port with its own host key and configuration, SFTP served
// in process (internal-sftp), and one throwaway account with a password.
//
// The account exists only for the server: sshd runs in a private mount and
// process namespace (unshare) where /etc/passwd, /etc/shadow and /etc/group
// are bind-mounted copies holding the account and /run is a private tmpfs
// (the namespace is a copy of the mounts at Start: a test that gives the
// server a tmpfs mounts it before starting the server),
// so nothing of the machine's own accounts or folders changes. Killing the
// server (Stop) ends the namespace's first process, and the kernel ends
// every connection with it.
//
// Needs root, /usr/sbin/sshd, ssh-keygen and unshare; Unavailable() says
// why a test must be skipped. The account's files are written with its own
// uid: hand it the folders it must write (GiveToAccount).
#ifndef KESTRUN_TESTS_SUPPORT_SSH_SERVER_H_
#define KESTRUN_TESTS_SUPPORT_SSH_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_folder.h"

namespace kestrun_test {

class SshServer {
 public:
  static constexpr const char* kUser = "kestrun-agent";

  // Prepares keys, configuration and account files; starts nothing.
  SshServer();
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Why the server cannot run here; empty when it can.
  const std::string& Unavailable() const { return unavailable_; }

  // Starts sshd on a free port (the same port again after Stop) and waits
  // until it accepts connections. False, with Unavailable() set, when it
  // does not come up.
  bool Start();
  // Kills the server and every connection.
  void Stop();
  // Makes a new host key; a server started afterwards presents it.
  bool ReplaceHostKey();

  uint16_t port() const { return port_; }
  const std::string& password() const { return password_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // The known-hosts line of the current host key for 127.0.0.1 and the port.
  std::string KnownHostsLine() const;
  // Settings-file lines that point the agent client at this server: the
  // [AGENT] section with the port and `known_hosts`.
  std::string AgentSettings(const std::string& known_hosts, bool accept_new) const;

  // Hands `linux_path` (and everything in it) to the account.
  void GiveToAccount(const std::string& linux_path) const;

 private:
  bool WriteAccountFiles();
  bool WriteConfig();

  TempFolder folder_{"kestrun-sshd"};
  std::string unavailable_;
  std::string password_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_SSH_SERVER_H_
