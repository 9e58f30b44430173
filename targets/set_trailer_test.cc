/*
 * Checks that trailers streamed from a packed record list equal those built from plain copies of
 * the same records. One list of 300 varied records feeds both routes, each with its own set and
 * memory buffer, and the bytes are compared for an intermediate trailer, a final one and an empty
 * one. Both routes share the trailer writer, so a difference points to how the list stores or
 * hands out its fields.
 */
#include "targets/set_trailer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/file_node.h"
#include "container/container_set.h"

namespace {

// Collects everything the trailer writer emits, in order, and never fails, so a nonzero result in
// these tests does not come from the output.
class MemoryOutput : public PieceOutput {
 public:
  int32_t Write(const void* data, uint32_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    written.insert(written.end(), bytes, bytes + count);
    return 0;
  }
  std::vector<uint8_t> written;
};

// Builds equal sets from fixed inputs, the time included, so two calls with the same number can
// only lead to different trailers through their records. The piece number and data end are set
// after Begin, to stand for a set already under way.
ContainerSet SetAt(uint8_t piece_number) {
  ContainerSet set;
  set.Begin(u"D:\\backup\\Daily.KBF", SYSTEMTIME{2026, 12, 5, 18, 10, 30, 15, 0}, true, u"", 0);
  set.piece_number = piece_number;
  set.data_end = 5000;
  return set;
}

// The trailers written straight from the record list, most of it packed in
// small blocks, are byte for byte those written from a copy of every
// record's fields: for an intermediate piece (later pieces' portions left
// out) and the final one, with cut portions, a record without flags and
// names of many lengths.
TEST(SetTrailerTest, TrailersFromThePackedListMatchThoseFromACopy) {
  BKFileNodeList list(512);
  std::vector<std::u16string> names;
  for (int i = 0; i < 300; ++i) {
    auto node = std::make_unique<BKFileNode>();
    // Records 0, 50, 100 and so on up to 250 are folders, whose names grow by one letter each;
    // file names run from 1 to 37 characters.
    const bool folder = i % 50 == 0;
    std::u16string name = folder ? u"D:\\src\\d" + std::u16string(i / 50 + 1, u'x')
                                 : std::u16string(1 + i % 37, static_cast<char16_t>(u'a' + i % 26));
    node->SetName(name);
    node->SetPath(folder ? name : u"D:\\src\\d" + std::u16string(i / 50 + 1, u'x') + u"\\" + name);
    node->SetType(folder ? 101 : 100);
    node->SetFlags(i == 7 ? 0 : 0x21);
    // Pieces 1, 2 and 3 get 100 records each. The last of each hundred is a cut portion: record
    // 199 has piece number 2, cut marker 2, cut size 777 and last portion 0.
    node->SetPieceNumber(static_cast<uint8_t>(1 + i / 100));
    node->SetCutMarker(i % 100 == 99 ? static_cast<uint8_t>(i / 100 + 1) : 0);
    node->SetCutSize(i % 100 == 99 ? 777 : 0);
    node->SetLastPortion(i % 100 == 99 ? 0 : 1);
    node->SetOffset(uint64_t(i) * 40);
    node->SetStoredLength(40);
    node->SetSize(uint64_t(i) * 1000);
    node->SetSizeHigh(0);
    node->SetSizeLow(static_cast<uint32_t>(i * 1000));
    node->SetCrcKept(1);
    node->SetCrc(0xA5A50000u + i);
    node->SetLastWriteTime({static_cast<DWORD>(i * 100000), 30000000});
    list.AddTail(std::move(node));
    list.MarkTailWritten();
  }
  // The tail stays unpacked, so both forms of storage are read: 299 packed records and one that is
  // not.
  ASSERT_EQ(list.PackedCount(), 299u);

  std::vector<TrailerRecord> copies;
  // Reads whole nodes through the iterator, a different way into the list than the ForEachFields
  // call used by the source under test.
  for (const auto& ref : list) {
    const BKFileNode& node = *ref;
    names.push_back(node.GetName());
    TrailerRecord record;
    record.attributes = node.GetAttributes();
    record.creation_time = FileTimeToInt64(node.GetCreationTime());
    record.last_access_time = FileTimeToInt64(node.GetLastAccessTime());
    record.last_write_time = FileTimeToInt64(node.GetLastWriteTime());
    record.size = node.GetSize();
    record.type = node.GetType();
    record.piece_number = node.GetPieceNumber();
    record.cut_marker = node.GetCutMarker();
    record.last_portion = node.GetLastPortion();
    record.cut_size = node.GetCutSize();
    record.stored_length = node.GetStoredLength();
    record.offset = node.GetOffset();
    record.flags = node.GetFlags();
    record.crc_kept = node.GetCrcKept();
    record.crc = node.GetCrc();
    copies.push_back(record);
  }
  // Names are assigned once `names` has stopped growing, because growth can move its strings. This
  // holds even if a record's name merely refers to them.
  for (size_t i = 0; i < copies.size(); ++i) copies[i].name = names[i];

  {
    // Each route gets its own set, so whatever one run changes in its set cannot reach the other.
    ContainerSet from_list = SetAt(2);
    ContainerSet from_copy = SetAt(2);
    MemoryOutput a;
    MemoryOutput b;
    std::u16string name_a;
    std::u16string name_b;
    ASSERT_EQ(WriteIntermediateTrailer(from_list, 5000, FileNodeTrailerRecords(&list), a, &name_a), 0);
    ASSERT_EQ(WriteIntermediateTrailer(from_copy, 5000, copies, b, &name_b), 0);
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(name_a, name_b);
  }
  {
    ContainerSet from_list = SetAt(3);
    ContainerSet from_copy = SetAt(3);
    MemoryOutput a;
    MemoryOutput b;
    ASSERT_EQ(WriteFinalTrailer(from_list, 0, FileNodeTrailerRecords(&list), a), 0);
    ASSERT_EQ(WriteFinalTrailer(from_copy, 0, copies, b), 0);
    EXPECT_EQ(a.written, b.written);
    // 299 entries with flags, each a FILE block and its name.
    EXPECT_GT(a.written.size(), 299u * 116);
  }
  // No list: a trailer without entries.
  ContainerSet empty_list = SetAt(1);
  ContainerSet empty_copy = SetAt(1);
  MemoryOutput a;
  MemoryOutput b;
  ASSERT_EQ(WriteFinalTrailer(empty_list, 0, FileNodeTrailerRecords(nullptr), a), 0);
  ASSERT_EQ(WriteFinalTrailer(empty_copy, 0, std::vector<TrailerRecord>{}, b), 0);
  EXPECT_EQ(a.written, b.written);
}

}  // namespace
