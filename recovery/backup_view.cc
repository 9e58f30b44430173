/*
 * Turns a backup's catalog into a browsable tree and reads item content out of the backup pieces
 * on demand. Load comes first: it lists the catalog's rows and builds one subtree per set out of
 * nodes, which callers then address by their index in nodes_. Find maps a path to such an index,
 * and the other calls take it. Attributes and link targets come from decoding just the head of an
 * item's stream, once per node, while Read pulls content through a short list of recently used
 * readers that share the piece shelf.
 */
#include "recovery/backup_view.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/name_escape.h"
#include "catalog/catalog_store.h"
#include "platform/attributes.h"
#include "platform/backup_format.h"
#include "platform/times.h"
#include "recovery/item_stream.h"
#include "recovery/stream_parts.h"

namespace {

// Stored bytes a content reader decodes per step: small, so that a very
// compressible stream cannot make one step's output huge.
constexpr size_t kViewChunk = 65536;

// For folders that exist only as path steps, with no catalog row. The three modes below are
// defaults for items with a row, and a stored Linux mode replaces them.
constexpr mode_t kSyntheticFolderMode = 0555;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kReadOnlyFileMode = 0444;

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "" or "/" gives nothing. The loop
// ends because a missing slash counts as one at path.size(), which moves start past the end.
std::vector<std::string> SplitLinux(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Same rule as SplitLinux with backslashes. The leading pair of a network path vanishes too, so
// FolderFor has to look for it in the path itself.
std::vector<std::u16string> SplitEngine(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t cut = path.find(u'\\', start);
    if (cut == std::u16string_view::npos) cut = path.size();
    if (cut > start) parts.emplace_back(path.substr(start, cut - start));
    start = cut + 1;
  }
  return parts;
}

// "3 - 2026-12-18 10.12.31" of a set.
std::string SetFolderName(const CatalogSet& set) {
  // The time is printed as stored, with no zone conversion. The set number in front keeps two sets
  // with the same backup second from sharing a folder name.
  SYSTEMTIME t{};
  const FILETIME time = Int64ToFileTime(set.backup_time);
  FileTimeToSystemTime(&time, &t);
  char name[64];
  std::snprintf(name, sizeof name, "%d - %04u-%02u-%02u %02u.%02u.%02u", set.number, t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return name;
}

// A set's backup time holds local clock fields, while the times in the attributes are UTC. If the
// conversion fails, the value passes through unchanged.
int64_t LocalFieldsToUtc(int64_t local) {
  FILETIME in = Int64ToFileTime(local), out{};
  return LocalFileTimeToFileTime(&in, &out) ? FileTimeToInt64(out) : local;
}

}  // namespace

struct BackupView::Node {
  bool folder = true;
  std::map<std::string, int64_t> children;
  // Borrowed rows in portion order: the first supplies times and attribute bits, the last the
  // size. The rows must outlive the node.
  std::vector<const BKCatalogEntry*> portions;  // empty for a folder without a row
  int64_t backup_time = 0;
  int64_t root = 0;       // the root of the set tree the node is in
  int64_t same_as = -1;   // a second name: the node of the first name
  bool unreadable = false;  // a second name whose first name is not there
  bool facts_loaded = false;
  bool loading = false;
  std::string link_target;
  ViewAttributes facts;
};

// The decoded content of one item, kept as a window that moves forward.
class BackupView::ContentReader {
 public:
  ContentReader(PieceShelf& shelf, std::vector<ItemPortion> portions, uint64_t size)
      : shelf_(shelf), portions_(std::move(portions)), size_(size) {
    Restart();
  }

  // Returns the bytes copied, fewer than count only at the end of the content, or -EIO. Reading
  // forward continues the running stream; an offset before the window decodes the item again from
  // its start, so backward reads are costly.
  ssize_t Read(uint64_t offset, char* buffer, size_t count) {
    // A failure sticks: this test comes before the restart, so a reader that failed once refuses
    // earlier offsets too.
    if (failed_) return -EIO;
    if (offset < window_start_) Restart();
    // Must follow Restart, which sets it back to zero. Place uses it to skip content that lies
    // before the request.
    keep_from_ = offset;
    if (offset > window_start_) {
      const uint64_t drop = std::min<uint64_t>(offset - window_start_, window_.size());
      window_.erase(0, static_cast<size_t>(drop));
      window_start_ += drop;
    }
    const uint64_t want_end = offset + count;
    while (!ended_ && window_start_ + window_.size() < want_end) {
      const ItemStream::Step step = stream_->Next(
          [this](const uint8_t* data, size_t length) { return parser_->Feed(data, length) ? 0 : 1; });
      // A stream that runs out before the parser has seen its end is cut short, and counts as a
      // failure rather than as end of file.
      if (step == ItemStream::Step::kFailed || (step == ItemStream::Step::kDone && !parser_->Ended())) {
        failed_ = true;
        return -EIO;
      }
      if (step == ItemStream::Step::kDone) ended_ = true;
    }
    size_t copied = 0;
    const uint64_t window_end = window_start_ + window_.size();
    if (offset >= window_start_ && offset < window_end) {
      copied = static_cast<size_t>(std::min<uint64_t>(want_end, window_end) - offset);
      std::memcpy(buffer, window_.data() + (offset - window_start_), copied);
    }
    // A sparse file's holes at its end hold zeros up to its size.
    if (ended_ && copied < count && offset + copied < size_) {
      // With size_ 10000, data ending at 8192 and a read of 4096 bytes at 8000, 192 bytes are
      // copied, then min(12096, 10000) - 8192 = 1808 zeros follow, and 2000 is returned.
      const size_t zeros = static_cast<size_t>(std::min<uint64_t>(want_end, size_) - (offset + copied));
      std::memset(buffer + copied, 0, zeros);
      copied += zeros;
    }
    return static_cast<ssize_t>(copied);
  }

 private:
  // Stream and parser are replaced together, because the parser's state only fits a stream
  // followed from its first byte.
  void Restart() {
    stream_ = std::make_unique<ItemStream>(shelf_, portions_, false, kViewChunk);
    parser_ = std::make_unique<StreamPartsParser>(
        [this](uint64_t at, const uint8_t* data, size_t length) {
          Place(at, data, length);
          return true;
        });
    window_.clear();
    window_start_ = 0;
    keep_from_ = 0;
    ended_ = false;
    failed_ = false;
  }

  // Puts decoded content at its offset, dropping what lies before the
  // bytes asked for and filling holes with zeros.
  void Place(uint64_t at, const uint8_t* data, size_t length) {
    // An empty window may jump straight to the requested offset. For a read at 1000, a piece of
    // content at 300 to 800 is then dropped whole, and one at 800 to 1300 loses its first 200
    // bytes and starts the window at 1000.
    if (window_.empty() && window_start_ < keep_from_) window_start_ = keep_from_;
    if (at + length <= window_start_) return;
    if (at < window_start_) {
      const size_t skip = static_cast<size_t>(window_start_ - at);
      data += skip;
      length -= skip;
      at = window_start_;
    }
    const size_t position = static_cast<size_t>(at - window_start_);
    // Content that lands past the window's end leaves a gap, which resize fills with zeros: that
    // is how a hole inside a sparse file reads.
    if (window_.size() < position + length) window_.resize(position + length, '\0');
    std::memcpy(window_.data() + position, data, length);
  }

  // Borrowed from the view, so a reader must not outlive the view's shelf.
  PieceShelf& shelf_;
  std::vector<ItemPortion> portions_;
  uint64_t size_;
  std::unique_ptr<ItemStream> stream_;
  std::unique_ptr<StreamPartsParser> parser_;
  std::string window_;
  uint64_t window_start_ = 0;
  uint64_t keep_from_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

BackupView::BackupView(std::vector<std::string> piece_folders,
                       std::function<std::string(char16_t)> drive_folder)
    : shelf_(std::move(piece_folders)), drive_folder_(std::move(drive_folder)) {}

// Defined here because Node and ContentReader are complete types only in this file, and destroying
// their owning pointers needs that.
BackupView::~BackupView() = default;

// Returns the existing child when the name is taken, whatever its kind or time, so callers check
// the folder flag themselves. Nodes are held by pointer, so a Node reference stays good while
// nodes_ grows.
int64_t BackupView::AddChild(int64_t parent, const std::string& name, bool folder,
                             int64_t backup_time) {
  auto found = nodes_[static_cast<size_t>(parent)]->children.find(name);
  if (found != nodes_[static_cast<size_t>(parent)]->children.end()) return found->second;
  auto node = std::make_unique<Node>();
  node->folder = folder;
  node->backup_time = backup_time;
  const auto id = static_cast<int64_t>(nodes_.size());
  nodes_.push_back(std::move(node));
  nodes_[static_cast<size_t>(parent)]->children.emplace(name, id);
  return id;
}

// Creates the folders above an item and returns the last one, with the item's own name in leaf.
// C:\home\a lands in home; \\srv\share\f in unc/srv/share; D:\x\y in drive/D/x, or in mnt/data/x
// if drive_folder_ gives /mnt/data for D. Returns -1 for the root of C:, which leaves no name, and
// when a file already stands where a folder is needed.
int64_t BackupView::FolderFor(int64_t root, std::u16string_view engine_path, int64_t backup_time,
                              std::string* leaf) {
  std::vector<std::string> names;
  std::vector<std::u16string> parts = SplitEngine(engine_path);
  size_t first = 0;
  if (engine_path.size() > 1 && engine_path[0] == u'\\' && engine_path[1] == u'\\') {
    names.push_back("unc");
  } else if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == u':') {
    // Clearing bit 0x20 makes an ASCII letter upper case, so d: and D: share a folder.
    const char16_t letter = static_cast<char16_t>(parts[0][0] & ~0x20);
    first = 1;
    if (letter != u'C') {
      const std::string folder = drive_folder_ ? drive_folder_(letter) : std::string();
      if (folder.empty()) {
        names.push_back("drive");
        names.emplace_back(1, static_cast<char>(letter));
      } else {
        names = SplitLinux(folder);
      }
    }
  }
  for (size_t i = first; i < parts.size(); ++i) names.push_back(LinuxNameFromWindows(parts[i]));
  if (names.empty()) return -1;
  *leaf = names.back();
  names.pop_back();
  int64_t at = root;
  for (const std::string& name : names) {
    at = AddChild(at, name, true, backup_time);
    if (!nodes_[static_cast<size_t>(at)]->folder) return -1;
  }
  return at;
}

void BackupView::AddSetTree(int64_t root, const std::vector<ItemAsOfSet>& items,
                            int64_t backup_time) {
  for (const ItemAsOfSet& item : items) {
    std::string leaf;
    const int64_t parent = FolderFor(root, item.first->path, backup_time, &leaf);
    if (parent < 0 || leaf.empty() || leaf == "." || leaf == "..") continue;
    const bool folder = item.first->type == kEntryTypeFolder;
    // This may return a folder made earlier as a mere path step for some child. It has no portions
    // yet, so the row fills it in here and items may come in any order.
    const int64_t node = AddChild(parent, leaf, folder, backup_time);
    Node& n = *nodes_[static_cast<size_t>(node)];
    if (n.folder != folder || !n.portions.empty()) continue;  // the first of two alike names wins
    n.portions = item.portions;
    n.root = root;
    // Keyed by set root as well as path, so a second name finds its first name within the same
    // set.
    item_nodes_.emplace(std::make_pair(root, item.first->path), node);
  }
}

int32_t BackupView::Load(std::u16string_view catalog_path, std::string* error) {
  std::list<BKBackupFileEntry> pieces;
  {
    CatalogStore store;
    if (store.Open(catalog_path) != 0 || store.ListBackupFiles(pieces) != 0 ||
        store.ListEntries(entries_) != 0) {
      *error = "the catalog cannot be read (SQLite code " + std::to_string(store.LastResult()) + ")";
      return -1;
    }
  }
  sets_ = GroupCatalogSets(pieces);
  nodes_.clear();
  item_nodes_.clear();
  // The root has to be node 0: Find starts there.
  nodes_.push_back(std::make_unique<Node>());
  const int64_t sets_folder = AddChild(0, "sets", true, 0);
  int64_t last_root = -1;
  for (const CatalogSet& set : sets_) {
    last_root = AddChild(sets_folder, SetFolderName(set), true, set.backup_time);
    AddSetTree(last_root, TreeAsOfSet(entries_, sets_, set.number), set.backup_time);
  }
  if (last_root >= 0) {
    // A second entry for the same node, not a copy, so both paths lead to the same indexes, loaded
    // facts and readers.
    nodes_[0]->children.emplace("latest", last_root);
    // The folders above the sets show the newest set's time.
    nodes_[0]->backup_time = sets_.back().backup_time;
    nodes_[static_cast<size_t>(sets_folder)]->backup_time = sets_.back().backup_time;
  }
  return 0;
}

// An empty path or "/" gives the root, 0. Returns -1 when a step is missing, which includes
// stepping below a file, as files have no children.
int64_t BackupView::Find(std::string_view path) const {
  int64_t at = 0;
  for (const std::string& name : SplitLinux(path)) {
    const Node& node = *nodes_[static_cast<size_t>(at)];
    auto found = node.children.find(name);
    if (found == node.children.end()) return -1;
    at = found->second;
  }
  return at;
}

std::vector<std::string> BackupView::List(int64_t node) const {
  std::vector<std::string> names;
  for (const auto& [name, id] : nodes_[static_cast<size_t>(node)]->children) names.push_back(name);
  return names;
}

std::vector<ItemPortion> BackupView::PortionsOf(const Node& node) const {
  std::vector<ItemPortion> portions;
  for (const BKCatalogEntry* row : node.portions) {
    portions.push_back({row->belong, static_cast<uint64_t>(row->offset),
                        static_cast<uint64_t>(row->comp_size)});
  }
  return portions;
}

// Overrides the defaults taken from the catalog row. A missing or undecodable list changes
// nothing, and a value that does not decode is skipped by itself.
void BackupView::TakeLinuxFacts(const std::string& ea_bytes, ViewAttributes* a) const {
  std::vector<EaEntry> entries;
  if (ea_bytes.empty() || !DecodeEaList(ea_bytes, &entries)) return;
  for (const EaEntry& entry : entries) {
    // Eight bytes: the major number in the first four, the minor number in the last four.
    if (entry.name == kEaDevice && entry.value.size() == 2 * sizeof(uint32_t)) {
      uint32_t major_number = 0, minor_number = 0;
      if (DecodeU32(entry.value.substr(0, 4), &major_number) &&
          DecodeU32(entry.value.substr(4), &minor_number)) {
        a->device = makedev(major_number, minor_number);
      }
      continue;
    }
    uint32_t value = 0;
    if (!DecodeU32(entry.value, &value)) continue;
    if (entry.name == kEaMode) {
      a->mode = static_cast<mode_t>(value & 07777);
      // Special files are known by their stored type alone; folders, files
      // and links by their rows and parts.
      const mode_t type = static_cast<mode_t>(value & S_IFMT);
      if (!a->folder && (type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK)) {
        a->type = type;
      }
    }
    if (entry.name == kEaUid) a->uid = static_cast<uid_t>(value);
    if (entry.name == kEaGid) a->gid = static_cast<gid_t>(value);
  }
}

// Handles the two tags that make an item a symbolic link or a second name of another file; other
// tags leave the facts alone.
void BackupView::TakeReparsePart(const std::string& reparse_bytes, Node& node) {
  DWORD tag = 0;
  std::string data;
  if (node.folder || reparse_bytes.empty() || !DecodeReparseBuffer(reparse_bytes, &tag, &data)) return;
  ViewAttributes& a = node.facts;
  if (tag == IO_REPARSE_TAG_LX_SYMLINK) {
    std::string target;
    if (!DecodeLxSymlinkData(data, &target)) return;
    node.link_target = std::move(target);
    a.type = S_IFLNK;
    a.size = node.link_target.size();
    return;
  }
  if (tag != IO_REPARSE_TAG_KESTRUN_HARDLINK) return;
  // Set before the checks, so that each early return below leaves the node unreadable. Only a
  // first name that proves to be a regular file clears it.
  node.unreadable = true;
  if (data.size() % 2 != 0) return;
  std::u16string first_path;
  for (size_t i = 0; i < data.size(); i += 2) {
    // Two bytes per UTF-16 unit, low byte first: 0x34 0x12 becomes 0x1234.
    first_path.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                               static_cast<unsigned char>(data[i + 1]) << 8));
  }
  auto found = item_nodes_.find({node.root, first_path});
  if (found == item_nodes_.end()) return;
  Node& first = *nodes_[static_cast<size_t>(found->second)];
  // The first name holds the content itself; a name that names another
  // second name (or itself) is not followed.
  if (first.loading) return;
  if (!first.facts_loaded) LoadFacts(first);
  if (first.same_as >= 0 || first.unreadable || first.folder || first.facts.type != S_IFREG) return;
  node.unreadable = false;
  node.same_as = found->second;
  // Takes over mode, owner, times and size together, so both names show the same attributes.
  a = first.facts;
}

void BackupView::LoadFacts(Node& node) {
  // Set before the work, so a link chain that leads back here does not load this node again.
  node.facts_loaded = true;
  ViewAttributes& a = node.facts;
  a.folder = node.folder;
  a.type = node.folder ? S_IFDIR : S_IFREG;
  if (node.portions.empty()) {
    a.mode = kSyntheticFolderMode;
    a.modify_time = a.access_time = a.create_time = LocalFieldsToUtc(node.backup_time);
    return;
  }
  const BKCatalogEntry& first = *node.portions.front();
  const BKCatalogEntry& last = *node.portions.back();
  a.size = node.folder ? 0 : static_cast<uint64_t>(last.size);
  a.modify_time = first.modify_time;
  a.access_time = first.access_time;
  a.create_time = first.create_time;
  a.mode = node.folder ? kFolderMode
                       : (first.attribute & FILE_ATTRIBUTE_READONLY) != 0 ? kReadOnlyFileMode : kFileMode;
  // Such an item keeps the facts of its row, since its stream is not in the format the parser
  // expects.
  if ((first.attribute & FILE_ATTRIBUTE_ENCRYPTED) != 0) return;

  // The Linux facts and a link's reparse part lead the stream: decode its
  // head only.
  ItemStream stream(shelf_, PortionsOf(node), false, kViewChunk);
  StreamPartsParser parser([](uint64_t, const uint8_t*, size_t) { return false; });
  ItemStream::Step step = ItemStream::Step::kMore;
  // A failed step ends the loop too. Whatever parts the parser holds by then are still applied,
  // over the row's defaults.
  while (step == ItemStream::Step::kMore && !parser.facts_done()) {
    step = stream.Next([&parser](const uint8_t* data, size_t length) {
      return parser.Feed(data, length) ? 0 : 1;
    });
  }
  TakeLinuxFacts(parser.ea_bytes(), &a);
  // Guards against loops. If A and B name each other, loading A loads B, B finds A loading and
  // stays unreadable, and A then finds B unreadable and stays so as well.
  node.loading = true;
  TakeReparsePart(parser.reparse_bytes(), node);
  node.loading = false;
}

ViewAttributes BackupView::Attributes(int64_t node) {
  Node& n = *nodes_[static_cast<size_t>(node)];
  if (!n.facts_loaded) LoadFacts(n);
  return n.facts;
}

// Keeps the readers in order of last use, newest first, and drops the oldest once there are more
// than kViewReaders. The node must have portions, which Read checks beforehand. The pointer is
// good only until a later call evicts that reader.
BackupView::ContentReader* BackupView::ReaderFor(int64_t node) {
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    if (it->first == node) {
      readers_.splice(readers_.begin(), readers_, it);
      return readers_.front().second.get();
    }
  }
  const Node& n = *nodes_[static_cast<size_t>(node)];
  readers_.emplace_front(node, std::make_unique<ContentReader>(
                                   shelf_, PortionsOf(n), static_cast<uint64_t>(n.portions.back()->size)));
  if (readers_.size() > kViewReaders) readers_.pop_back();
  return readers_.front().second.get();
}

ssize_t BackupView::Read(int64_t node, uint64_t offset, char* buffer, size_t size) {
  Node& n = *nodes_[static_cast<size_t>(node)];
  if (n.folder) return -EISDIR;
  // Has to come before the tests below, because loading is what sets unreadable, the link type and
  // same_as.
  if (!n.facts_loaded) LoadFacts(n);
  if (n.unreadable) return -EIO;
  if (n.facts.type == S_IFLNK) return -EINVAL;
  // Goes one step at most, as TakeReparsePart accepts no first name that is itself a second name.
  // Both names therefore share one reader.
  if (n.same_as >= 0) return Read(n.same_as, offset, buffer, size);
  if (n.portions.empty() || size == 0) return 0;
  const BKCatalogEntry& first = *n.portions.front();
  // A raw encrypted-file stream is no backup stream: its content cannot be
  // shown without the encrypted-file import.
  if ((first.attribute & FILE_ATTRIBUTE_ENCRYPTED) != 0) return -EIO;
  return ReaderFor(node)->Read(offset, buffer, size);
}

// Gives -EINVAL for anything but a symbolic link, as readlink does, and leaves the target string
// untouched then.
int BackupView::LinkTarget(int64_t node, std::string* target) {
  Node& n = *nodes_[static_cast<size_t>(node)];
  if (!n.facts_loaded) LoadFacts(n);
  if (n.facts.type != S_IFLNK) return -EINVAL;
  *target = n.link_target;
  return 0;
}
