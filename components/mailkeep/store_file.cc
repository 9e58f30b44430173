/*
 * Packs chosen mail folders into one tar file, and merges such a file into a store on disk, adding
 * the messages the target lacks. The entries have a fixed order: a manifest with the layout and
 * folders, then single messages or whole mbox files below "store/", then an empty end entry.
 * StoreFileWriter lays them down for WriteStoreFile. StoreFileReader parses the manifest in Open;
 * after that each Next finds an entry and its folder, and ReadData, Stream or Skip must consume
 * the entry before the following Next. Errors travel as Win32 codes, and the first one stops the
 * work.
 */
#include "components/mailkeep/store_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "components/mailkeep/maildir.h"
#include "components/mailkeep/mbox.h"
#include "platform/win_error.h"

namespace mailkeep {
namespace {

constexpr const char* kManifestEntry = "manifest";
// ParseManifest compares the whole first line with this text, so a change here makes files written
// before unreadable.
constexpr const char* kManifestTitle = "kestrun-mail-store 1";
constexpr const char* kStorePrefix = "store/";
constexpr const char* kSingleMboxEntry = "store/mbox";
// The last entry: a file cut short at an entry's end lacks it.
constexpr const char* kEndEntry = "end";
// A manifest larger than this is not one this library wrote.
constexpr int64_t kManifestLimit = 16 << 20;
// Nor is a single message file larger than this.
constexpr int64_t kMessageLimit = int64_t{1} << 32;
constexpr size_t kCopyChunk = 65536;

// The error of a failed libarchive call.
uint32_t ArchiveError(struct archive* a, uint32_t otherwise) {
  // libarchive reports system failures as positive errno values but its own kinds of failure as
  // zero or negative ones, which have no errno meaning; those become `otherwise`.
  int code = archive_errno(a);
  return code > 0 ? Win32ErrorFromErrno(code) : otherwise;
}

// A field of a manifest line. An empty text is written "-" (and a text that
// is "-" as "%2D"), so that every line has all its fields.
std::string Escaped(const std::string& text) {
  if (text.empty()) return "-";
  if (text == "-") return "%2D";
  std::string out;
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, would be negative as signed
  // chars and fall under the test for blanks. As it is they pass unchanged, while "My Mail"
  // becomes "My%20Mail" and "100%" becomes "100%25".
  for (unsigned char c : text) {
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Reverses Escaped: a bare "-" is the empty text, and "%2D" gives back a real "-". False when a
// '%' has fewer than two characters after it or no hex digit follows.
bool Unescaped(const std::string& text, std::string* out) {
  out->clear();
  if (text == "-") return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    unsigned value = 0;
    if (std::sscanf(text.substr(i + 1, 2).c_str(), "%2X", &value) != 1) return false;
    out->push_back(static_cast<char>(value));
    i += 2;
  }
  return true;
}

// Writes the title, a "layout" line and one line per folder with category, place and name. The
// root folder's empty place appears as "-", for example "folder 0 - Inbox".
std::string ManifestText(Layout layout, const std::vector<const MailFolder*>& folders) {
  std::string text = std::string(kManifestTitle) + "\nlayout " + LayoutName(layout) + "\n";
  for (const MailFolder* folder : folders) {
    text += "folder " + std::to_string(folder->category) + " " + Escaped(folder->place) + " " +
            Escaped(folder->name) + "\n";
  }
  return text;
}

// Accepts nothing but the form ManifestText writes: title, layout, then folder lines to the end.
// On false `folders` may already hold the lines read so far, so callers must drop it.
bool ParseManifest(const std::string& text, Layout* layout, std::vector<MailFolder>* folders) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kManifestTitle) return false;
  if (!std::getline(lines, line) || line.rfind("layout ", 0) != 0) return false;
  if (!LayoutFromName(line.substr(7), layout)) return false;
  std::set<std::string> places;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string word, category, place, name, rest;
    // Blanks inside a text are escaped, so splitting at blanks gives exactly four words. A missing
    // word or a fifth one makes the manifest invalid.
    if (!(fields >> word >> category >> place >> name) || word != "folder" || (fields >> rest)) return false;
    MailFolder folder;
    char* end = nullptr;
    folder.category = static_cast<int32_t>(std::strtol(category.c_str(), &end, 10));
    // strtol stops at the first character that is not part of the number, so "3x" is refused here.
    if (*end != 0) return false;
    if (!Unescaped(place, &folder.place) || !Unescaped(name, &folder.name)) return false;
    // FolderPath later joins the place to the target's root, so it has to pass IsSafePlace before
    // any path is built from it. A repeated place is refused because FindFolder stops at the first
    // match and would never reach the second.
    if (!IsSafePlace(*layout, folder.place) || !places.insert(folder.place).second) return false;
    folders->push_back(folder);
  }
  return true;
}

// Writes the tar entries in the order of the calls. Open must succeed before Add or AddFile, and
// Close comes once, after the last entry; a file without a successful Close is not complete.
class StoreFileWriter {
 public:
  ~StoreFileWriter() {
    if (archive_ != nullptr) archive_write_free(archive_);
  }
  uint32_t Open(const std::string& path) {
    archive_ = archive_write_new();
    if (archive_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    archive_write_set_format_pax_restricted(archive_);
    // An existing file or link of this name is removed, not written through. The exclusive create
    // then makes sure that the file written to is a new one with mode 0600.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    fd_ = fd;
    if (archive_write_open_fd(archive_, fd) != ARCHIVE_OK) return ArchiveError(archive_, ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
  }
  uint32_t Add(const std::string& name, const std::string& bytes, time_t modified) {
    uint32_t error = Header(name, static_cast<int64_t>(bytes.size()), modified);
    // The header has already promised the size, so fewer bytes taken than given counts as a
    // failure. An empty text, such as that of the end entry, is a header alone.
    if (error == ERROR_SUCCESS && !bytes.empty() &&
        archive_write_data(archive_, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
      error = ArchiveError(archive_, ERROR_WRITE_FAULT);
    }
    return error;
  }
  // Copies the `size` bytes of the file open at `fd`.
  uint32_t AddFile(const std::string& name, int fd, int64_t size, time_t modified) {
    uint32_t error = Header(name, size, modified);
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    for (int64_t done = 0; error == ERROR_SUCCESS && done < size;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyChunk, size - done));
      ssize_t got = pread(fd, buffer.get(), want, done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got < 0 ? Win32ErrorFromErrno(errno) : ERROR_HANDLE_EOF;
      if (archive_write_data(archive_, buffer.get(), static_cast<size_t>(got)) != got) {
        error = ArchiveError(archive_, ERROR_WRITE_FAULT);
      }
      done += got;
    }
    return error;
  }
  // Closing the archive writes the last blocks of the tar file, so it must come before fsync. The
  // descriptor is closed even after a failure, and the first error is the one returned.
  uint32_t Close() {
    uint32_t error = ERROR_SUCCESS;
    if (archive_write_close(archive_) != ARCHIVE_OK) error = ArchiveError(archive_, ERROR_WRITE_FAULT);
    if (error == ERROR_SUCCESS && fsync(fd_) != 0) error = Win32ErrorFromErrno(errno);
    if (close(fd_) != 0 && error == ERROR_SUCCESS) error = Win32ErrorFromErrno(errno);
    fd_ = -1;
    return error;
  }

 private:
  // Starts an entry; the data written next belongs to it until the following header. Files carry
  // mode 0600 whatever the source had, and times are kept to the second.
  uint32_t Header(const std::string& name, int64_t size, time_t modified) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0600);
    archive_entry_set_size(entry, size);
    archive_entry_set_mtime(entry, modified, 0);
    int result = archive_write_header(archive_, entry);
    archive_entry_free(entry);
    return result == ARCHIVE_OK ? ERROR_SUCCESS : ArchiveError(archive_, ERROR_WRITE_FAULT);
  }
  struct archive* archive_ = nullptr;
  int fd_ = -1;
};

// Reads a store file entry by entry, the manifest first.
class StoreFileReader {
 public:
  // The archive reads through fd_, so it is freed before the descriptor is closed.
  ~StoreFileReader() {
    if (archive_ != nullptr) archive_read_free(archive_);
    if (fd_ >= 0) close(fd_);
  }
  uint32_t Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Win32ErrorFromErrno(errno);
    struct stat st;
    if (fstat(fd_, &st) != 0) return Win32ErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_INVALID_DATA;
    archive_ = archive_read_new();
    if (archive_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // No compression filter is enabled, so the file must be plain tar.
    archive_read_support_format_tar(archive_);
    // The file opened; whatever fails now is in its content.
    if (archive_read_open_fd(archive_, fd_, 10240) != ARCHIVE_OK) return ERROR_INVALID_DATA;
    struct archive_entry* entry = nullptr;
    // The manifest has to be the first entry, since layout and folders must be known before Place
    // can make sense of a message entry.
    if (archive_read_next_header(archive_, &entry) != ARCHIVE_OK) return ERROR_INVALID_DATA;
    if (std::string(archive_entry_pathname(entry)) != kManifestEntry ||
        archive_entry_filetype(entry) != AE_IFREG || archive_entry_size(entry) > kManifestLimit) {
      return ERROR_INVALID_DATA;
    }
    std::string text;
    // Stream compares the bytes it gets with this member, so it is set before ReadData here and in
    // Next.
    size = archive_entry_size(entry);
    uint32_t error = ReadData(kManifestLimit, &text);
    if (error != ERROR_SUCCESS) return error;
    return ParseManifest(text, &layout, &folders) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
  }

  // The next message entry: 0 with `*done` false, 0 with `*done` true at the
  // end of the file, or ERROR_INVALID_DATA.
  uint32_t Next(bool* done) {
    struct archive_entry* entry = nullptr;
    *done = false;
    if (archive_read_next_header(archive_, &entry) != ARCHIVE_OK) return ERROR_INVALID_DATA;
    if (archive_entry_filetype(entry) != AE_IFREG) return ERROR_INVALID_DATA;
    if (std::string(archive_entry_pathname(entry)) == kEndEntry) {
      *done = true;
      // Nothing may follow the end entry; one more entry makes the file invalid.
      return archive_read_next_header(archive_, &entry) == ARCHIVE_EOF ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }
    size = archive_entry_size(entry);
    if (size < 0) return ERROR_INVALID_DATA;
    modified = archive_entry_mtime(entry);
    return Place(archive_entry_pathname(entry)) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
  }

  // The entry's bytes, at most `limit` of them.
  uint32_t ReadData(int64_t limit, std::string* bytes) {
    bytes->clear();
    return Stream([&](const char* data, size_t count) {
      // Checked before the piece is appended, so `bytes` does not grow past the limit. An entry of
      // exactly `limit` bytes passes.
      if (static_cast<int64_t>(bytes->size() + count) > limit) return ERROR_INVALID_DATA;
      bytes->append(data, count);
      return ERROR_SUCCESS;
    });
  }
  // Hands the entry's bytes to `sink` in pieces; an entry shorter than its
  // header says (a file cut short) is damage.
  template <typename Sink>
  uint32_t Stream(Sink sink) {
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    int64_t total = 0;
    for (;;) {
      la_ssize_t got = archive_read_data(archive_, buffer.get(), kCopyChunk);
      if (got < 0) return ERROR_INVALID_DATA;
      // An empty entry ends here at once with total and size both 0, and the sink is not called.
      if (got == 0) return total == size ? ERROR_SUCCESS : ERROR_INVALID_DATA;
      total += got;
      uint32_t error = sink(buffer.get(), static_cast<size_t>(got));
      if (error != ERROR_SUCCESS) return error;
    }
  }
  // Reads over the entry (reading, not seeking, so that a cut is seen).
  uint32_t Skip() {
    return Stream([](const char*, size_t) { return ERROR_SUCCESS; });
  }

  Layout layout = Layout::kMaildir;
  std::vector<MailFolder> folders;
  // The entry read last.
  size_t folder = 0;
  std::string subfolder, name;  // Maildir entries only
  int64_t size = 0;
  time_t modified = 0;

 private:
  bool FindFolder(const std::string& place) {
    for (size_t i = 0; i < folders.size(); ++i) {
      if (folders[i].place == place) {
        folder = i;
        return true;
      }
    }
    return false;
  }
  // Turns an entry's path into folder, and for Maildir also subfolder and name.
  // "store/Work/cur/1.a" gives name "1.a", subfolder "cur" and place "Work"; "store/cur/1.a" gives
  // the empty place, the root folder. False when the path does not fit the layout or its place is
  // not in the manifest.
  bool Place(const std::string& path) {
    if (layout == Layout::kMboxFile) return path == kSingleMboxEntry && FindFolder("");
    if (path.rfind(kStorePrefix, 0) != 0) return false;
    const std::string rest = path.substr(std::string(kStorePrefix).size());
    if (layout == Layout::kMboxTree) return FindFolder(rest);
    const size_t last = rest.rfind('/');
    if (last == std::string::npos) return false;
    name = rest.substr(last + 1);
    const std::string head = rest.substr(0, last);
    const size_t split = head.rfind('/');
    subfolder = split == std::string::npos ? head : head.substr(split + 1);
    const std::string place = split == std::string::npos ? "" : head.substr(0, split);
    // The name and subfolder go on to DeliverMessage as parts of the target, so they are checked
    // here: messages under "tmp", for one, are refused.
    return (subfolder == "cur" || subfolder == "new") && IsMessageFileName(name) && FindFolder(place);
  }
  struct archive* archive_ = nullptr;
  int fd_ = -1;
};

// In the single mbox layout the root is the mbox file itself, so there is nothing to join.
std::string FolderPath(const std::string& root, Layout layout, const std::string& place) {
  if (layout == Layout::kMboxFile || place.empty()) return root;
  return root + "/" + place;
}

// Maildir messages become one entry each, without a lock. An mbox goes in whole as one entry, and
// the shared lock is held from before its size is taken until the copy is done, so that
// cooperating mail programs do not change it in between.
uint32_t WriteFolder(StoreFileWriter& writer, const MailStore& store, const MailFolder& folder) {
  const std::string path = FolderPath(store.root, store.layout, folder.place);
  if (store.layout == Layout::kMaildir) {
    const std::string prefix = kStorePrefix + (folder.place.empty() ? "" : folder.place + "/");
    for (MaildirMessage message : ListMessages(path)) {
      std::string bytes;
      time_t modified = 0;
      uint32_t error = ERROR_SUCCESS;
      // False without an error means the message is gone, which is normal while other programs use
      // the Maildir; with an error the whole write fails.
      if (!ReadMessage(path, &message, &bytes, &modified, &error)) {
        if (error != ERROR_SUCCESS) return error;
        continue;  // deleted since it was listed
      }
      error = writer.Add(prefix + message.subfolder + "/" + message.name, bytes, modified);
      if (error != ERROR_SUCCESS) return error;
    }
    return ERROR_SUCCESS;
  }
  LockedMbox mbox;
  uint32_t error = mbox.Open(path, false);
  if (error != ERROR_SUCCESS) return error;
  struct stat st;
  if (fstat(mbox.fd(), &st) != 0) return Win32ErrorFromErrno(errno);
  const std::string entry = store.layout == Layout::kMboxFile ? kSingleMboxEntry : kStorePrefix + folder.place;
  return writer.AddFile(entry, mbox.fd(), st.st_size, st.st_mtime);
}

// Makes the missing folders of `path` (an mbox file's folder chain).
uint32_t MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

// The identities of the messages of the mbox open at `fd`.
uint32_t MboxIdentities(int fd, std::set<std::string>* identities) {
  // The sink answers true in every case, so the results of Feed and Finish need no check.
  MboxSplitter splitter([identities](std::string_view message) {
    identities->insert(MessageIdentity(WithoutFromLine(message)));
    return true;
  });
  char buffer[kCopyChunk];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buffer, sizeof(buffer), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Win32ErrorFromErrno(errno);
    if (got == 0) break;
    splitter.Feed(buffer, static_cast<size_t>(got));
    at += got;
  }
  // The last message has no separator after it and comes out only here; without this call it would
  // be missing from the set and be appended again.
  splitter.Finish();
  return ERROR_SUCCESS;
}

// Adds the messages of the mbox entry the reader stands at that the target
// mbox at `path` lacks.
uint32_t MergeMboxEntry(StoreFileReader& reader, const std::string& path) {
  uint32_t error = MakeParents(path);
  LockedMbox target;
  if (error == ERROR_SUCCESS) error = target.Open(path, true);
  std::set<std::string> held;
  if (error == ERROR_SUCCESS) error = MboxIdentities(target.fd(), &held);
  if (error != ERROR_SUCCESS) return error;
  MboxSplitter splitter([&](std::string_view message) {
    // The identity is recorded whether it came from the target or from this entry, so repeats
    // within the entry are dropped too. With A in the target and A, B, B in the entry, B is
    // appended once.
    if (held.insert(MessageIdentity(WithoutFromLine(message))).second) error = AppendMessage(target.fd(), message);
    return error == ERROR_SUCCESS;
  });
  uint32_t read_error = reader.Stream([&](const char* data, size_t size) {
    splitter.Feed(data, size);
    return error;
  });
  // Finish is left out after a failed read, since the bytes still pending may be just the first
  // part of a message.
  if (read_error == ERROR_SUCCESS && error == ERROR_SUCCESS) splitter.Finish();
  if (error == ERROR_SUCCESS && fsync(target.fd()) != 0) error = Win32ErrorFromErrno(errno);
  return read_error != ERROR_SUCCESS ? read_error : error;
}

// Makes a chosen folder in the target store when it is missing.
uint32_t MakeTargetFolder(const std::string& root, Layout layout, const MailFolder& folder) {
  const std::string path = FolderPath(root, layout, folder.place);
  if (layout == Layout::kMaildir) return MakeMaildirFolder(path, !folder.place.empty());
  uint32_t error = MakeParents(path);
  // The ".sbd" folders inside the store must be folders, not links.
  for (size_t slash = folder.place.find('/'); error == ERROR_SUCCESS && slash != std::string::npos;
       slash = folder.place.find('/', slash + 1)) {
    struct stat st;
    // MakeParents accepts any existing name, so each folder within the store is looked at with
    // lstat, which does not follow links. For the place "Work.sbd/Lists" that is "Work.sbd"; the
    // root itself may be a link.
    if (lstat((root + "/" + folder.place.substr(0, slash)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = ERROR_CANT_RESOLVE_FILENAME;
    }
  }
  if (error != ERROR_SUCCESS) return error;
  LockedMbox mbox;
  return mbox.Open(path, true);
}

}  // namespace

// True for a regular file that ReadStore does not accept as a store; a plain mbox file that it
// accepts gives false. The tar content is not looked at here, so StoreFileReader::Open can still
// refuse the file.
bool LooksLikeStoreFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  MailStore store;
  return ReadStore(path, &store) != ERROR_SUCCESS;
}

// The indexes in `chosen` must lie within store.folders. The list keeps pointers into the store,
// and its order is that of the manifest and of the entries.
uint32_t WriteStoreFile(const MailStore& store, const std::vector<size_t>& chosen,
                        const std::string& target) {
  std::vector<const MailFolder*> folders;
  for (size_t index : chosen) folders.push_back(&store.folders[index]);
  uint32_t error;
  {
    StoreFileWriter writer;
    error = writer.Open(target);
    if (error == ERROR_SUCCESS) {
      std::string manifest = ManifestText(store.layout, folders);
      error = writer.Add(kManifestEntry, manifest, time(nullptr));
    }
    for (size_t i = 0; i < folders.size() && error == ERROR_SUCCESS; ++i) {
      error = WriteFolder(writer, store, *folders[i]);
    }
    if (error == ERROR_SUCCESS) error = writer.Add(kEndEntry, "", time(nullptr));
    if (error == ERROR_SUCCESS) error = writer.Close();
  }
  if (error != ERROR_SUCCESS) unlink(target.c_str());
  return error;
}

// Reads to the end entry, although the folders are known after Open, so that a damaged file is
// reported before anybody chooses from it. The outputs are set on success only.
uint32_t ReadStoreFileFolders(const std::string& path, Layout* layout, std::vector<MailFolder>* folders) {
  StoreFileReader reader;
  uint32_t error = reader.Open(path);
  for (bool done = false; error == ERROR_SUCCESS && !done;) {
    error = reader.Next(&done);
    if (error == ERROR_SUCCESS && !done) error = reader.Skip();
  }
  if (error != ERROR_SUCCESS) return error;
  *layout = reader.layout;
  *folders = reader.folders;
  return ERROR_SUCCESS;
}

// The choices and the target's layout are checked before the target is changed. Messages added
// before a later failure stay in the target.
uint32_t MergeStoreFile(const std::string& path, const std::vector<FolderChoice>& choices,
                        const std::string& target) {
  StoreFileReader reader;
  uint32_t error = reader.Open(path);
  if (error != ERROR_SUCCESS) return error;
  std::vector<size_t> chosen;
  if (!ChooseFolders(reader.folders, choices, &chosen)) return ERROR_PATH_NOT_FOUND;

  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    // An existing target is a store of the same layout, or a folder that
    // holds no store yet.
    MailStore existing;
    const uint32_t read = ReadStore(target, &existing);
    const bool empty_folder = S_ISDIR(st.st_mode) && read == ERROR_INVALID_DATA;
    if (read != ERROR_SUCCESS && read != ERROR_INVALID_DATA) return read;
    // A regular file that is no store ends here, as does a store of another layout; a folder that
    // ReadStore finds no store in passes.
    if (!empty_folder && (read != ERROR_SUCCESS || existing.layout != reader.layout)) return ERROR_NOT_SUPPORTED;
  } else if (errno != ENOENT) {
    return Win32ErrorFromErrno(errno);
  } else if (reader.layout != Layout::kMboxFile) {
    // The added slash makes MakeParents create the target folder itself. A single mbox is a file,
    // whose parents are made by MakeTargetFolder.
    error = MakeParents(target + "/");
    if (error != ERROR_SUCCESS) return error;
  }
  std::set<size_t> wanted(chosen.begin(), chosen.end());
  // All chosen folders are made before any message is read, so that those without messages exist
  // in the target as well.
  for (size_t index : chosen) {
    error = MakeTargetFolder(target, reader.layout, reader.folders[index]);
    if (error != ERROR_SUCCESS) return error;
  }

  std::map<size_t, std::set<std::string>> held;  // Maildir folder -> unique names
  for (bool done = false;;) {
    error = reader.Next(&done);
    if (error != ERROR_SUCCESS || done) return error;
    // An entry of a folder not chosen is still read through, because a cut inside it has to be
    // noticed.
    if (wanted.count(reader.folder) == 0) {
      error = reader.Skip();
      if (error != ERROR_SUCCESS) return error;
      continue;
    }
    const MailFolder& folder = reader.folders[reader.folder];
    const std::string folder_path = FolderPath(target, reader.layout, folder.place);
    if (reader.layout != Layout::kMaildir) {
      error = MergeMboxEntry(reader, folder_path);
      if (error != ERROR_SUCCESS) return error;
      continue;
    }
    auto known = held.find(reader.folder);
    // The target folder is listed once, at its first message; after that the set is kept up to
    // date by the insert below. A message is skipped when its unique name is already there,
    // whether from the target or from an earlier entry.
    if (known == held.end()) known = held.emplace(reader.folder, UniqueNames(folder_path)).first;
    if (!known->second.insert(UniqueOf(reader.name)).second) {
      error = reader.Skip();
    } else {
      std::string bytes;
      error = reader.ReadData(kMessageLimit, &bytes);
      if (error == ERROR_SUCCESS) {
        error = DeliverMessage(folder_path, reader.subfolder, reader.name, bytes, reader.modified);
      }
    }
    if (error != ERROR_SUCCESS) return error;
  }
}

}  // namespace mailkeep
