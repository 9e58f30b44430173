// A backup as a read-only tree of folders and files, for browsing it as a
// file system (kestrun mount):
//
//   sets/<N> - <YYYY-MM-DD HH.MM.SS>/<path>   each set as of that set
//                                            (set_history.h: TreeAsOfSet)
//   latest/<path>                            the newest set, the same tree
//
// <path> is the item's path on this machine: the folders of "C:" from the
// root, those of another drive letter below that drive's folder (the drive
// map), those of a share "\\server\share" below unc/server/share. Folders
// the catalog holds no row for (the parents of the selected folders) are
// shown with mode 0555 and the set's backup time.
//
// A node's size and times are the catalog's; its mode, owner and group come
// from the item's stored Linux facts ("$LXMOD", "$LXUID", "$LXGID" in its
// attribute part), which are decoded from the head of its stream when the
// node is first asked for them; until then, or when they cannot be had, a
// folder shows 0755 and a file 0644 (0444 when marked read-only).
//
// Links and special files are shown as stored, from the same head of the
// stream:
//   - a symbolic link (a reparse part of the Linux symbolic-link tag) is a
//     link whose target is the stored text, never resolved;
//   - a second name of a file (a reparse part of our hard-link tag naming
//     the first name's engine path) shows the first name's facts and
//     content, as a regular file; when the first name is not in the same
//     tree its reads fail with EIO;
//   - a FIFO, a device node or a socket has the file type of its stored
//     mode ("$LXMOD"), the device number of "$LXDEV", and no content.
//
// File content is decoded on demand (item_stream.h): a reader per item keeps
// a window of the decoded content, so reading a file in order decodes it
// once, and a small number of readers are kept for the items read last. A
// damaged item fails its own reads only.
//
// A view is used by one thread at a time.
#ifndef KESTRUN_RECOVERY_BACKUP_VIEW_H_
#define KESTRUN_RECOVERY_BACKUP_VIEW_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/set_history.h"
#include "include/kestrun.h"
#include "recovery/item_stream.h"
#include "recovery/piece_shelf.h"

struct ViewAttributes {
  bool folder = false;
  mode_t type = 0;  // the file type bits: S_IFDIR, S_IFREG, S_IFLNK, S_IFIFO, ...
  mode_t mode = 0;  // permission bits only
  dev_t device = 0;  // of a device node
  uid_t uid = 0;
  gid_t gid = 0;
  uint64_t size = 0;
  int64_t modify_time = 0;  // FILETIME values (UTC)
  int64_t access_time = 0;
  int64_t create_time = 0;
};

class BackupView {
 public:
  // Reads the catalog at `catalog_path` (an engine path); pieces that are not
  // at their recorded path are looked for in `piece_folders`. `drive_folder`
  // gives the Linux folder of a drive letter other than C ("" when unmapped;
  // such items are shown below drive/<letter>).
  BackupView(std::vector<std::string> piece_folders,
             std::function<std::string(char16_t letter)> drive_folder);
  ~BackupView();
  BackupView(const BackupView&) = delete;
  BackupView& operator=(const BackupView&) = delete;

  // 0, or -1 with `*error` when the catalog cannot be read.
  int32_t Load(std::u16string_view catalog_path, std::string* error);

  // The node at a view path ("/", "/sets", "/latest/home/ann/x"), or -1 with
  // ENOENT.
  int64_t Find(std::string_view path) const;
  // Attributes of a node (decoding its head the first time, see above).
  ViewAttributes Attributes(int64_t node);
  // The names in a folder node, in name order.
  std::vector<std::string> List(int64_t node) const;
  // Reads up to `size` bytes of a file node at `offset`. The count read,
  // or -errno (EIO for a damaged item, EISDIR for a folder, EINVAL for a
  // symbolic link).
  ssize_t Read(int64_t node, uint64_t offset, char* buffer, size_t size);
  // The stored target of a symbolic-link node: 0, or -EINVAL for any other
  // node.
  int LinkTarget(int64_t node, std::string* target);

  size_t node_count() const { return nodes_.size(); }

 private:
  struct Node;
  class ContentReader;

  int64_t AddChild(int64_t parent, const std::string& name, bool folder, int64_t backup_time);
  int64_t FolderFor(int64_t root, std::u16string_view engine_path, int64_t backup_time,
                    std::string* leaf);
  void AddSetTree(int64_t root, const std::vector<ItemAsOfSet>& items, int64_t backup_time);
  void LoadFacts(Node& node);
  void TakeLinuxFacts(const std::string& ea_bytes, ViewAttributes* a) const;
  void TakeReparsePart(const std::string& reparse_bytes, Node& node);
  std::vector<ItemPortion> PortionsOf(const Node& node) const;
  ContentReader* ReaderFor(int64_t node);

  PieceShelf shelf_;
  std::function<std::string(char16_t)> drive_folder_;
  std::list<BKCatalogEntry> entries_;
  std::vector<CatalogSet> sets_;
  std::vector<std::unique_ptr<Node>> nodes_;
  // The node of each item of a set's tree, by the tree's root and the
  // item's engine path: where a second name finds its first.
  std::map<std::pair<int64_t, std::u16string>, int64_t> item_nodes_;
  std::list<std::pair<int64_t, std::unique_ptr<ContentReader>>> readers_;  // most recent first
};

// Readers kept for the items read last.
constexpr size_t kViewReaders = 8;
// Decoded content a reader keeps before the bytes asked for.
constexpr size_t kViewWindowBytes = 8 << 20;

#endif  // KESTRUN_RECOVERY_BACKUP_VIEW_H_
