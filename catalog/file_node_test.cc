/*
 * Checks the record class, the list that owns and packs the records, and the arena below it. The
 * packing tests rest on a chain of helpers: MakeRecord derives every trailer field from a seed,
 * WalkOf collects such records with a written mark for each, and Fill replays them into a list.
 * The list is then read forwards, backwards and through ForEachFields and compared with the
 * originals, so a field lost in packing shows up as a difference.
 */
#include "catalog/file_node.h"

#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/text.h"

namespace {

TEST(FileNodeTest, FromListingTakesListingFieldsOnly) {
  WIN32_FIND_DATAW listing{};
  listing.dwFileAttributes = 0x20;
  listing.ftCreationTime = {1, 2};
  listing.ftLastAccessTime = {3, 4};
  listing.ftLastWriteTime = {5, 6};
  listing.nFileSizeHigh = 7;
  listing.nFileSizeLow = 8;
  // The listing's own reserved word must not reach the record; GetReserved1 is expected to be 0
  // below.
  listing.dwReserved0 = 99;
  CopyToField(listing.cFileName, MAX_PATH, u"report.txt");

  BKFileNode node(listing, u"C:\\Data\\report.txt");
  EXPECT_EQ(node.GetName(), u"report.txt");
  EXPECT_EQ(node.GetPath(), u"C:\\Data\\report.txt");
  EXPECT_EQ(node.GetAttributes(), 0x20u);
  EXPECT_EQ(FileTimeToInt64(node.GetCreationTime()), FileTimeToInt64({1, 2}));
  EXPECT_EQ(FileTimeToInt64(node.GetLastAccessTime()), FileTimeToInt64({3, 4}));
  EXPECT_EQ(FileTimeToInt64(node.GetLastWriteTime()), FileTimeToInt64({5, 6}));
  EXPECT_EQ(node.GetSizeHigh(), 7u);
  EXPECT_EQ(node.GetSizeLow(), 8u);
  EXPECT_EQ(node.GetSize(), 0u) << "the walk sets the whole size";
  EXPECT_EQ(node.GetReserved1(), 0u);
  EXPECT_EQ(node.GetFlags(), 0u);
  EXPECT_EQ(node.GetType(), 0u);
  EXPECT_TRUE(node.GetSpare1().empty());
  EXPECT_TRUE(node.GetSpare2().empty());
}

// Each field gets a value of its own, so a copy that dropped or swapped fields would fail. A field
// added to BKFileNode needs a line in both halves of this test.
TEST(FileNodeTest, CopyCarriesEveryField) {
  BKFileNode node;
  node.SetName(u"n");
  node.SetPath(u"p");
  node.SetSpare1(u"s1");
  node.SetSpare2(u"s2");
  node.SetReserved1(1);
  node.SetReserved2(2);
  node.SetCreationTime({3, 3});
  node.SetLastAccessTime({4, 4});
  node.SetLastWriteTime({5, 5});
  node.SetAttributes(6);
  node.SetSizeHigh(7);
  node.SetSizeLow(8);
  node.SetSize(9);
  node.SetFlags(10);
  node.SetPieceNumber(11);
  node.SetCutMarker(12);
  node.SetLastPortion(13);
  node.SetCutSize(14);
  node.SetStoredLength(15);
  node.SetOffset(16);
  node.SetType(17);
  node.SetCrcKept(18);
  node.SetCrc(19);
  node.SetReserved3(20);
  node.SetReserved4(21);
  node.SetReserved5(22);

  BKFileNode copy(node);
  EXPECT_EQ(copy.GetName(), u"n");
  EXPECT_EQ(copy.GetPath(), u"p");
  EXPECT_EQ(copy.GetSpare1(), u"s1");
  EXPECT_EQ(copy.GetSpare2(), u"s2");
  EXPECT_EQ(copy.GetReserved1(), 1u);
  EXPECT_EQ(copy.GetReserved2(), 2u);
  EXPECT_EQ(FileTimeToInt64(copy.GetCreationTime()), FileTimeToInt64({3, 3}));
  EXPECT_EQ(FileTimeToInt64(copy.GetLastAccessTime()), FileTimeToInt64({4, 4}));
  EXPECT_EQ(FileTimeToInt64(copy.GetLastWriteTime()), FileTimeToInt64({5, 5}));
  EXPECT_EQ(copy.GetAttributes(), 6u);
  EXPECT_EQ(copy.GetSizeHigh(), 7u);
  EXPECT_EQ(copy.GetSizeLow(), 8u);
  EXPECT_EQ(copy.GetSize(), 9u);
  EXPECT_EQ(copy.GetFlags(), 10u);
  EXPECT_EQ(copy.GetPieceNumber(), 11);
  EXPECT_EQ(copy.GetCutMarker(), 12);
  EXPECT_EQ(copy.GetLastPortion(), 13u);
  EXPECT_EQ(copy.GetCutSize(), 14u);
  EXPECT_EQ(copy.GetStoredLength(), 15u);
  EXPECT_EQ(copy.GetOffset(), 16u);
  EXPECT_EQ(copy.GetType(), 17u);
  EXPECT_EQ(copy.GetCrcKept(), 18u);
  EXPECT_EQ(copy.GetCrc(), 19u);
  EXPECT_EQ(copy.GetReserved3(), 20u);
  EXPECT_EQ(copy.GetReserved4(), 21);
  EXPECT_EQ(copy.GetReserved5(), 22u);
}

// Records that note their destruction, to see the list's ownership.
class CountedNode : public BKFileNode {
 public:
  // The vector is borrowed and written from the destructor, so it must outlive every list that
  // holds such a record.
  CountedNode(int id, std::vector<int>* destroyed) : id_(id), destroyed_(destroyed) {}
  // Runs when the list deletes through a BKFileNode pointer, which works because the base
  // destructor is virtual.
  ~CountedNode() override { destroyed_->push_back(id_); }

 private:
  int id_;
  std::vector<int>* destroyed_;
};

TEST(FileNodeListTest, OwnsItsRecordsAndFreesThemFromTheHead) {
  std::vector<int> destroyed;
  {
    BKFileNodeList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHead(), nullptr);
    // None of these is marked written, so all three stay whole and are destroyed by RemoveAll, not
    // earlier by packing.
    for (int i = 1; i <= 3; ++i) list.AddTail(std::make_unique<CountedNode>(i, &destroyed));
    EXPECT_EQ(list.GetCount(), 3u);
    list.RemoveAll();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(list.IsEmpty());

    BKFileNode* tail = list.AddTail(std::make_unique<CountedNode>(4, &destroyed));
    // The copy is a plain BKFileNode without an id, so its destruction leaves no trace: the final
    // list ends with 4 although two records were freed.
    list.AddTail(std::make_unique<BKFileNode>(*tail))->SetName(u"copy");
    EXPECT_EQ(list.GetTail()->GetName(), u"copy");
    // The same pointer comes back because an unmarked record stays whole; a packed head would be
    // returned as a separate copy.
    EXPECT_EQ(list.GetHead(), tail);
  }
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3, 4})) << "destruction frees what is left";
}

// A record as the walk makes one, with every field the trailer writes set
// from `seed`.
std::unique_ptr<BKFileNode> MakeRecord(std::u16string_view name, std::u16string_view path,
                                       uint32_t type, uint64_t seed) {
  auto node = std::make_unique<BKFileNode>();
  node->SetName(name);
  node->SetPath(path);
  node->SetType(type);
  node->SetAttributes(static_cast<uint32_t>(seed * 3));
  node->SetCreationTime({static_cast<DWORD>(seed), 1});
  node->SetLastAccessTime({static_cast<DWORD>(seed), 2});
  node->SetLastWriteTime({static_cast<DWORD>(seed), 3});
  // The high half becomes twice the seed and the low half the seed: seed 1 gives 8589934593, with
  // halves 2 and 1. Both are nonzero, so a lost or swapped half shows, and they agree with the
  // size, which Packable requires.
  const uint64_t size = (seed << 33) + seed;
  node->SetSizeHigh(static_cast<uint32_t>(size >> 32));
  node->SetSizeLow(static_cast<uint32_t>(size));
  node->SetSize(size);
  // Setting the lowest bit keeps the flags nonzero for every seed.
  node->SetFlags(static_cast<uint32_t>(seed | 1));
  node->SetPieceNumber(static_cast<uint8_t>(seed % 7 + 1));
  node->SetCutMarker(static_cast<uint8_t>(seed % 3));
  node->SetLastPortion(seed % 2);
  node->SetCutSize(seed * 11);
  node->SetStoredLength(seed * 13);
  node->SetOffset(seed * 17);
  node->SetCrcKept(static_cast<uint32_t>(seed % 2));
  node->SetCrc(static_cast<uint32_t>(seed * 0x9E3779B9u));
  return node;
}

// Reserved values and the spare text are compared too: a packed record must give back their
// defaults and the record that stays whole its own values.
void ExpectSameRecord(const BKFileNode& a, const BKFileNode& b) {
  EXPECT_EQ(a.GetName(), b.GetName());
  EXPECT_EQ(a.GetPath(), b.GetPath());
  EXPECT_EQ(a.GetType(), b.GetType());
  EXPECT_EQ(a.GetAttributes(), b.GetAttributes());
  EXPECT_EQ(FileTimeToInt64(a.GetCreationTime()), FileTimeToInt64(b.GetCreationTime()));
  EXPECT_EQ(FileTimeToInt64(a.GetLastAccessTime()), FileTimeToInt64(b.GetLastAccessTime()));
  EXPECT_EQ(FileTimeToInt64(a.GetLastWriteTime()), FileTimeToInt64(b.GetLastWriteTime()));
  EXPECT_EQ(a.GetSizeHigh(), b.GetSizeHigh());
  EXPECT_EQ(a.GetSizeLow(), b.GetSizeLow());
  EXPECT_EQ(a.GetSize(), b.GetSize());
  EXPECT_EQ(a.GetFlags(), b.GetFlags());
  EXPECT_EQ(a.GetPieceNumber(), b.GetPieceNumber());
  EXPECT_EQ(a.GetCutMarker(), b.GetCutMarker());
  EXPECT_EQ(a.GetLastPortion(), b.GetLastPortion());
  EXPECT_EQ(a.GetCutSize(), b.GetCutSize());
  EXPECT_EQ(a.GetStoredLength(), b.GetStoredLength());
  EXPECT_EQ(a.GetOffset(), b.GetOffset());
  EXPECT_EQ(a.GetCrcKept(), b.GetCrcKept());
  EXPECT_EQ(a.GetCrc(), b.GetCrc());
  EXPECT_EQ(a.GetReserved1(), b.GetReserved1());
  EXPECT_EQ(a.GetReserved4(), b.GetReserved4());
  EXPECT_EQ(a.GetSpare1(), b.GetSpare1());
}

// The records of a small walk: a drive root, folders, files in them, a file
// whose folder has no record, a cut file's portions, a name longer than a
// block, a record that cannot be packed and one whose row was never written.
struct Walked {
  // Parallel to `written`: index i of both describes the same record.
  std::vector<BKFileNode> expected;
  std::vector<bool> written;
};

Walked WalkOf(int files_per_folder) {
  Walked walk;
  auto add = [&walk](std::unique_ptr<BKFileNode> node, bool written = true) {
    // Stores a copy, so the expected values stay apart from what a list later packs or destroys.
    walk.expected.push_back(*node);
    walk.written.push_back(written);
  };
  uint64_t seed = 1;
  // The first record whose path is its name, so it gets folder number 0 in the list; the three
  // folders below get 1 to 3.
  add(MakeRecord(u"D:", u"D:", 101, seed++));
  for (int folder = 0; folder < 3; ++folder) {
    const std::u16string path = u"D:\\data\\f" + std::u16string(1, u'0' + folder);
    add(MakeRecord(path, path, 101, seed++));
    for (int i = 0; i < files_per_folder; ++i) {
      // The letter repeats after 26 files. With 40 files per folder, the last 14 have the names
      // and paths of the first 14, which the list must keep as separate records.
      const std::u16string name = u"file" + std::u16string(1, u'a' + i % 26) + u".txt";
      add(MakeRecord(name, path + u"\\" + name, 100, seed++));
    }
  }
  // Its folder is the drive root D:, so the path is kept as folder number 0.
  add(MakeRecord(u"root.txt", u"D:\\root.txt", 100, seed++));
  // No record has the path E:\elsewhere, so this path is stored in full; the same goes for
  // Mail\Inbox.pst below.
  add(MakeRecord(u"lone.txt", u"E:\\elsewhere\\lone.txt", 100, seed++));
  add(MakeRecord(u"Inbox.pst", u"Mail\\Inbox.pst", 100, seed++));
  // A file cut across three pieces: three portions under one name.
  for (int portion = 0; portion < 3; ++portion) {
    // Folder f1 is no longer the latest folder here, so the lookup has to find an earlier one.
    add(MakeRecord(u"big.bin", u"D:\\data\\f1\\big.bin", 100, seed++));
  }
  // The name alone takes 6000 bytes, more than all but the largest block size used with this walk.
  const std::u16string long_name(3000, u'n');
  add(MakeRecord(long_name, u"D:\\data\\f2\\" + long_name, 100, seed++));
  auto reserved = MakeRecord(u"odd.txt", u"D:\\data\\f0\\odd.txt", 100, seed++);
  // Either of these two values is enough to make Packable refuse the record.
  reserved->SetReserved1(5);
  reserved->SetSpare1(u"kept");
  add(std::move(reserved));
  // Not marked written, so it must stay whole even after another record follows it.
  add(MakeRecord(u"refused.txt", u"D:\\data\\f0\\refused.txt", 100, seed++), false);
  add(MakeRecord(u"after.txt", u"D:\\data\\f0\\after.txt", 100, seed++));
  return walk;
}

void Fill(BKFileNodeList& list, const Walked& walk) {
  for (size_t i = 0; i < walk.expected.size(); ++i) {
    list.AddTail(std::make_unique<BKFileNode>(walk.expected[i]));
    // The mark follows the add at once, so the record is packed when the next one is added. The
    // last record is marked as well but stays whole, since nothing follows it.
    if (walk.written[i]) list.MarkTailWritten();
  }
}

TEST(FileNodeListTest, PackedRecordsReadBackWholeAcrossBlockBoundaries) {
  // Block sizes below one record, around a few and the normal one.
  for (size_t block : {64u, 200u, 1000u, 4096u, 256u * 1024}) {
    SCOPED_TRACE(block);
    // Gives 1 + 3 * 41 + 10 = 134 records, of which 131 end up packed. A block size of 64 is below
    // the 96 fixed bytes of a packed slot, so the arena has to go beyond the size asked for.
    const Walked walk = WalkOf(40);
    BKFileNodeList list(block);
    Fill(list, walk);
    ASSERT_EQ(list.GetCount(), walk.expected.size());
    // Everything but the tail, the record that cannot be packed and the one
    // whose row was not written is packed.
    EXPECT_EQ(list.PackedCount(), walk.expected.size() - 3);

    size_t i = 0;
    // Reading through the iterator makes a whole copy of each packed record; GetHead and the
    // backward pass below then get the same copies.
    for (const auto& record : list) {
      ASSERT_LT(i, walk.expected.size());
      SCOPED_TRACE(i);
      ExpectSameRecord(*record, walk.expected[i]);
      ++i;
    }
    EXPECT_EQ(i, walk.expected.size());
    ExpectSameRecord(*list.GetHead(), walk.expected.front());
    ExpectSameRecord(*list.GetTail(), walk.expected.back());

    // Backwards from the end, one record at a time.
    auto at = list.end();
    // The index runs from the last record down to 0, so the iterator is stepped back once per
    // record and stops at begin().
    for (size_t back = walk.expected.size(); back-- > 0;) {
      --at;
      ASSERT_EQ(at->get()->GetPath(), walk.expected[back].GetPath()) << back;
    }
    EXPECT_TRUE(at == list.begin());

    // The trailer's view: every field and name, in order, without copies.
    i = 0;
    EXPECT_EQ(list.ForEachFields([&](const FileNodeFields& fields) {
      const BKFileNode& want = walk.expected[i++];
      EXPECT_EQ(fields.name, want.GetName());
      EXPECT_EQ(fields.offset, want.GetOffset());
      EXPECT_EQ(fields.cut_size, want.GetCutSize());
      EXPECT_EQ(fields.crc, want.GetCrc());
      EXPECT_EQ(fields.piece_number, want.GetPieceNumber());
      EXPECT_EQ(FileTimeToInt64(fields.last_write_time), FileTimeToInt64(want.GetLastWriteTime()));
      return 0;
    }), 0);
    EXPECT_EQ(i, walk.expected.size());

    // A visit that fails stops the walk with its result.
    int visited = 0;
    // The fifth visit returns 77; a count of 5 afterwards shows that no later record was visited.
    EXPECT_EQ(list.ForEachFields([&](const FileNodeFields&) { return ++visited == 5 ? 77 : 0; }), 77);
    EXPECT_EQ(visited, 5);

    // Must also drop the cached copies and folder numbers, which refer to memory that the arena
    // gives up.
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.PackedCount(), 0u);
    EXPECT_EQ(list.BlockBytesHeld(), 0u);
    EXPECT_TRUE(list.begin() == list.end());
    // The list takes records again after being emptied.
    list.AddTail(MakeRecord(u"again", u"again", 101, 1));
    EXPECT_EQ(list.GetHead()->GetName(), u"again");
  }
}

TEST(FileNodeListTest, WrittenRecordsAreKeptInAboutAHundredBytesOfBlocks) {
  constexpr int kFolders = 50;
  constexpr int kFiles = 200;
  BKFileNodeList list;
  for (int folder = 0; folder < kFolders; ++folder) {
    // Two letters make the 50 folder names distinct: folder 2 ends in Ca, folder 28 in Cb.
    const std::u16string path = u"C:\\backup\\source\\folder" + std::u16string(1, u'A' + folder % 26) +
                                std::u16string(1, u'a' + folder / 26);
    list.AddTail(MakeRecord(path, path, 101, 1));
    list.MarkTailWritten();
    for (int i = 0; i < kFiles; ++i) {
      std::u16string name = u"f00000.txt";
      // Writes the number from the right over the zeros: i = 137 puts 7, 3 and 1 at positions 5, 4
      // and 3 and gives f00137.txt.
      for (int digit = 5, n = i; digit > 0; --digit, n /= 10) name[digit] = u'0' + n % 10;
      list.AddTail(MakeRecord(name, path + u"\\" + name, 100, i + 2));
      list.MarkTailWritten();
    }
  }
  // 50 folders with 201 records each are 10050, all packed but the tail. A file takes 96 + 20 =
  // 116 bytes before rounding. Its 36-unit path would add 72 bytes, 720000 over all files, and
  // break the limit below.
  const size_t records = kFolders * (kFiles + 1);
  ASSERT_EQ(list.PackedCount(), records - 1);
  // 96 bytes of fields and the 10-unit name; the paths are not kept twice.
  EXPECT_LT(list.BlockBytesHeld(), records * 120 + RecordArena::kDefaultBlockBytes);
  // Index 2 * 201 + 7 = 409 skips two folders with their files, then the record of the third
  // folder and its files 0 to 5, and so lands on file 6.
  EXPECT_EQ(std::next(list.begin(), 2 * (kFiles + 1) + 7)->get()->GetPath(),
            u"C:\\backup\\source\\folderCa\\f00006.txt");
}

TEST(RecordArenaTest, SlotsNeverStraddleBlocksAndTheLastCanBeGivenBack) {
  RecordArena arena(64);
  uint8_t* first = arena.Append(40);
  uint8_t* second = arena.Append(40);  // does not fit behind the first
  EXPECT_EQ(arena.BlockCount(), 2u);
  uint8_t* large = arena.Append(200);  // a block of its own
  EXPECT_EQ(arena.BlockCount(), 3u);
  EXPECT_EQ(arena.BytesHeld(), 64u + 64u + 200u);
  // Marks in each slot, the last byte of the large one included, show that the slots do not
  // overlap; the first two are read back at the end.
  first[0] = 1;
  second[0] = 2;
  large[199] = 3;

  // The size must be the one given to the matching Append, as the list does with its whole slot.
  arena.TakeBackLast(200);
  arena.Reserve(16);  // the emptied large block has room
  EXPECT_EQ(arena.BlockCount(), 3u);
  uint8_t* small = arena.Append(10);
  EXPECT_EQ(small, large);
  // Leaves the third block empty again, so the walk below has an empty block to pass over.
  arena.TakeBackLast(10);

  std::vector<const uint8_t*> seen;
  // A step of 40 fits because both remaining slots were appended with that size; the arena does
  // not record slot sizes, so its caller has to supply them.
  for (auto at = arena.Begin(); !(at == arena.End()); at = arena.After(at, 40)) {
    seen.push_back(arena.At(at));
  }
  EXPECT_EQ(seen, (std::vector<const uint8_t*>{first, second})) << "empty blocks are passed over";
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(second[0], 2);
  arena.Clear();
  EXPECT_EQ(arena.BytesHeld(), 0u);
  EXPECT_TRUE(arena.Begin() == arena.End());
}

}  // namespace
