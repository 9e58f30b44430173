#include "platform/linux_metadata.h"

#include <sys/stat.h>

#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/leaf_entries.h"
#include "platform/win_error.h"

namespace {

constexpr size_t kMaxEaValue = 65535;
constexpr std::string_view kUserPrefix = "user.";
constexpr mode_t kModeBits = 07777;

// The path through which any descriptor, O_PATH ones too, reaches its file.
std::string DescriptorPath(const FileHandle& file) { return "/proc/self/fd/" + std::to_string(file.fd()); }

// The extended attributes of an open file, asked through its descriptor,
// or through its /proc path for an O_PATH descriptor (FIFOs, device nodes,
// folders that cannot be read), which the f* calls refuse.
class ExtendedAttributes {
 public:
  explicit ExtendedAttributes(const FileHandle& file) : file_(file) {}

  // The NUL-separated names, in one call while they fit the first guess.
  // File systems without extended attributes simply have none.
  DWORD List(std::string* names) {
    names->resize(kFirstListSize);
    for (;;) {
      ssize_t size = ListInto(names->data(), names->size());
      if (size < 0 && errno == ERANGE) {
        // More than the guess: the size is asked, and the list again (it
        // may have grown meanwhile).
        size = ListInto(nullptr, 0);
        if (size >= 0) {
          names->resize(static_cast<size_t>(size) + 1);
          continue;
        }
      }
      if (size >= 0) {
        names->resize(static_cast<size_t>(size));
        return ERROR_SUCCESS;
      }
      names->clear();
      return errno == ENOTSUP ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    }
  }

  // The value of `name`, in one call: false when it is gone or longer than
  // an EA can hold.
  bool Get(const std::string& name, std::string* value) {
    value->resize(kMaxEaValue + 1);
    ssize_t size = use_path_ ? getxattr(Path().c_str(), name.c_str(), value->data(), value->size())
                             : fgetxattr(file_.fd(), name.c_str(), value->data(), value->size());
    if (size < 0 && !use_path_ && errno == EBADF) {
      use_path_ = true;
      return Get(name, value);
    }
    if (size < 0 || static_cast<size_t>(size) > kMaxEaValue) return false;
    value->resize(static_cast<size_t>(size));
    return true;
  }

 private:
  static constexpr size_t kFirstListSize = 1024;

  ssize_t ListInto(char* buffer, size_t size) {
    if (!use_path_) {
      ssize_t result = flistxattr(file_.fd(), buffer, size);
      if (result >= 0 || errno != EBADF) return result;
      use_path_ = true;
    }
    return listxattr(Path().c_str(), buffer, size);
  }

  const std::string& Path() {
    if (path_.empty()) path_ = DescriptorPath(file_);
    return path_;
  }

  const FileHandle& file_;
  bool use_path_ = false;
  std::string path_;
};

std::string EncodeDevice(dev_t device) {
  return EncodeU32(static_cast<uint32_t>(major(device))) + EncodeU32(static_cast<uint32_t>(minor(device)));
}

}  // namespace

DWORD ReadLinuxMetadata(const FileHandle& file, const struct stat& st, std::vector<EaEntry>* entries) {
  entries->clear();
  entries->reserve(4);  // the owner, group, mode and device entries; most files have no others
  entries->push_back(EaEntry{0, std::string(kEaUid), EncodeU32(st.st_uid)});
  entries->push_back(EaEntry{0, std::string(kEaGid), EncodeU32(st.st_gid)});
  entries->push_back(EaEntry{0, std::string(kEaMode), EncodeU32(st.st_mode)});
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    entries->push_back(EaEntry{0, std::string(kEaDevice), EncodeDevice(st.st_rdev)});
  }
  // Linux keeps no "user.*" attributes on links.
  if (S_ISLNK(st.st_mode)) return ERROR_SUCCESS;
  ExtendedAttributes attributes(file);
  std::string names;
  if (DWORD error = attributes.List(&names); error != ERROR_SUCCESS) return error;
  std::string value;
  for (size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (!name.starts_with(kUserPrefix) || name.size() > 255) continue;
    if (!attributes.Get(name, &value)) continue;  // removed meanwhile, or too large to carry
    entries->push_back(EaEntry{0, std::move(name), value});
  }
  return ERROR_SUCCESS;
}

bool DecodeDevice(std::string_view value, dev_t* device) {
  uint32_t major_number = 0, minor_number = 0;
  if (value.size() != 8 || !DecodeU32(value.substr(0, 4), &major_number) ||
      !DecodeU32(value.substr(4), &minor_number)) {
    return false;
  }
  *device = makedev(major_number, minor_number);
  return true;
}

DWORD ApplyLinuxMetadata(const FileHandle& file, const std::vector<EaEntry>& entries) {
  std::string path = DescriptorPath(file);
  std::optional<uint32_t> uid, gid, mode;
  if (file.is_link()) {
    // A link has only an owner of its own; its mode bits mean nothing.
    for (const EaEntry& entry : entries) {
      uint32_t number = 0;
      if (entry.name == kEaUid && DecodeU32(entry.value, &number)) uid = number;
      if (entry.name == kEaGid && DecodeU32(entry.value, &number)) gid = number;
    }
    if (geteuid() != 0 || !(uid || gid)) return ERROR_SUCCESS;
    FolderDescriptor folder;
    std::string leaf;
    DWORD error = OpenFolderOfHandle(file, &folder, &leaf);
    if (error != ERROR_SUCCESS) return error;
    return SetOwnerAt(folder.fd(), leaf, uid ? static_cast<uid_t>(*uid) : static_cast<uid_t>(-1),
                      gid ? static_cast<gid_t>(*gid) : static_cast<gid_t>(-1));
  }
  DWORD first_error = ERROR_SUCCESS;
  auto note = [&first_error](int result) {
    if (result != 0 && first_error == ERROR_SUCCESS) first_error = Win32ErrorFromErrno(errno);
  };
  for (const EaEntry& entry : entries) {
    uint32_t number = 0;
    if (entry.name == kEaUid && DecodeU32(entry.value, &number)) uid = number;
    if (entry.name == kEaGid && DecodeU32(entry.value, &number)) gid = number;
    if (entry.name == kEaMode && DecodeU32(entry.value, &number)) mode = number;
    if (entry.name.starts_with(kUserPrefix)) {
      note(setxattr(path.c_str(), entry.name.c_str(), entry.value.data(), entry.value.size(), 0));
    }
  }
  if (geteuid() == 0 && (uid || gid)) {
    note(chown(path.c_str(), uid ? static_cast<uid_t>(*uid) : static_cast<uid_t>(-1),
               gid ? static_cast<gid_t>(*gid) : static_cast<gid_t>(-1)));
  }
  if (mode) {
    mode_t bits = static_cast<mode_t>(*mode) & kModeBits;
    // The set-id bits go only with the owner and group they were recorded
    // with: a file that ends up owned by someone else (a restore by another
    // user, an owner that could not be applied) never gets them.
    struct stat now;
    const bool known = stat(path.c_str(), &now) == 0;
    if (!known || !uid || now.st_uid != static_cast<uid_t>(*uid)) bits &= ~static_cast<mode_t>(S_ISUID);
    if (!known || !gid || now.st_gid != static_cast<gid_t>(*gid)) bits &= ~static_cast<mode_t>(S_ISGID);
    note(chmod(path.c_str(), bits));
  }
  return first_error;
}
