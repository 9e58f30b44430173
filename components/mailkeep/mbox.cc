/*
 * Guards mbox files with locks, cuts their bytes into messages, gives each message an identity and
 * appends new ones. Everything works on raw bytes: a caller opens a LockedMbox, reads through its
 * descriptor into MboxSplitter::Feed, calls Finish for the last message, and takes each piece
 * through WithoutFromLine before MessageIdentity. AppendMessage needs a descriptor that LockedMbox
 * opened for writing, because it relies on append mode and on the lock to keep the tail it
 * inspected unchanged. Failures of system calls leave as Win32 errors.
 */
#include "components/mailkeep/mbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win_error.h"

// GLib defines TRUE and FALSE as macros; it comes after the platform headers,
// which declare them as constants.
#include <gmime/gmime.h>

namespace mailkeep {
namespace {

// How long a lock held by another program is waited for, and how old a
// dot-lock must be before it counts as left behind by a program that died.
constexpr auto kLockWait = std::chrono::seconds(30);
constexpr auto kLockRetry = std::chrono::milliseconds(100);
constexpr time_t kStaleDotLockSeconds = 300;

// Seven bytes: two line ends, which stay with the message before, and the five of "From ", which
// open the next one.
constexpr std::string_view kSeparator = "\n\nFrom ";

// Loops because write may take fewer bytes than asked or be interrupted by a signal. On false,
// errno still holds the reason.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the dot-lock of `path`: 0, ERROR_ACCESS_DENIED when the folder does
// not let us, ERROR_LOCK_VIOLATION when another holds it too long.
uint32_t MakeDotLock(const std::string& path, std::string* dot_lock) {
  const std::string lock = path + ".lock";
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  // Host and process id keep this name apart from those of other machines and processes that share
  // the folder.
  const std::string unique = lock + "." + host + "." + std::to_string(getpid());
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    int fd = open(unique.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    close(fd);
    bool held = false;
    struct stat st;
    // Over NFS a link can be made and its reply lost, so that a repeat reports EEXIST. The link
    // count decides instead: 2 means our file also bears the lock's name, 1 that the lock is
    // another program's.
    if (link(unique.c_str(), lock.c_str()) == 0 || errno == EEXIST) {
      held = stat(unique.c_str(), &st) == 0 && st.st_nlink == 2;
    } else {
      // A file system without hard links (FAT): an exclusive create serves.
      int made = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      // EEXIST only means that somebody holds the lock, so the loop goes on waiting; another
      // error, such as a full disk, ends it.
      if (made < 0 && errno != EEXIST) {
        const uint32_t error = Win32ErrorFromErrno(errno);
        unlink(unique.c_str());
        return error;
      }
      held = made >= 0;
      if (made >= 0) close(made);
    }
    unlink(unique.c_str());
    if (held) {
      *dot_lock = lock;
      return ERROR_SUCCESS;
    }
    if (lstat(lock.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > kStaleDotLockSeconds) {
      unlink(lock.c_str());
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) return ERROR_LOCK_VIOLATION;
    std::this_thread::sleep_for(kLockRetry);
  }
}

// Asks without blocking and sleeps between tries, since a blocking request could not keep to the
// deadline. This wait starts anew after the one for the dot-lock, so LockedMbox::Open can take
// about twice kLockWait.
uint32_t LockFile(int fd, bool write) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    // Zeroed start and length cover the whole file however far it grows, and F_OFD_SETLK demands a
    // zero l_pid.
    struct flock lock {};
    lock.l_type = write ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    // The lock belongs to the open file description, not to the process, so closing another
    // descriptor of the same file does not drop it.
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return ERROR_SUCCESS;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return Win32ErrorFromErrno(errno);
    if (std::chrono::steady_clock::now() > deadline) return ERROR_LOCK_VIOLATION;
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace

LockedMbox::~LockedMbox() { Release(); }

// The file lock goes first, so a program that gets the dot-lock next does not run into it. Both
// members are reset, which lets Open, its failure paths and the destructor call this in any state.
void LockedMbox::Release() {
  if (fd_ >= 0) close(fd_);  // closing the description drops its lock
  fd_ = -1;
  if (!dot_lock_.empty()) unlink(dot_lock_.c_str());
  dot_lock_.clear();
}

uint32_t LockedMbox::Open(const std::string& path, bool write) {
  Release();
  uint32_t error = MakeDotLock(path, &dot_lock_);
  // A reader goes on without the dot-lock unless the wait ran out, which means another program is
  // at work on the file. A writer needs both locks.
  if (error != ERROR_SUCCESS && (write || error == ERROR_LOCK_VIOLATION)) return error;
  const int flags = write ? (O_RDWR | O_APPEND | O_CREAT) : O_RDONLY;
  fd_ = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error = Win32ErrorFromErrno(errno);
    Release();
    return error;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Release();
    return ERROR_INVALID_DATA;
  }
  error = LockFile(fd_, write);
  if (error != ERROR_SUCCESS) Release();
  return error;
}

// A message is handed on when the start of the next one is seen, so the last one waits in pending_
// for Finish. The view given to the sink points into pending_ and must not be kept after the call.
bool MboxSplitter::Feed(const char* data, size_t size) {
  pending_.append(data, size);
  size_t start = 0;
  for (;;) {
    size_t at = pending_.find(kSeparator, scanned_ > start ? scanned_ : start);
    if (at == std::string::npos) break;
    const size_t next = at + 2;  // the blank line stays with this message
    if (!sink_(std::string_view(pending_).substr(start, next - start))) return false;
    start = next;
    scanned_ = next;
  }
  pending_.erase(0, start);
  // A separator may be split between two feeds, so the last six bytes are searched again: with 20
  // bytes pending, the next search starts at 14. Earlier bytes are not rescanned, which keeps a
  // long message fed in small pieces cheap.
  scanned_ = pending_.size() >= kSeparator.size() ? pending_.size() - kSeparator.size() + 1 : 0;
  return true;
}

bool MboxSplitter::Finish() {
  if (pending_.empty()) return true;
  bool go_on = sink_(pending_);
  pending_.clear();
  scanned_ = 0;
  return go_on;
}

// The result points into the caller's bytes. A "From " line without a line end leaves an empty
// view.
std::string_view WithoutFromLine(std::string_view message) {
  if (message.substr(0, 5) != "From ") return message;
  size_t end = message.find('\n');
  return end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
}

std::string MessageIdentity(std::string_view content) {
  // Only the header is parsed: the Message-ID is all that is wanted.
  size_t header_end = content.find("\n\n");
  if (header_end == std::string_view::npos) header_end = content.find("\r\n\r\n");
  const size_t header_size = header_end == std::string_view::npos ? content.size() : header_end + 1;
  std::string identity;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(content.data(), header_size);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  if (parsed != nullptr) {
    const char* id = g_mime_message_get_message_id(parsed);
    if (id != nullptr && *id != 0) identity = std::string("id:") + id;
    g_object_unref(parsed);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  if (!identity.empty()) return identity;
  // The number of blank lines after a message differs between copies, so it must not change the
  // digest: "Hi\n" and "Hi\n\n" both hash as "Hi".
  std::string_view body = content;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                              reinterpret_cast<const guchar*>(body.data()), body.size());
  identity = std::string("sha256:") + digest;
  g_free(digest);
  return identity;
}

// For example, "From x\nHi\n>From me\n\n" first loses its "From " line, then one of the two
// closing line ends, then the quote, and comes out as "Hi\nFrom me\n".
std::string UnquotedContent(std::string_view message) {
  std::string_view content = WithoutFromLine(message);
  if (content.size() >= 2 && content.substr(content.size() - 2) == "\n\n") content.remove_suffix(1);
  std::string out;
  out.reserve(content.size());
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    end = end == std::string_view::npos ? content.size() : end + 1;
    std::string_view line = content.substr(start, end - start);
    size_t quotes = 0;
    while (quotes < line.size() && line[quotes] == '>') ++quotes;
    if (quotes > 0 && line.substr(quotes, 5) == "From ") line.remove_prefix(1);
    out.append(line);
    start = end;
  }
  return out;
}

uint32_t AppendMessage(int fd, std::string_view message) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Win32ErrorFromErrno(errno);
  // Collects what must stand before the message. A file ending in "a" needs two line ends, one
  // ending in "a\n" needs one, and one ending in "a\n\n" or an empty file needs none.
  std::string lead;
  if (st.st_size > 0) {
    char tail[2] = {};
    const off_t from = st.st_size >= 2 ? st.st_size - 2 : 0;
    const ssize_t got = pread(fd, tail, static_cast<size_t>(st.st_size - from), from);
    if (got < 0) return Win32ErrorFromErrno(errno);
    if (tail[got - 1] != '\n') {
      lead = "\n\n";
    } else if (got < 2 || tail[0] != '\n') {
      lead = "\n";
    }
  }
  // A message that came without a "From " line gets one, so the file stays
  // an mbox file.
  if (message.substr(0, 5) != "From ") {
    time_t now = time(nullptr);
    char stamp[32] = {};
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof(stamp), "%a %b %e %H:%M:%S %Y", &utc);
    lead += std::string("From MAILER-DAEMON ") + stamp + "\n";
  }
  std::string end;
  if (message.empty() || message.back() != '\n') {
    end = "\n\n";
  } else if (message.size() < 2 || message[message.size() - 2] != '\n') {
    end = "\n";
  }
  // The chain stops at the first failed write, so errno still belongs to it below.
  if (!WriteAll(fd, lead.data(), lead.size()) || !WriteAll(fd, message.data(), message.size()) ||
      !WriteAll(fd, end.data(), end.size())) {
    return Win32ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

}  // namespace mailkeep
