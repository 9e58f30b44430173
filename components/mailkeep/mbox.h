// mbox files: the locks mail programs take on them, the split into
// messages, the identity of a message, and appending messages.
//
// A message of an mbox file runs from its "From " line up to the next "From "
// line that follows a blank line (or the end of the file); it keeps the
// blank line that separates it from the next. Lines of a message body that
// began with "From " are quoted (">From ") by whoever wrote the file; those
// bytes are copied as they are.
#ifndef KESTRUN_COMPONENTS_MAILKEEP_MBOX_H_
#define KESTRUN_COMPONENTS_MAILKEEP_MBOX_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mailkeep {

// An mbox file held under the conventions of mail programs: a dot-lock file
// "<path>.lock" (made with a hard link, so it also holds on NFS; one older
// than five minutes is stale and removed) and an fcntl lock on the file
// (shared for reading, exclusive for writing). A reader that may not make
// the dot-lock (the folder is not its own) goes on with the fcntl lock only.
class LockedMbox {
 public:
  LockedMbox() = default;
  ~LockedMbox();
  LockedMbox(const LockedMbox&) = delete;
  LockedMbox& operator=(const LockedMbox&) = delete;

  // Opens and locks `path`; `write` opens it for appending and makes it
  // (mode 0600) when missing. 0 or the Win32 error; ERROR_LOCK_VIOLATION
  // when another program holds it for longer than the wait allows.
  uint32_t Open(const std::string& path, bool write);
  int fd() const { return fd_; }

 private:
  void Release();
  int fd_ = -1;
  std::string dot_lock_;  // empty when none is held
};

// Cuts the bytes of an mbox file, fed in any pieces, into messages.
class MboxSplitter {
 public:
  using Sink = std::function<bool(std::string_view message)>;
  explicit MboxSplitter(Sink sink) : sink_(std::move(sink)) {}
  // False as soon as the sink answers false.
  bool Feed(const char* data, size_t size);
  bool Finish();

 private:
  Sink sink_;
  std::string pending_;
  size_t scanned_ = 0;
};

// The message without its "From " line.
std::string_view WithoutFromLine(std::string_view message);

// What tells a message from every other: "id:" and its Message-ID (read with
// GMime from the header), else "sha256:" and the digest of its content with
// trailing line ends left out. `content` is a message without a "From " line.
std::string MessageIdentity(std::string_view content);

// The content of an mbox message as a message file holds it: no "From "
// line, no separating blank line, and one '>' taken from lines that begin
// with ">From ", ">>From ", ... (how mbox writers quote them).
std::string UnquotedContent(std::string_view message);

// Appends `message` (with its "From " line) to the mbox open at `fd`, first
// ending the file with a blank line if its last message lacks one, and ends
// the message with one. 0 or the Win32 error.
uint32_t AppendMessage(int fd, std::string_view message);

}  // namespace mailkeep

#endif  // KESTRUN_COMPONENTS_MAILKEEP_MBOX_H_
