/*
 * Turns ISO image files into folders whose files can be opened by path, and looks up files at the
 * root of those folders. Insert gives each image a folder below the work folder and either mounts
 * the image there or copies its tree out with ExtractImage. Both ways end in folders_, in image
 * order, which FolderWith searches forwards and Catalog backwards. mounts_ holds the folders to
 * unmount before the work folder is deleted, so returned paths are good only while the object
 * lives.
 */
#include "cli/disc_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <libisofs/libisofs.h>

namespace cli {
namespace {

constexpr size_t kCopyBytes = 1 << 16;

bool EndsWithIso(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".iso";
}

// Each line ends in a file system's name, so the end is compared. If the list cannot be opened the
// answer is false, and Insert extracts the images instead.
bool KernelReadsIso() {
  std::ifstream filesystems("/proc/filesystems");
  std::string line;
  while (std::getline(filesystems, line)) {
    if (line.size() >= 7 && line.compare(line.size() - 7, 7, "iso9660") == 0) return true;
  }
  return false;
}

// Runs mount(8) or umount(8) without a shell; whether it succeeded.
bool RunTool(const std::vector<std::string>& argv) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; the non-zero status
    // makes a failed execvp count as a failed tool.
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A name from the image that may become a file name here.
bool SafeName(const char* name) {
  return name != nullptr && *name != 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
         std::strchr(name, '/') == nullptr;
}

bool CopyStream(IsoStream* stream, const std::string& path, std::string* error) {
  if (iso_stream_open(stream) < 0) {
    *error = "cannot read " + path + " from the disc image";
    return false;
  }
  // O_EXCL makes a second file of the same name in one folder an error instead of overwriting the
  // first.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  std::vector<char> buffer(kCopyBytes);
  while (ok) {
    const int n = iso_stream_read(stream, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    // write may take less than asked: of 65536 bytes it may take 40000, and the next round writes
    // the other 25536 from offset 40000. A result of 0 counts as failure, so the loop cannot spin.
    for (int done = 0; ok && done < n;) {
      const ssize_t w = write(fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += static_cast<int>(w);
    }
  }
  iso_stream_close(stream);
  // close can report a late write error, so its result counts too.
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) *error = "cannot copy " + path + " out of the disc image: " + std::strerror(errno);
  return ok;
}

bool CopyFolder(IsoDir* dir, const std::string& folder, std::string* error) {
  IsoDirIter* iter = nullptr;
  if (iso_dir_get_children(dir, &iter) < 0) return false;
  IsoNode* node = nullptr;
  bool ok = true;
  while (ok && iso_dir_iter_next(iter, &node) == 1) {
    const char* name = iso_node_get_name(node);
    // Names such as ".." or "a/b" would lead out of `folder`; such entries are skipped without
    // failing the image.
    if (!SafeName(name)) continue;
    const std::string path = folder + "/" + name;
    // Only folders and regular files are copied; symbolic links and special nodes are passed over.
    if (iso_node_get_type(node) == LIBISO_DIR) {
      ok = mkdir(path.c_str(), 0755) == 0 && CopyFolder(reinterpret_cast<IsoDir*>(node), path, error);
      if (!ok && error->empty()) *error = "cannot make " + path + ": " + std::strerror(errno);
    } else if (iso_node_get_type(node) == LIBISO_FILE) {
      ok = CopyStream(iso_file_get_stream(reinterpret_cast<IsoFile*>(node)), path, error);
    }
  }
  iso_dir_iter_free(iter);
  return ok;
}

// Reads the files of `image` with libisofs into the empty folder `folder`.
bool ExtractImage(const std::string& image, const std::string& folder, std::string* error) {
  static const bool started = iso_init() >= 0;
  if (!started) {
    *error = "the disc image library could not be started";
    return false;
  }
  iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>(""));
  IsoDataSource* source = nullptr;
  if (iso_data_source_new_from_file(image.c_str(), &source) < 0) {
    *error = "cannot open the disc image " + image;
    return false;
  }
  IsoReadOpts* options = nullptr;
  IsoImage* disc = nullptr;
  // Each step runs only if the one before it succeeded. Pointers not reached stay null, which the
  // releases below test for.
  bool ok = iso_read_opts_new(&options, 0) >= 0 && iso_image_new(nullptr, &disc) >= 0 &&
            iso_image_import(disc, source, options, nullptr) >= 0;
  if (!ok) *error = image + " is not a disc image that can be read";
  if (ok) ok = CopyFolder(iso_image_get_root(disc), folder, error);
  if (disc != nullptr) iso_image_unref(disc);
  if (options != nullptr) iso_read_opts_free(options);
  iso_data_source_unref(source);
  return ok;
}

}  // namespace

bool IsDiscImage(const std::string& path) {
  struct stat st {};
  return EndsWithIso(path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

InsertedDiscs::~InsertedDiscs() {
  // Unmounting comes first, because a folder with a disc still mounted on it cannot be removed.
  for (const std::string& mount : mounts_) RunTool({"umount", mount});
  if (!work_folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(work_folder_, ignored);
  }
}

bool InsertedDiscs::Insert(const std::vector<std::string>& images, const std::string& work_folder,
                           std::string* error) {
  // mkdir fails on an existing folder, and work_folder_ is set only afterwards, so the destructor
  // does not delete a folder that was there before.
  if (mkdir(work_folder.c_str(), 0700) != 0) {
    *error = "cannot make " + work_folder + ": " + std::strerror(errno);
    return false;
  }
  work_folder_ = work_folder;
  mounted_ = geteuid() == 0 && KernelReadsIso();
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string folder = work_folder + "/disc" + std::to_string(i + 1);
    if (mkdir(folder.c_str(), 0700) != 0) {
      *error = "cannot make " + folder + ": " + std::strerror(errno);
      return false;
    }
    // Without loop devices the mount fails and the image is read out.
    if (mounted_ && !RunTool({"mount", "-o", "loop,ro,nosuid,nodev", "-t", "iso9660", images[i], folder})) {
      // Holds for the later images too. If the second of three images fails to mount, mounts_ ends
      // with disc1 alone, disc2 and disc3 are extracted, and folders_ lists all three.
      mounted_ = false;
    }
    if (mounted_) {
      mounts_.push_back(folder);
    } else if (!ExtractImage(images[i], folder, error)) {
      return false;
    }
    folders_.push_back(folder);
  }
  return true;
}

std::optional<std::string> InsertedDiscs::FolderWith(const std::string& name) const {
  for (const std::string& folder : folders_) {
    struct stat st {};
    // lstat does not follow links, so a link called `name` on a disc is not taken for the file.
    if (lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> InsertedDiscs::Catalog() const {
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    if (DIR* dir = opendir(folder->c_str())) {
      std::optional<std::string> found;
      while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The match is case-sensitive and needs a name before the extension. With several catalogs
        // on one disc, the last one readdir returns wins.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".CAL") == 0) found = *folder + "/" + name;
      }
      closedir(dir);
      if (found) return found;
    }
  }
  return std::nullopt;
}

}  // namespace cli
