/*
 * Builds a logged-on SFTP session in fixed steps: a TCP connection with a time limit, the SSH
 * handshake on that socket, the host key check, the log-on and the SFTP channel. Open runs the
 * steps and returns the code of the first that fails. What was made until then stays in the
 * members, and the destructor releases it, so a failed object only needs to be destroyed.
 */
#include "components/farlink/agent_logon.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "components/farlink/agent_paths.h"
#include "platform/win_error.h"

namespace {

// How long a TCP connection and each wait of the SSH protocol may take.
constexpr int kConnectTimeoutMs = 15000;
// In seconds, as SSH_OPTIONS_TIMEOUT takes it, unlike the milliseconds poll takes above.
constexpr long kProtocolTimeoutSeconds = 60;
// Rounds of keyboard-interactive prompts answered before giving up.
constexpr int kMaxPromptRounds = 4;

// A connected TCP socket to address:port, or -1 with the code in `error`.
int ConnectSocket(const std::string& address, uint16_t port, DWORD* error) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (address.empty() || getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) {
    *error = ERROR_BAD_NETPATH;
    return -1;
  }
  *error = ERROR_BAD_NETPATH;
  int connected = -1;
  // Addresses are tried in the resolver's order until one connects. The time limit holds for each,
  // so a host with two silent addresses can take 30 seconds.
  for (struct addrinfo* candidate = found; candidate != nullptr && connected < 0;
       candidate = candidate->ai_next) {
    // Non-blocking, so that connect returns at once and poll can limit the wait.
    int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    candidate->ai_protocol);
    if (fd < 0) continue;
    int result = connect(fd, candidate->ai_addr, candidate->ai_addrlen);
    int connect_errno = result == 0 ? 0 : errno;
    if (connect_errno == EINPROGRESS) {
      struct pollfd waiting{fd, POLLOUT, 0};
      int ready = poll(&waiting, 1, kConnectTimeoutMs);
      // Stands when poll runs out of time or fails. A ready socket only means the attempt has
      // ended; SO_ERROR tells whether it succeeded.
      connect_errno = ETIMEDOUT;
      if (ready == 1) {
        socklen_t size = sizeof(connect_errno);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &connect_errno, &size) != 0) connect_errno = errno;
      }
    }
    if (connect_errno == 0) {
      // Only the timed connect needed non-blocking mode; the caller gets a blocking socket.
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      // Every write request waits for its answer: small packets must not
      // wait for more data to join them.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      connected = fd;
    } else {
      // A refusal outlasts later timeouts: if the first address refuses and the second is silent,
      // the caller gets ERROR_CONNECTION_REFUSED. The code also stays set when a later address
      // connects, so callers must go by the returned descriptor.
      if (connect_errno == ECONNREFUSED) *error = ERROR_CONNECTION_REFUSED;
      close(fd);
    }
  }
  freeaddrinfo(found);
  return connected;
}

// Makes the folder of the known-hosts file (mode 0700) when it is missing.
void MakeKnownHostsFolder(const std::string& known_hosts) {
  // Makes one level only and ignores a failing mkdir; the caller learns from recording the key
  // whether the file could be written.
  std::string folder = AgentParentFolder(known_hosts);
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) mkdir(folder.c_str(), 0700);
}

}  // namespace

// Frees in reverse order of creation, because the SFTP channel runs over the SSH session and the
// session over the socket.
SftpConnection::~SftpConnection() {
  if (sftp_ != nullptr) sftp_free(sftp_);
  if (ssh_ != nullptr) {
    if (ssh_is_connected(ssh_)) ssh_disconnect(ssh_);
    ssh_free(ssh_);
  }
  // A socket handed to libssh stays the caller's to close.
  if (socket_ >= 0) close(socket_);
}

// Call it once per object: a second call would overwrite the handles without freeing them.
DWORD SftpConnection::Open(const std::string& address, uint16_t port, const std::string& user,
                           const std::string& password, const AgentSettings& settings) {
  DWORD error = 0;
  int fd = ConnectSocket(address, port, &error);
  if (fd < 0) return error;

  // Stored before any step that can fail, so that the destructor closes it on every return below.
  socket_ = fd;
  ssh_ = ssh_new();
  if (ssh_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const unsigned int port_option = port;
  const long timeout = kProtocolTimeoutSeconds;
  const int no = 0;
  socket_t socket = fd;
  // libssh uses the connected socket, but still needs host and port to find the known-hosts entry.
  // With PROCESS_CONFIG off, ssh configuration files cannot change these options.
  if (ssh_options_set(ssh_, SSH_OPTIONS_FD, &socket) != 0 ||
      ssh_options_set(ssh_, SSH_OPTIONS_HOST, address.c_str()) != 0 ||
      ssh_options_set(ssh_, SSH_OPTIONS_PORT, &port_option) != 0 ||
      ssh_options_set(ssh_, SSH_OPTIONS_USER, user.c_str()) != 0 ||
      ssh_options_set(ssh_, SSH_OPTIONS_KNOWNHOSTS, settings.known_hosts.c_str()) != 0 ||
      ssh_options_set(ssh_, SSH_OPTIONS_PROCESS_CONFIG, &no) != 0 ||
      ssh_options_set(ssh_, SSH_OPTIONS_TIMEOUT, &timeout) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (ssh_connect(ssh_) != SSH_OK) return ERROR_BAD_NET_RESP;

  // Must come before Authenticate, or the password would go to a server whose key has not been
  // checked.
  error = CheckHostKey(settings);
  if (error != 0) return error;
  error = Authenticate(password);
  if (error != 0) return error;

  sftp_ = sftp_new(ssh_);
  if (sftp_ == nullptr) return ssh_is_connected(ssh_) ? ERROR_NOT_SUPPORTED : ERROR_NETNAME_DELETED;
  if (sftp_init(sftp_) != SSH_OK) {
    return ssh_is_connected(ssh_) ? ERROR_NOT_SUPPORTED : ERROR_NETNAME_DELETED;
  }
  return 0;
}

DWORD SftpConnection::CheckHostKey(const AgentSettings& settings) {
  switch (ssh_session_is_known_server(ssh_)) {
    case SSH_KNOWN_HOSTS_OK:
      return 0;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      // Another key than the one recorded: never accepted.
      return ERROR_MUTUAL_AUTH_FAILED;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      // The host has no entry, or the file does not exist yet. A new key counts as accepted only
      // once it is recorded.
      if (!settings.accept_new_host_keys) return ERROR_TRUST_FAILURE;
      MakeKnownHostsFolder(settings.known_hosts);
      return ssh_session_update_known_hosts(ssh_) == SSH_OK ? 0 : ERROR_TRUST_FAILURE;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return ERROR_TRUST_FAILURE;
  }
}

DWORD SftpConnection::Authenticate(const std::string& password) {
  // The null user name makes libssh use the one set in Open.
  int result = ssh_userauth_password(ssh_, nullptr, password.c_str());
  if (result == SSH_AUTH_SUCCESS) return 0;
  if (result == SSH_AUTH_ERROR) {
    return ssh_is_connected(ssh_) ? ERROR_LOGON_FAILURE : ERROR_NETNAME_DELETED;
  }
  // Password authentication refused or not offered: servers that check
  // passwords through PAM ask for them keyboard-interactively.
  result = ssh_userauth_kbdint(ssh_, nullptr, nullptr);
  // SSH_AUTH_INFO means the server has sent prompts; the next ssh_userauth_kbdint call sends the
  // answers. If it still asks after the last round, the log-on counts as refused.
  for (int round = 0; result == SSH_AUTH_INFO && round < kMaxPromptRounds; ++round) {
    const int prompts = ssh_userauth_kbdint_getnprompts(ssh_);
    for (int i = 0; i < prompts; ++i) {
      if (ssh_userauth_kbdint_setanswer(ssh_, static_cast<unsigned int>(i), password.c_str()) < 0) {
        return ERROR_LOGON_FAILURE;
      }
    }
    result = ssh_userauth_kbdint(ssh_, nullptr, nullptr);
  }
  if (result == SSH_AUTH_SUCCESS) return 0;
  return ssh_is_connected(ssh_) ? ERROR_LOGON_FAILURE : ERROR_NETNAME_DELETED;
}
