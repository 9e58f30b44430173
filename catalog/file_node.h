// BKFileNode: the in-memory record of one item (or one portion of an item)
// of the backup set being written. The walk makes it from a directory
// listing entry, the data pump and the spanning writer fill in the stored
// portion, the container trailer writes it out as a "FILE" entry, and the
// catalog step turns it into a catalog row.
//
// BKFileNodeList: the set's records in the order they were added. The list
// owns its records; emptying it destroys them from the head, and so does its
// destruction. The set keeps a record for every item and portion until its
// trailer is written, so a record whose catalog row is written is kept
// packed: its numeric fields and its name (UTF-16, as the trailer writes
// it) in blocks of a fixed size, a file's path as the number of its
// folder's record (doc/set-records.md). Only the tail, the record being
// stored, is a whole BKFileNode with strings of its own.
#ifndef KESTRUN_CATALOG_FILE_NODE_H_
#define KESTRUN_CATALOG_FILE_NODE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/record_arena.h"

#include "platform/find.h"
#include "platform/win_types.h"

class BKFileNode {
 public:
  BKFileNode() = default;
  // From a directory listing entry: name, attributes, the three times and the
  // two size halves from the listing, path as given; every other field 0 or
  // empty.
  BKFileNode(const WIN32_FIND_DATAW& listing, std::u16string_view path);
  BKFileNode(const BKFileNode& other) = default;
  BKFileNode& operator=(const BKFileNode& other) = default;
  virtual ~BKFileNode();

  // A file's name; a folder's full path as selected (no trailing backslash);
  // the computer name for the host entry.
  const std::u16string& GetName() const { return m_strName; }
  void SetName(std::u16string_view name) { m_strName.assign(name); }
  // The item's full source path.
  const std::u16string& GetPath() const { return m_strPath; }
  void SetPath(std::u16string_view path) { m_strPath.assign(path); }
  // Two spare texts, always empty in what this system writes.
  const std::u16string& GetSpare1() const { return m_strSpare1; }
  void SetSpare1(std::u16string_view text) { m_strSpare1.assign(text); }
  const std::u16string& GetSpare2() const { return m_strSpare2; }
  void SetSpare2(std::u16string_view text) { m_strSpare2.assign(text); }
  // Reserved values written into the "FILE" entry; always 0.
  uint32_t GetReserved1() const { return m_dwReserved1; }
  void SetReserved1(uint32_t value) { m_dwReserved1 = value; }
  uint32_t GetReserved2() const { return m_dwReserved2; }
  void SetReserved2(uint32_t value) { m_dwReserved2 = value; }

  FILETIME GetCreationTime() const { return m_ftCreationTime; }
  void SetCreationTime(FILETIME time) { m_ftCreationTime = time; }
  FILETIME GetLastAccessTime() const { return m_ftLastAccessTime; }
  void SetLastAccessTime(FILETIME time) { m_ftLastAccessTime = time; }
  FILETIME GetLastWriteTime() const { return m_ftLastWriteTime; }
  void SetLastWriteTime(FILETIME time) { m_ftLastWriteTime = time; }
  uint32_t GetAttributes() const { return m_dwAttributes; }
  void SetAttributes(uint32_t attributes) { m_dwAttributes = attributes; }

  // The size halves as the listing reports them, and the whole size, which
  // the walk sets to high * 2^32 + low.
  uint32_t GetSizeHigh() const { return m_dwSizeHigh; }
  void SetSizeHigh(uint32_t value) { m_dwSizeHigh = value; }
  uint32_t GetSizeLow() const { return m_dwSizeLow; }
  void SetSizeLow(uint32_t value) { m_dwSizeLow = value; }
  uint64_t GetSize() const { return m_dwlSize; }
  void SetSize(uint64_t size) { m_dwlSize = size; }

  // Entry flags; 0 means the record goes into no trailer.
  uint32_t GetFlags() const { return m_dwFlags; }
  void SetFlags(uint32_t flags) { m_dwFlags = flags; }
  // Number of the piece that holds this portion.
  uint8_t GetPieceNumber() const { return m_bPieceNumber; }
  void SetPieceNumber(uint8_t number) { m_bPieceNumber = number; }
  // Set when the portion was cut at a piece change.
  uint8_t GetCutMarker() const { return m_bCutMarker; }
  void SetCutMarker(uint8_t marker) { m_bCutMarker = marker; }
  // 1 when the item's stored data ends in this portion.
  uint64_t GetLastPortion() const { return m_dwlLastPortion; }
  void SetLastPortion(uint64_t flag) { m_dwlLastPortion = flag; }
  // Stored bytes of a cut portion.
  uint64_t GetCutSize() const { return m_dwlCutSize; }
  void SetCutSize(uint64_t size) { m_dwlCutSize = size; }
  // Stored bytes of this portion.
  uint64_t GetStoredLength() const { return m_dwlStoredLength; }
  void SetStoredLength(uint64_t length) { m_dwlStoredLength = length; }
  // Start of the portion in the piece's data area.
  uint64_t GetOffset() const { return m_dwlOffset; }
  void SetOffset(uint64_t offset) { m_dwlOffset = offset; }
  // 100 file, 101 folder, 102 host entry.
  uint32_t GetType() const { return m_dwType; }
  void SetType(uint32_t type) { m_dwType = type; }
  // 1 when a CRC-32 of the stored bytes was kept, and its value.
  uint32_t GetCrcKept() const { return m_dwCrcKept; }
  void SetCrcKept(uint32_t kept) { m_dwCrcKept = kept; }
  uint32_t GetCrc() const { return m_dwCrc; }
  void SetCrc(uint32_t crc) { m_dwCrc = crc; }
  // Reserved values written into the "FILE" entry; always 0.
  uint32_t GetReserved3() const { return m_dwReserved3; }
  void SetReserved3(uint32_t value) { m_dwReserved3 = value; }
  uint16_t GetReserved4() const { return m_wReserved4; }
  void SetReserved4(uint16_t value) { m_wReserved4 = value; }
  uint32_t GetReserved5() const { return m_dwReserved5; }
  void SetReserved5(uint32_t value) { m_dwReserved5 = value; }

 private:
  std::u16string m_strName;
  std::u16string m_strPath;
  std::u16string m_strSpare1;
  std::u16string m_strSpare2;
  uint32_t m_dwReserved1 = 0;
  uint32_t m_dwReserved2 = 0;
  FILETIME m_ftCreationTime{};
  FILETIME m_ftLastAccessTime{};
  FILETIME m_ftLastWriteTime{};
  uint32_t m_dwAttributes = 0;
  uint32_t m_dwSizeHigh = 0;
  uint32_t m_dwSizeLow = 0;
  uint64_t m_dwlSize = 0;
  uint32_t m_dwFlags = 0;
  uint8_t m_bPieceNumber = 0;
  uint8_t m_bCutMarker = 0;
  uint64_t m_dwlLastPortion = 0;
  uint64_t m_dwlCutSize = 0;
  uint64_t m_dwlStoredLength = 0;
  uint64_t m_dwlOffset = 0;
  uint32_t m_dwType = 0;
  uint32_t m_dwCrcKept = 0;
  uint32_t m_dwCrc = 0;
  uint32_t m_dwReserved3 = 0;
  uint16_t m_wReserved4 = 0;
  uint32_t m_dwReserved5 = 0;
};

// The fields of one record that its trailer entry is made of, as the list
// keeps them; the name refers to the list's own storage (or to the record's
// string while the record is whole) and lives as long as the record.
struct FileNodeFields {
  std::u16string_view name;
  uint32_t attributes = 0;
  FILETIME creation_time{};
  FILETIME last_access_time{};
  FILETIME last_write_time{};
  uint64_t size = 0;
  uint32_t type = 0;
  uint8_t piece_number = 0;
  uint8_t cut_marker = 0;
  uint64_t last_portion = 0;
  uint64_t cut_size = 0;
  uint64_t stored_length = 0;
  uint64_t offset = 0;
  uint32_t flags = 0;
  uint32_t crc_kept = 0;
  uint32_t crc = 0;
};

class BKFileNodeList {
 public:
  class Iterator;

  // Read access to one record while iterating: like a pointer to it.
  class RecordRef {
   public:
    explicit RecordRef(const BKFileNode* node = nullptr) : node_(node) {}
    const BKFileNode* get() const { return node_; }
    const BKFileNode* operator->() const { return node_; }
    const BKFileNode& operator*() const { return *node_; }

   private:
    const BKFileNode* node_;
  };

  BKFileNodeList();
  // Blocks of `block_bytes` for the packed records (tests use small ones).
  explicit BKFileNodeList(size_t block_bytes);
  BKFileNodeList(const BKFileNodeList&) = delete;
  BKFileNodeList& operator=(const BKFileNodeList&) = delete;
  virtual ~BKFileNodeList();

  // Takes ownership of `record`, appends it and returns it. When the tail
  // so far was marked written (MarkTailWritten) it is packed first: its
  // fields and name go into the list's blocks and the record itself is
  // destroyed. A record with a reserved value, a spare text or size halves
  // other than those of its size set stays whole. Throws std::bad_alloc;
  // the list is then as it was and `record` is destroyed.
  BKFileNode* AddTail(std::unique_ptr<BKFileNode> record);

  // The tail's catalog row has been written and the record will not change
  // again: the next AddTail packs it.
  void MarkTailWritten();

  bool IsEmpty() const { return count_ == 0; }
  size_t GetCount() const { return count_; }
  // The first record, null when the list is empty. A packed head is read
  // through a whole copy the list keeps until RemoveAll.
  const BKFileNode* GetHead() const;
  // The last record, always whole; null when the list is empty.
  BKFileNode* GetTail() const { return tail_; }

  // Destroys every record, from the head, and frees the blocks.
  void RemoveAll();

  // Calls `visit` with the trailer fields of every record in list order,
  // without copying any name; stops at and returns the first nonzero result.
  int32_t ForEachFields(const std::function<int32_t(const FileNodeFields&)>& visit) const;

  // Records kept packed, and the bytes the list's blocks hold.
  size_t PackedCount() const { return packed_count_; }
  size_t BlockBytesHeld() const { return arena_.BytesHeld(); }

  // The records in the order they were added. A packed record is read
  // through a whole copy (path included) that the list makes on first
  // access and keeps until RemoveAll; the trailers use ForEachFields
  // instead, which copies nothing.
  // Stepping back walks forward from the start of the slot's block, so it
  // costs up to a block's records.
  class Iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = RecordRef;
    using difference_type = std::ptrdiff_t;
    using pointer = const RecordRef*;
    using reference = const RecordRef&;

    Iterator(const BKFileNodeList* list, RecordArena::Position at) : list_(list), at_(at) {}
    const RecordRef& operator*() const;
    const RecordRef* operator->() const { return &**this; }
    Iterator& operator++();
    Iterator& operator--();
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return !(at_ == other.at_); }

   private:
    const BKFileNodeList* list_;
    RecordArena::Position at_;
    mutable RecordRef ref_;
  };
  Iterator begin() const { return Iterator(this, arena_.Begin()); }
  Iterator end() const { return Iterator(this, arena_.End()); }

 private:
  // Replaces the whole tail slot by its packed form when it can be packed.
  void PackTail();
  // The record of the slot at `slot`: the whole record, or the kept copy of
  // a packed one.
  const BKFileNode* NodeAt(const uint8_t* slot) const;
  // The folder of `path` among the packed records whose path is their
  // name, as its number in folder_paths_, or -1.
  int64_t FolderOf(std::u16string_view path, std::u16string_view name) const;
  BKFileNode Unpack(const uint8_t* slot) const;

  RecordArena arena_;
  size_t count_ = 0;
  size_t packed_count_ = 0;
  BKFileNode* tail_ = nullptr;
  uint8_t* tail_slot_ = nullptr;
  // Packed records whose path is their name (folders, the host entry), by
  // path: a packed file keeps the number of its folder instead of its path.
  std::vector<std::u16string_view> folder_paths_;
  std::unordered_map<std::u16string_view, uint32_t> folder_numbers_;
  // Whole copies of packed records read through the iterator or GetHead.
  mutable std::unordered_map<const uint8_t*, std::unique_ptr<BKFileNode>> copies_;
};

#endif  // KESTRUN_CATALOG_FILE_NODE_H_
