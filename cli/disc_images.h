// Disc images handed to `kestrun restore` (the CATALOG argument or --pieces):
// their files are made readable in folders of their own below a work folder,
// so that the catalog on the last disc can be opened and the pieces found.
// As root, when the kernel reads ISO 9660, each image is loop-mounted
// read-only (nothing is copied); otherwise, and once a mount has failed (no
// loop device), its files are read with libisofs
// (Rock Ridge names) and written out. Mounts and copies go away with the
// object.
#ifndef KESTRUN_CLI_DISC_IMAGES_H_
#define KESTRUN_CLI_DISC_IMAGES_H_

#include <optional>
#include <string>
#include <vector>

namespace cli {

// Whether `path` names a disc image: a regular file ending in ".iso" (any
// case).
bool IsDiscImage(const std::string& path);

class InsertedDiscs {
 public:
  InsertedDiscs() = default;
  ~InsertedDiscs();
  InsertedDiscs(const InsertedDiscs&) = delete;
  InsertedDiscs& operator=(const InsertedDiscs&) = delete;

  // Makes the files of every image readable below the new folder
  // `work_folder`. False with `error`.
  bool Insert(const std::vector<std::string>& images, const std::string& work_folder, std::string* error);

  // The folder that holds the file `name` at a disc's root, the first disc
  // first; nullopt when none does.
  std::optional<std::string> FolderWith(const std::string& name) const;
  // The catalog (".CAL") at the root of the last disc that has one.
  std::optional<std::string> Catalog() const;

 private:
  std::string work_folder_;
  std::vector<std::string> folders_;
  std::vector<std::string> mounts_;
  bool mounted_ = false;  // images are mounted (until a mount fails)
};

}  // namespace cli

#endif  // KESTRUN_CLI_DISC_IMAGES_H_
