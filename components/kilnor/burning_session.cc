/*
 * Collects files for one disc and burns them as a single ISO image. CreateFile, Write and
 * CloseFile take one file at a time into a numbered staging file, AddToImage hangs it into the
 * libisofs tree, and Burn turns the tree into a stream for BurnImage. Block counts run alongside:
 * an open file is counted by its bytes so far and moves into closed_blocks_ once added. Staged
 * files have to outlive the burn, because libisofs reads their data while it produces the stream.
 */
#include "components/kilnor/burning_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include "base/name_escape.h"
#include "base/text.h"
#include "components/kilnor/burner.h"
#include "base/recorder_entry.h"
#include "platform/win_error.h"

namespace kilnor {
namespace {

constexpr mode_t kDiscFileMode = 0444;
constexpr mode_t kDiscFolderMode = 0555;
constexpr int kIsoLevelLargeFiles = 3;  // files over 4 GiB in several extents

int32_t Fail(DWORD code) {
  SetLastError(code);
  return static_cast<int32_t>(code);
}

// Rounds up, since a file takes whole blocks: 0 bytes need 0 blocks, 1 byte needs 1, and one byte
// more than a full block needs 2.
uint64_t BlocksOf(uint64_t bytes) { return (bytes + kRecorderBlockBytes - 1) / kRecorderBlockBytes; }

// The components of a name relative to the disc root, as Linux names.
bool SplitDiscName(std::u16string_view name, std::vector<std::string>* components) {
  // The loop also runs when start equals the size, so that a trailing separator is noticed: "a\b"
  // gives a and b, but "a\" leaves an empty last part and is refused, as are "\a" and an empty
  // name. After a refusal the list may hold the parts read so far.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(u'\\', start);
    if (end == std::u16string_view::npos) end = name.size();
    std::u16string_view part = name.substr(start, end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    std::string linux_name = LinuxNameFromWindows(part);
    // Disc paths are joined with '/', so one inside a component would be read as a further folder.
    if (linux_name.find('/') != std::string::npos) return false;
    components->push_back(std::move(linux_name));
    start = end + 1;
  }
  return !components->empty();
}

// Goes one level deep, which is enough because the session puts plain files straight into its
// staging folder. The files must go first, as rmdir fails on a folder that is not empty.
void RemoveFolder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

}  // namespace

BurningSession::~BurningSession() {
  // Also runs for a session that Open gave up halfway, hence the test of each member for its unset
  // value. The staged files go last, after the image that refers to them has been let go.
  if (open_fd_ >= 0) close(open_fd_);
  if (image_ != nullptr) iso_image_unref(image_);
  if (!staging_folder_.empty()) RemoveFolder(staging_folder_);
}

int32_t BurningSession::Open(const KN_DEVICE_TYPE& device, const std::u16string& label,
                             const std::string& staging_parent, uint64_t free_blocks,
                             const BurnOptions& options, std::unique_ptr<BurningSession>* out) {
  // Held here until the last step, so that an early return cleans up through the destructor and
  // leaves *out untouched.
  std::unique_ptr<BurningSession> session(new BurningSession());
  session->device_ = device;
  session->options_ = options;
  session->disc_free_blocks_ = free_blocks;

  std::string pattern = staging_parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "kestrun-disc-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy, from
  // which the name is then read back.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    // A missing staging folder is a missing path, as CreateDirectoryW says.
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
  }
  session->staging_folder_ = buffer.data();

  if (iso_image_new(nullptr, &session->image_) < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // Staged files carry nothing worth putting on the disc besides their data.
  iso_image_set_ignore_aclea(session->image_, 1 | 2);
  const std::string volume_id = Utf16ToUtf8(label);
  iso_image_set_volume_id(session->image_, volume_id.c_str());
  iso_image_set_application_id(session->image_, "KESTRUN");
  *out = std::move(session);
  return 0;
}

uint64_t BurningSession::HeldBlocks() const {
  // With nothing closed and an open file of 1 byte this gives 256 + 0 + 1 + 1 = 258 blocks.
  uint64_t held = kImageReserveBlocks + closed_blocks_;
  if (open_fd_ >= 0) held += BlocksOf(open_bytes_) + kFileReserveBlocks;
  return held;
}

uint64_t BurningSession::FreeBlocks() const {
  const uint64_t held = HeldBlocks();
  // The counts are unsigned, so holding more than the disc's room must give 0 and not wrap to a
  // huge number.
  return disc_free_blocks_ > held ? disc_free_blocks_ - held : 0;
}

int32_t BurningSession::CreateFile(const char16_t* name, bool overwrite) {
  if (open_fd_ >= 0) return Fail(ERROR_BUSY);
  if (name == nullptr) return Fail(ERROR_INVALID_NAME);
  std::vector<std::string> components;
  if (!SplitDiscName(name, &components)) return Fail(ERROR_INVALID_NAME);
  // An early answer, before any data is written. AddToImage checks again on closing, when the name
  // may be a different one.
  if (!overwrite) {
    IsoNode* existing = nullptr;
    std::string path;
    for (const std::string& component : components) path += "/" + component;
    if (iso_tree_path_to_node(image_, path.c_str(), &existing) == 1) return Fail(ERROR_FILE_EXISTS);
  }
  // Numbers keep the staging folder flat whatever the disc name is, and let an old and a new
  // version of one name exist side by side until the burn. The count also rises when the open
  // fails, so no number is used twice.
  const std::string staged = staging_folder_ + "/" + std::to_string(++staged_count_);
  const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Win32ErrorFromErrno(errno));
  // Set only after the open has succeeded, because open_fd_ >= 0 is what the other methods take as
  // the sign of an open file.
  open_fd_ = fd;
  open_name_ = name;
  open_path_ = staged;
  open_overwrite_ = overwrite;
  open_bytes_ = 0;
  return 0;
}

int32_t BurningSession::Write(const void* data, DWORD length, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (open_fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  // FreeBlocks already leaves out the blocks of the open file, so they are added back: a file of 3
  // blocks with 2 free may grow to 5. Bytes that fit into its last, partly filled block cost
  // nothing. A write that does not fit is refused whole.
  if (BlocksOf(open_bytes_ + length) > BlocksOf(open_bytes_) + FreeBlocks())
    return Fail(ERROR_DISK_FULL);
  const char* bytes = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < length) {
    const ssize_t n = write(open_fd_, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes that did arrive are in the staged file, so they are counted and reported even
      // though the call fails.
      open_bytes_ += done;
      if (written != nullptr) *written = done;
      return Fail(Win32ErrorFromErrno(errno));
    }
    done += static_cast<DWORD>(n);
  }
  open_bytes_ += done;
  if (written != nullptr) *written = done;
  return 0;
}

int32_t BurningSession::CloseFile(const char16_t* final_name) {
  if (open_fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  const int close_result = close(open_fd_);
  // Saved at once, before another call can change errno.
  const int close_errno = errno;
  // Cleared even when close failed: the descriptor is given up either way, and the destructor must
  // not close that number again.
  open_fd_ = -1;
  if (close_result != 0) return Fail(Win32ErrorFromErrno(close_errno));
  // The name from CreateFile holds unless a final one is given. open_bytes_ is left as it is,
  // because AddToImage charges the file by it.
  const std::u16string name = final_name != nullptr ? std::u16string(final_name) : open_name_;
  // A final name replaces what the disc already holds under it, as a
  // rename would.
  return AddToImage(name, open_path_, final_name != nullptr || open_overwrite_);
}

int32_t BurningSession::AddToImage(const std::u16string& name, const std::string& staged_path,
                                   bool overwrite) {
  std::vector<std::string> components;
  if (!SplitDiscName(name, &components)) return Fail(ERROR_INVALID_NAME);
  IsoDir* folder = iso_image_get_root(image_);
  // Walks every component but the last: for "a\b\c.txt" it finds or makes a and b. A file standing
  // where a folder is needed is refused, even with overwrite.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    IsoNode* node = nullptr;
    if (iso_dir_get_node(folder, components[i].c_str(), &node) == 1) {
      if (iso_node_get_type(node) != LIBISO_DIR) return Fail(ERROR_FILE_EXISTS);
      folder = reinterpret_cast<IsoDir*>(node);
      continue;
    }
    IsoDir* made = nullptr;
    if (iso_image_add_new_dir(image_, folder, components[i].c_str(), &made) < 0)
      return Fail(ERROR_INVALID_NAME);
    iso_node_set_permissions(reinterpret_cast<IsoNode*>(made), kDiscFolderMode);
    folder = made;
    // The charge stays if a later step fails, since the new folder stays in the tree too.
    closed_blocks_ += kFileReserveBlocks;
  }
  IsoNode* existing = nullptr;
  if (iso_dir_get_node(folder, components.back().c_str(), &existing) == 1) {
    if (!overwrite || iso_node_get_type(existing) == LIBISO_DIR) return Fail(ERROR_FILE_EXISTS);
    // Read before the removal, which frees the node. The sum taken off is the one added when that
    // file was closed: replacing 10 blocks by 4 takes off 11 here and adds 5 below.
    const uint64_t old_blocks = BlocksOf(iso_file_get_size(reinterpret_cast<IsoFile*>(existing)));
    iso_node_remove(existing);
    closed_blocks_ -= old_blocks + kFileReserveBlocks;
  }
  IsoNode* added = nullptr;
  if (iso_tree_add_new_node(image_, folder, components.back().c_str(), staged_path.c_str(),
                             &added) < 0) {
    return Fail(ERROR_INVALID_NAME);
  }
  // Staged files are created as 0600, and libisofs would carry that mode onto the disc.
  iso_node_set_permissions(added, kDiscFileMode);
  closed_blocks_ += BlocksOf(open_bytes_) + kFileReserveBlocks;
  open_bytes_ = 0;
  return 0;
}

int32_t BurningSession::Burn(bool finalize, bool eject) {
  // A file that cannot be closed and added stops the burn, so no disc is written without it.
  if (open_fd_ >= 0) {
    if (int32_t result = CloseFile(nullptr); result != 0) return result;
  }
  IsoWriteOpts* opts = nullptr;
  if (iso_write_opts_new(&opts, 1) < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  iso_write_opts_set_iso_level(opts, kIsoLevelLargeFiles);
  // Rock Ridge carries the Linux names and modes, Joliet the names that Windows reads.
  iso_write_opts_set_rockridge(opts, 1);
  iso_write_opts_set_joliet(opts, 1);
  iso_write_opts_set_joliet_long_names(opts, 1);
  iso_write_opts_set_relaxed_vol_atts(opts, 1);
  iso_write_opts_set_output_charset(opts, "UTF-8");
  struct ::burn_source* generated = nullptr;
  const int created = iso_image_create_burn_source(image_, opts, &generated);
  iso_write_opts_free(opts);
  if (created < 0 || generated == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // libisofs hands out libburn's C struct; C++ sees libburn's declaration of
  // it in namespace burn.
  burn::burn_source* image = reinterpret_cast<burn::burn_source*>(generated);

  int32_t result = 0;
  // The running count charges a flat reserve per file, whereas this is the real image size. It is
  // compared with the whole room, because it already includes the image's own structures.
  const uint64_t image_blocks = BlocksOf(static_cast<uint64_t>(image->get_size(image)));
  if (image_blocks > disc_free_blocks_) {
    // Without the cancel the generator thread would wait for a reader that does not come, and the
    // wait below would not end.
    image->cancel(image);
    result = Fail(ERROR_DISK_FULL);
  } else {
    BurnRequest request;
    request.image = image;
    request.simulate = options_.simulate;
    request.speed = options_.speed;
    request.finalize = finalize;
    request.eject = eject;
    request.callback = options_.callback;
    request.user_data = options_.user_data;
    result = BurnImage(device_, request);
    // A failed burn may have stopped reading midway or not begun, so the generator has to be
    // released in the same way.
    if (result != 0) image->cancel(image);
  }
  // The generator thread has ended once the stream is cancelled or read to
  // its end; only then may the image and its staged files go.
  while (iso_image_generator_is_running(image_) == 1) usleep(1000);
  burn::burn_source_free(image);
  return result;
}

}  // namespace kilnor
