#include "catalog/file_node.h"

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
  CountedNode(int id, std::vector<int>* destroyed) : id_(id), destroyed_(destroyed) {}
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
    for (int i = 1; i <= 3; ++i) list.AddTail(std::make_unique<CountedNode>(i, &destroyed));
    EXPECT_EQ(list.GetCount(), 3u);
    list.RemoveAll();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(list.IsEmpty());

    BKFileNode* tail = list.AddTail(std::make_unique<CountedNode>(4, &destroyed));
    list.AddTail(std::make_unique<BKFileNode>(*tail))->SetName(u"copy");
    EXPECT_EQ(list.GetTail()->GetName(), u"copy");
    EXPECT_EQ(list.GetHead(), tail);
  }
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3, 4})) << "destruction frees what is left";
}

}  // namespace
