/*
 * Keeps a set's records as a run of slots in a RecordArena and turns finished records from heap
 * objects into compact slots. AddTail appends a slot that points to the new record; once
 * MarkTailWritten has been called, the next AddTail has PackTail swap that slot for one holding
 * the fields and the name. Readers walk the slots by size: ForEachFields hands out views, while
 * the iterator and GetHead go through NodeAt, which rebuilds a packed record with Unpack and
 * caches the copy. A pointer to a written tail is dead after the next AddTail, unless the record
 * could not be packed.
 */
#include "catalog/file_node.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/text.h"

// The whole size stays 0 here although the halves are set. Until SetSize is called, a listing with
// a nonzero size fails the size test in Packable and its record would stay whole.
BKFileNode::BKFileNode(const WIN32_FIND_DATAW& listing, std::u16string_view path)
    : m_strName(listing.cFileName, TextLength(listing.cFileName)),
      m_strPath(path),
      m_ftCreationTime(listing.ftCreationTime),
      m_ftLastAccessTime(listing.ftLastAccessTime),
      m_ftLastWriteTime(listing.ftLastWriteTime),
      m_dwAttributes(listing.dwFileAttributes),
      m_dwSizeHigh(listing.nFileSizeHigh),
      m_dwSizeLow(listing.nFileSizeLow) {}

BKFileNode::~BKFileNode() = default;

namespace {

// Every slot starts with its kind.
enum SlotKind : uint8_t { kWholeSlot = 1, kPackedSlot = 2 };

// A record kept whole: the tail, and any record that was not packed.
struct WholeSlot {
  // The kind must stay the first byte of both slot types: readers look at slot[0] before they know
  // which type they have.
  uint8_t kind;
  bool written;  // its catalog row is written: packed when the next record comes
  // Owned by the slot: PackTail or RemoveAll destroys it.
  BKFileNode* node;
};

// How a packed record's path is kept.
enum PathForm : uint8_t {
  kPathIsName = 0,    // the path is the name (folders, the host entry)
  kPathInFolder = 1,  // folder path + '\' + name; path_value is the folder's number
  kPathStored = 2,    // path_value UTF-16 units after the name
};

// A packed record: the fixed fields, then the name's UTF-16 units, then the
// path's when it is stored.
struct PackedSlot {
  uint8_t kind;
  uint8_t path_form;
  uint8_t piece_number;
  uint8_t cut_marker;
  uint32_t name_length;
  uint32_t path_value;
  uint32_t attributes;
  uint32_t type;
  uint32_t flags;
  uint32_t crc_kept;
  uint32_t crc;
  FILETIME creation_time;
  FILETIME last_access_time;
  FILETIME last_write_time;
  // The two size halves are not kept. Unpack splits them off this value, which is why Packable
  // insists that they agree with it.
  uint64_t size;
  uint64_t last_portion;
  uint64_t cut_size;
  uint64_t stored_length;
  uint64_t offset;
};
// Four single bytes, seven 4-byte fields, three FILETIMEs of 8 and five 8-byte fields give 4 + 28
// + 24 + 40 = 96, with no padding.
static_assert(sizeof(PackedSlot) == 96, "the packed record's fixed part");
static_assert(sizeof(PackedSlot) % RecordArena::kSlotAlignment == 0);

const PackedSlot& Packed(const uint8_t* slot) { return *reinterpret_cast<const PackedSlot*>(slot); }
WholeSlot& Whole(uint8_t* slot) { return *reinterpret_cast<WholeSlot*>(slot); }
const WholeSlot& Whole(const uint8_t* slot) { return *reinterpret_cast<const WholeSlot*>(slot); }

const char16_t* PackedText(const uint8_t* slot) {
  return reinterpret_cast<const char16_t*>(slot + sizeof(PackedSlot));
}
std::u16string_view PackedName(const uint8_t* slot) {
  return {PackedText(slot), Packed(slot).name_length};
}

size_t PackedBytes(size_t text_units) { return sizeof(PackedSlot) + text_units * sizeof(char16_t); }

// The step to the next slot, before rounding to the arena's alignment. A file with a 10-unit name
// and a folder number takes 96 + 20 = 116 bytes; with a 36-unit path stored as well it takes 188.
// path_value counts as a length for kPathStored alone, otherwise a folder number would be added to
// the size.
size_t SlotBytes(const uint8_t* slot) {
  if (slot[0] == kWholeSlot) return sizeof(WholeSlot);
  const PackedSlot& packed = Packed(slot);
  return PackedBytes(packed.name_length +
                     (packed.path_form == kPathStored ? packed.path_value : 0));
}

// Whether every field of `node` survives packing: the reserved values and
// spare texts at what this system writes, the size halves those of the
// size, and texts whose lengths fit their fields.
bool Packable(const BKFileNode& node) {
  // A quarter of the 32-bit range, 1073741823 units. Name and path together then stay below 2^32,
  // so the 32-bit sum of lengths in SlotBytes cannot wrap.
  constexpr size_t kMaxUnits = std::numeric_limits<uint32_t>::max() / 4;
  return node.GetReserved1() == 0 && node.GetReserved2() == 0 && node.GetReserved3() == 0 &&
         node.GetReserved4() == 0 && node.GetReserved5() == 0 && node.GetSpare1().empty() &&
         node.GetSpare2().empty() &&
         ((uint64_t{node.GetSizeHigh()} << 32) | node.GetSizeLow()) == node.GetSize() &&
         node.GetName().size() <= kMaxUnits && node.GetPath().size() <= kMaxUnits;
}

FileNodeFields FieldsOfWhole(const BKFileNode& node) {
  FileNodeFields fields;
  fields.name = node.GetName();
  fields.attributes = node.GetAttributes();
  fields.creation_time = node.GetCreationTime();
  fields.last_access_time = node.GetLastAccessTime();
  fields.last_write_time = node.GetLastWriteTime();
  fields.size = node.GetSize();
  fields.type = node.GetType();
  fields.piece_number = node.GetPieceNumber();
  fields.cut_marker = node.GetCutMarker();
  fields.last_portion = node.GetLastPortion();
  fields.cut_size = node.GetCutSize();
  fields.stored_length = node.GetStoredLength();
  fields.offset = node.GetOffset();
  fields.flags = node.GetFlags();
  fields.crc_kept = node.GetCrcKept();
  fields.crc = node.GetCrc();
  return fields;
}

// Must fill the same fields as FieldsOfWhole, since ForEachFields picks one or the other by slot
// kind; a field left out here would read as its default for packed records.
FileNodeFields FieldsOfPacked(const uint8_t* slot) {
  const PackedSlot& packed = Packed(slot);
  FileNodeFields fields;
  fields.name = PackedName(slot);
  fields.attributes = packed.attributes;
  fields.creation_time = packed.creation_time;
  fields.last_access_time = packed.last_access_time;
  fields.last_write_time = packed.last_write_time;
  fields.size = packed.size;
  fields.type = packed.type;
  fields.piece_number = packed.piece_number;
  fields.cut_marker = packed.cut_marker;
  fields.last_portion = packed.last_portion;
  fields.cut_size = packed.cut_size;
  fields.stored_length = packed.stored_length;
  fields.offset = packed.offset;
  fields.flags = packed.flags;
  fields.crc_kept = packed.crc_kept;
  fields.crc = packed.crc;
  return fields;
}

}  // namespace

BKFileNodeList::BKFileNodeList() = default;

BKFileNodeList::BKFileNodeList(size_t block_bytes) : arena_(block_bytes) {}

BKFileNodeList::~BKFileNodeList() { RemoveAll(); }

// Both branches make room for one more whole slot before ownership leaves `record`, so a failed
// allocation still destroys the record through its unique_ptr.
BKFileNode* BKFileNodeList::AddTail(std::unique_ptr<BKFileNode> record) {
  if (tail_slot_ != nullptr && Whole(tail_slot_).written) {
    PackTail();
  } else {
    arena_.Reserve(sizeof(WholeSlot));
  }
  // Room for the slot is there: nothing below throws.
  uint8_t* slot = arena_.Append(sizeof(WholeSlot));
  BKFileNode* node = record.release();
  new (slot) WholeSlot{kWholeSlot, false, node};
  tail_ = node;
  tail_slot_ = slot;
  ++count_;
  return node;
}

void BKFileNodeList::MarkTailWritten() {
  // The record stays whole for now, so GetTail remains usable. A tail not marked before the next
  // AddTail stays whole until RemoveAll, because this call reaches the current tail alone.
  if (tail_slot_ != nullptr) Whole(tail_slot_).written = true;
}

// For path D:\root.txt and name root.txt, cut is 11 - 8 - 1 = 2, path[2] is the backslash and the
// folder looked up is D:. The first test also demands at least one unit of folder before the
// backslash. The match is exact, including case, and -1 cannot collide with a 32-bit folder
// number.
int64_t BKFileNodeList::FolderOf(std::u16string_view path, std::u16string_view name) const {
  if (path.size() <= name.size() + 1 || !path.ends_with(name)) return -1;
  const size_t cut = path.size() - name.size() - 1;
  if (path[cut] != u'\\') return -1;
  auto found = folder_numbers_.find(path.substr(0, cut));
  return found == folder_numbers_.end() ? -1 : int64_t{found->second};
}

void BKFileNodeList::PackTail() {
  const BKFileNode& node = *Whole(tail_slot_).node;
  if (!Packable(node)) {
    // The old slot stays as it is; what remains is the room for the new slot that AddTail counts
    // on.
    arena_.Reserve(sizeof(WholeSlot));
    return;
  }
  const std::u16string& name = node.GetName();
  const std::u16string& path = node.GetPath();
  PathForm form = kPathStored;
  uint32_t path_value = static_cast<uint32_t>(path.size());
  if (path == name) {
    form = kPathIsName;
    path_value = 0;
  } else if (const int64_t folder = FolderOf(path, name); folder >= 0) {
    form = kPathInFolder;
    path_value = static_cast<uint32_t>(folder);
  }
  const size_t units = name.size() + (form == kPathStored ? path.size() : 0);
  const size_t bytes = PackedBytes(units);
  // Room for the packed slot and the next whole one; past this nothing that
  // changes the list throws.
  arena_.Reserve(RecordArena::Rounded(bytes) + RecordArena::Rounded(sizeof(WholeSlot)));
  // With the room made here, push_back below cannot fail after emplace has succeeded, which would
  // leave a folder number without its path.
  if (form == kPathIsName) folder_paths_.reserve(folder_paths_.size() + 1);

  // Takes the record over before its slot is given back and holds it to the end of the function:
  // `node`, `name` and `path` refer into it and are still read below.
  std::unique_ptr<BKFileNode> owned(Whole(tail_slot_).node);
  arena_.TakeBackLast(sizeof(WholeSlot));
  uint8_t* slot = arena_.Append(bytes);
  PackedSlot* packed = new (slot) PackedSlot{};
  packed->kind = kPackedSlot;
  packed->path_form = form;
  packed->piece_number = node.GetPieceNumber();
  packed->cut_marker = node.GetCutMarker();
  packed->name_length = static_cast<uint32_t>(name.size());
  packed->path_value = path_value;
  packed->attributes = node.GetAttributes();
  packed->type = node.GetType();
  packed->flags = node.GetFlags();
  packed->crc_kept = node.GetCrcKept();
  packed->crc = node.GetCrc();
  packed->creation_time = node.GetCreationTime();
  packed->last_access_time = node.GetLastAccessTime();
  packed->last_write_time = node.GetLastWriteTime();
  packed->size = node.GetSize();
  packed->last_portion = node.GetLastPortion();
  packed->cut_size = node.GetCutSize();
  packed->stored_length = node.GetStoredLength();
  packed->offset = node.GetOffset();
  auto* text = reinterpret_cast<char16_t*>(slot + sizeof(PackedSlot));
  // The copy returns the end of the name, which is where Unpack expects a stored path to begin.
  text = std::uninitialized_copy(name.begin(), name.end(), text);
  if (form == kPathStored) std::uninitialized_copy(path.begin(), path.end(), text);
  if (form == kPathIsName) {
    // The view must refer to the slot's text, which stays in place until RemoveAll, and not to the
    // record's string, which dies with `owned`.
    const std::u16string_view kept = PackedName(slot);
    try {
      // A folder recorded twice keeps its first number, because emplace then inserts nothing.
      // Pushing on success alone keeps each number equal to its index in folder_paths_.
      if (folder_numbers_.emplace(kept, static_cast<uint32_t>(folder_paths_.size())).second) {
        folder_paths_.push_back(kept);
      }
    } catch (const std::bad_alloc&) {
      // Not known as a folder: the files in it keep their paths themselves.
    }
  }
  // The record these pointed to is about to be destroyed; AddTail sets both again before it
  // returns.
  tail_ = nullptr;
  tail_slot_ = nullptr;
  ++packed_count_;
}

BKFileNode BKFileNodeList::Unpack(const uint8_t* slot) const {
  const PackedSlot& packed = Packed(slot);
  const std::u16string_view name = PackedName(slot);
  BKFileNode node;
  node.SetName(name);
  switch (packed.path_form) {
    case kPathIsName:
      node.SetPath(name);
      break;
    case kPathInFolder: {
      // Folder number 0 with path D: and the name root.txt give back D:\root.txt.
      std::u16string path(folder_paths_[packed.path_value]);
      path += u'\\';
      path += name;
      node.SetPath(path);
      break;
    }
    default:
      node.SetPath({PackedText(slot) + packed.name_length, packed.path_value});
      break;
  }
  node.SetCreationTime(packed.creation_time);
  node.SetLastAccessTime(packed.last_access_time);
  node.SetLastWriteTime(packed.last_write_time);
  node.SetAttributes(packed.attributes);
  // Reserved values and spare texts are not set: Packable let the record through only with these
  // at the 0 or empty that a new BKFileNode has.
  node.SetSizeHigh(static_cast<uint32_t>(packed.size >> 32));
  node.SetSizeLow(static_cast<uint32_t>(packed.size));
  node.SetSize(packed.size);
  node.SetFlags(packed.flags);
  node.SetPieceNumber(packed.piece_number);
  node.SetCutMarker(packed.cut_marker);
  node.SetLastPortion(packed.last_portion);
  node.SetCutSize(packed.cut_size);
  node.SetStoredLength(packed.stored_length);
  node.SetOffset(packed.offset);
  node.SetType(packed.type);
  node.SetCrcKept(packed.crc_kept);
  node.SetCrc(packed.crc);
  return node;
}

// Copies are held by pointer, so one handed out stays valid while the map grows. Whole slots are
// not entered, so a packed slot that takes over a whole slot's address finds no stale copy. Even a
// read of a const list may insert here, so concurrent readers need a lock.
const BKFileNode* BKFileNodeList::NodeAt(const uint8_t* slot) const {
  if (slot[0] == kWholeSlot) return Whole(slot).node;
  auto found = copies_.find(slot);
  if (found == copies_.end()) {
    found = copies_.emplace(slot, std::make_unique<BKFileNode>(Unpack(slot))).first;
  }
  return found->second.get();
}

const BKFileNode* BKFileNodeList::GetHead() const {
  if (count_ == 0) return nullptr;
  return NodeAt(arena_.At(arena_.Begin()));
}

void BKFileNodeList::RemoveAll() {
  for (RecordArena::Position at = arena_.Begin(); !(at == arena_.End());) {
    const uint8_t* slot = arena_.At(at);
    // Packed slots own no heap record, so there is nothing to delete for them. SlotBytes below
    // reads the slot itself and not the deleted record.
    if (slot[0] == kWholeSlot) delete Whole(slot).node;
    at = arena_.After(at, SlotBytes(slot));
  }
  arena_.Clear();
  copies_.clear();
  folder_paths_.clear();
  folder_numbers_.clear();
  count_ = 0;
  packed_count_ = 0;
  tail_ = nullptr;
  tail_slot_ = nullptr;
}

// Leaves copies_ untouched. The path is not among the fields, so no folder has to be looked up.
int32_t BKFileNodeList::ForEachFields(
    const std::function<int32_t(const FileNodeFields&)>& visit) const {
  for (RecordArena::Position at = arena_.Begin(); !(at == arena_.End());) {
    const uint8_t* slot = arena_.At(at);
    const int32_t result =
        visit(slot[0] == kWholeSlot ? FieldsOfWhole(*Whole(slot).node) : FieldsOfPacked(slot));
    if (result != 0) return result;
    at = arena_.After(at, SlotBytes(slot));
  }
  return 0;
}

// The result lives inside the iterator: the next dereference overwrites it and it ends with the
// iterator. The record it points to outlasts both.
const BKFileNodeList::RecordRef& BKFileNodeList::Iterator::operator*() const {
  ref_ = RecordRef(list_->NodeAt(list_->arena_.At(at_)));
  return ref_;
}

BKFileNodeList::Iterator& BKFileNodeList::Iterator::operator++() {
  at_ = list_->arena_.After(at_, SlotBytes(list_->arena_.At(at_)));
  return *this;
}

// Slots hold no link backwards, so this scans forward and remembers the last start before the end.
// With slots of 192 bytes at 0, 192 and 384, stepping back from 384 visits 0 and 192 and stops at
// 192. Must not be called on begin().
BKFileNodeList::Iterator& BKFileNodeList::Iterator::operator--() {
  const RecordArena& arena = list_->arena_;
  // The slot before is the last one of this block that starts before at_,
  // or the last one of the previous block that holds any.
  RecordArena::Position from = at_;
  if (at_.offset == 0) from = RecordArena::Position{arena.UsedBlockBefore(at_.block), 0};
  // At offset 0 there is nothing before the position in its own block, so the whole used part of
  // the earlier block is scanned.
  const size_t end = at_.offset == 0 ? arena.UsedBytes(from.block) : at_.offset;
  RecordArena::Position last = RecordArena::Position{from.block, 0};
  for (size_t offset = 0; offset < end;) {
    last.offset = offset;
    offset += RecordArena::Rounded(SlotBytes(arena.At(RecordArena::Position{from.block, offset})));
  }
  at_ = last;
  return *this;
}
