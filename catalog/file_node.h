// BKFileNode: the in-memory record of one item (or one portion of an item)
// of the backup set being written. The walk makes it from a directory
// listing entry, the data pump and the spanning writer fill in the stored
// portion, the container trailer writes it out as a "FILE" entry, and the
// catalog step turns it into a catalog row.
//
// BKFileNodeList: the set's records in the order they were added. The list
// owns its records; emptying it destroys them from the head, and so does its
// destruction.
#ifndef KESTRUN_CATALOG_FILE_NODE_H_
#define KESTRUN_CATALOG_FILE_NODE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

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

class BKFileNodeList {
 public:
  using Records = std::list<std::unique_ptr<BKFileNode>>;

  BKFileNodeList() = default;
  BKFileNodeList(const BKFileNodeList&) = delete;
  BKFileNodeList& operator=(const BKFileNodeList&) = delete;
  virtual ~BKFileNodeList();

  // Takes ownership of `record`, appends it and returns it.
  BKFileNode* AddTail(std::unique_ptr<BKFileNode> record);

  bool IsEmpty() const { return records_.empty(); }
  size_t GetCount() const { return records_.size(); }
  // The first and last records; null when the list is empty.
  BKFileNode* GetHead() const { return records_.empty() ? nullptr : records_.front().get(); }
  BKFileNode* GetTail() const { return records_.empty() ? nullptr : records_.back().get(); }

  // Destroys every record, from the head.
  void RemoveAll();

  // The records in the order they were added.
  Records::const_iterator begin() const { return records_.begin(); }
  Records::const_iterator end() const { return records_.end(); }

 private:
  Records records_;
};

#endif  // KESTRUN_CATALOG_FILE_NODE_H_
