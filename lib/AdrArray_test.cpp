/*
 * Checks CAdrArray with elements whose equality and order ignore letter case. Equal objects at
 * different addresses can then be told apart by their tags. Each test builds arrays over the
 * fixture's items or a local array. It then compares the tags reached through the stored pointers,
 * which shows both which objects are referred to and in what order.
 */
#include "lib/AdrArray.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// An element whose equality and order look at the name without letter case,
// as database elements do; the tag tells equal elements apart.
struct SItem {
  std::string name;
  int tag = 0;
};
bool operator==(const SItem& a, const SItem& b) {
  if (a.name.size() != b.name.size()) return false;
  for (size_t i = 0; i < a.name.size(); ++i) {
    if (std::tolower(a.name[i]) != std::tolower(b.name[i])) return false;
  }
  return true;
}
// Both names are lowercased into copies and compared as strings, so neither "ABD" nor "abd" is
// less than the other, which agrees with operator==.
bool operator<(const SItem& a, const SItem& b) {
  std::string x, y;
  for (char c : a.name) x += static_cast<char>(std::tolower(c));
  for (char c : b.name) y += static_cast<char>(std::tolower(c));
  return x < y;
}

std::vector<int> Tags(const CAdrArray<SItem>& a) {
  std::vector<int> tags;
  for (int i = 0; i < a.GetCount(); ++i) tags.push_back(a[i]->tag);
  return tags;
}
using V = std::vector<int>;

class AdrArrayTest : public ::testing::Test {
 protected:
  SItem items[5] = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}};
};

TEST_F(AdrArrayTest, RangesAndObjectRunsAreClamped) {
  CAdrArray<SItem> src;
  src.AssignObjects(items, 5);
  EXPECT_EQ(src[4], &items[4]);  // addresses, never copies

  CAdrArray<SItem> a;
  // Only two elements of the five remain from index 3, so the count 10 is clamped to 2.
  a.AssignRange(src, 3, 10);
  EXPECT_EQ(Tags(a), V({3, 4}));
  a.AppendRange(src, 0, 1);
  a.AppendObjects(items + 1, 2);
  EXPECT_EQ(Tags(a), V({3, 4, 0, 1, 2}));
  // The count 7 is clamped to the one pointer left at index 4, which goes in at index 1.
  EXPECT_EQ(a.InsertRange(1, src, 4, 7), 1);
  EXPECT_EQ(Tags(a), V({3, 4, 4, 0, 1, 2}));
  EXPECT_EQ(a.InsertRange(9, src, 5, 3), 9);  // nothing left in src: index returned
  EXPECT_EQ(a.InsertObjects(0, items + 2, 1), 0);
  EXPECT_EQ(a.InsertAt(99, &items[1]), 7);
  EXPECT_EQ(Tags(a), V({2, 3, 4, 4, 0, 1, 2, 1}));

  a = src;
  EXPECT_EQ(Tags(a), V({0, 1, 2, 3, 4}));
  a += src;
  EXPECT_EQ(a.GetCount(), 10);
  // Source and destination are the same array: count 10 minus index 8 leaves 2 pointers, which
  // become the whole array.
  a.AssignRange(a, 8, 5);  // a range of itself
  EXPECT_EQ(Tags(a), V({3, 4}));
}

TEST_F(AdrArrayTest, InsertingIntoItselfDoubles) {
  CAdrArray<SItem> a;
  a.AssignObjects(items, 3);
  // All three pointers go in at index 1. The inserted run is the original 0, 1, 2, not pointers
  // shifted by the insertion itself.
  EXPECT_EQ(a.InsertAt(1, a), 1);
  EXPECT_EQ(Tags(a), V({0, 0, 1, 2, 1, 2}));
  a.operator+=(a);
  EXPECT_EQ(a.GetCount(), 12);
  EXPECT_EQ(a[11], &items[2]);
}

TEST_F(AdrArrayTest, ObjectSearchesCompareObjectsWithTieRules) {
  SItem named[] = {{"abc", 0}, {"ABD", 1}, {"Abd", 2}, {"abe", 3}};
  CAdrArray<SItem> up;
  for (auto& s : named) up.InsertSorted(&s, true);
  EXPECT_EQ(Tags(up), V({0, 1, 2, 3}));  // equal names: behind the earlier one
  EXPECT_EQ(up.FindSorted(SItem{"ABE"}, true), 3);
  // With lo 0 and hi 3 the first probe is mid 1, where ABD is already equal, so the later equal
  // Abd is never reached.
  EXPECT_EQ(up.FindSorted(SItem{"abd"}, true), 1);  // first probe mid = 1
  EXPECT_EQ(up.FindSorted(SItem{"abz"}, true), -1);
  EXPECT_EQ(up.FindInsertPosition(SItem{"aBd"}, true), 3);
  SItem again{"ABC", 9};
  EXPECT_EQ(up.InsertSortedUnique(&again, true), 0);  // refused: abc is there
  EXPECT_EQ(up.GetCount(), 4);
  EXPECT_EQ(up.AddUnique(SItem{"abd"}), 1);

  CAdrArray<SItem> down;
  for (auto& s : named) down.InsertSorted(&s, false);
  EXPECT_EQ(Tags(down), V({3, 2, 1, 0}));  // equal names: in front of the earlier one
  // In descending order (abe, Abd, ABD, abc), abd goes in front of the equal Abd, at index 1.
  EXPECT_EQ(down.FindInsertPosition(SItem{"abd"}, false), 1);
  EXPECT_EQ(down.FindSorted(SItem{"abc"}, false), 3);
  SItem low{"aaa", 7};
  EXPECT_EQ(down.InsertSortedUnique(&low, false), 4);

  CAdrArray<SItem> empty;
  EXPECT_EQ(empty.FindSorted(SItem{"x"}, true), -1);
  EXPECT_EQ(empty.FindInsertPosition(SItem{"x"}, false), 0);
}

TEST_F(AdrArrayTest, CopyingObjectsOut) {
  CAdrArray<SItem> a;
  a.AssignObjects(items, 4);
  SItem out[3];
  // Only two elements follow index 2 of four, so out receives c and d.
  EXPECT_EQ(a.CopyObjectsTo(out, 2, 5), 2);
  EXPECT_EQ(out[1].tag, 3);
  EXPECT_EQ(a.ExtractObjectsTo(out, 0, 1), 1);
  EXPECT_EQ(out[0].name, "a");
  EXPECT_EQ(Tags(a), V({1, 2, 3}));
  SItem head;
  EXPECT_TRUE(a.RemoveHead(head));
  EXPECT_EQ(head.tag, 1);
  EXPECT_EQ(items[1].tag, 1);  // referred objects are never touched
  a.RemoveAll();
  EXPECT_FALSE(a.RemoveHead(head));
}

}  // namespace
