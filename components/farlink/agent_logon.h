// Making an SSH session with SFTP to an agent: the TCP connection, the host
// key check against the known-hosts file, the password log-on and the SFTP
// channel. Each failure is a Win32 code that says why:
//   ERROR_BAD_NETPATH (53)          the name cannot be resolved, the host is
//                                   unreachable or does not answer in time
//   ERROR_CONNECTION_REFUSED (1225) nothing listens on the port
//   ERROR_BAD_NET_RESP (58)         the peer does not speak SSH
//   ERROR_TRUST_FAILURE (1790)      the host key is not known (and new keys
//                                   are not accepted), or the known-hosts
//                                   file cannot be read or written
//   ERROR_MUTUAL_AUTH_FAILED (1397) the host key differs from the known one
//   ERROR_LOGON_FAILURE (1326)      user name or password refused
//   ERROR_NOT_SUPPORTED (50)        the server offers no SFTP
//   ERROR_NETNAME_DELETED (64)      the connection dropped during the log-on
#ifndef KESTRUN_COMPONENTS_FARLINK_AGENT_LOGON_H_
#define KESTRUN_COMPONENTS_FARLINK_AGENT_LOGON_H_

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstdint>
#include <string>

#include "components/farlink/agent_settings.h"
#include "platform/win_types.h"

// An open SSH session and its SFTP channel; freed (disconnecting) with the
// object.
class SftpConnection {
 public:
  SftpConnection() = default;
  ~SftpConnection();
  SftpConnection(const SftpConnection&) = delete;
  SftpConnection& operator=(const SftpConnection&) = delete;

  ssh_session ssh() const { return ssh_; }
  sftp_session sftp() const { return sftp_; }

  // Connects to `address`:`port` and logs on as `user` with `password`
  // (password authentication, then keyboard-interactive with the password
  // as the answer to every prompt). 0, or the code above.
  DWORD Open(const std::string& address, uint16_t port, const std::string& user,
             const std::string& password, const AgentSettings& settings);

 private:
  DWORD CheckHostKey(const AgentSettings& settings);
  DWORD Authenticate(const std::string& password);

  ssh_session ssh_ = nullptr;
  sftp_session sftp_ = nullptr;
  int socket_ = -1;
};

#endif  // KESTRUN_COMPONENTS_FARLINK_AGENT_LOGON_H_
