/*
 * Exercises CScalarArray through its public operations, comparing contents by copying the live
 * elements into std::vector. The cases cover construction and copying, growth along the
 * process-wide g_ScalarMemMgr block sequence (read from its statistics), insertion, removal,
 * zeroed operations, searches in both orders, record types with their own operators, and sources
 * inside the array. A derived class logs its overrides to show which primitives the composite
 * operations reach through the virtual table.
 */
#include "lib/ScalarArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies only the first GetCount elements, so stale bytes left in the block past count never take
// part in a comparison.
template <typename T>
std::vector<T> Items(const CScalarArray<T>& a) {
  return std::vector<T>(a.GetBuffer(), a.GetBuffer() + a.GetCount());
}

CScalarArray<int> Ints(std::initializer_list<int> values) {
  return CScalarArray<int>(values.begin(), static_cast<int>(values.size()));
}

using V = std::vector<int>;

TEST(ScalarArrayTest, ConstructionAndCopy) {
  CScalarArray<int> empty;
  EXPECT_EQ(empty.GetBuffer(), nullptr);
  EXPECT_EQ(empty.GetCapacity(), 0u);

  CScalarArray<int> none(0);
  EXPECT_EQ(none.GetBuffer(), nullptr);
  CScalarArray<int> sized(20);
  EXPECT_EQ(sized.GetCount(), 0);
  EXPECT_GE(sized.GetCapacity(), 120u);  // 80 bytes asked: the 120-byte block

  CScalarArray<int> a = Ints({1, 2, 3});
  CScalarArray<int> b(a);
  EXPECT_NE(a.GetBuffer(), b.GetBuffer());
  EXPECT_EQ(Items(b), V({1, 2, 3}));
  CScalarArray<int> c = Ints({9});
  c = a;
  EXPECT_EQ(Items(c), V({1, 2, 3}));
  const CScalarArray<int>& same = c;
  c = same;  // self-assignment
  EXPECT_EQ(Items(c), V({1, 2, 3}));
  CScalarArray<int> fromEmpty(empty);
  EXPECT_EQ(fromEmpty.GetBuffer(), nullptr);
}

TEST(ScalarArrayTest, GrowthFollowsTheBlockSequence) {
  CScalarArray<char> a;
  // The first Add reaches Reserve(1) with a null buffer, which the manager turns into a fresh
  // allocation of BlockSize(1), the minimum block.
  a.Add('x');
  EXPECT_EQ(g_ScalarMemMgr.GetStats().lastBlockSize, 56u);
  const uint64_t first = a.GetCapacity();
  ASSERT_GE(first, 56u);
  // Every add that fits in the block asks the manager for nothing.
  const auto before = g_ScalarMemMgr.GetStats();
  while (static_cast<uint64_t>(a.GetCount()) < first) a.Add('y');
  // The statistics are process-wide, so this comparison holds only while nothing else allocates
  // between the two snapshots.
  const auto filled = g_ScalarMemMgr.GetStats();
  EXPECT_EQ(filled.allocations, before.allocations);
  EXPECT_EQ(filled.reallocations, before.reallocations);
  // One more crosses the boundary: the next block of the sequence.
  a.Add('z');
  EXPECT_EQ(g_ScalarMemMgr.GetStats().reallocations, filled.reallocations + 1);
  // For char, Reserve asks for count + 1 = first + 1 bytes, so the new block is the sequence size
  // just above first.
  EXPECT_EQ(g_ScalarMemMgr.GetStats().lastBlockSize, g_ScalarMemMgr.BlockSize(first + 1));
  EXPECT_EQ(a.GetCapacity(), g_ScalarMemMgr.Size(a.GetBuffer()));
  EXPECT_EQ(a[0], 'x');
  EXPECT_EQ(a[a.GetCount() - 1], 'z');
}

TEST(ScalarArrayTest, InsertionAndRemoval) {
  CScalarArray<int> a = Ints({1, 2, 3, 4, 5});
  // OpenGap clamps any index at or past count to count, so 7 becomes 5.
  EXPECT_EQ(a.InsertAt(7, 9), 5);  // beyond count appends
  EXPECT_EQ(Items(a), V({1, 2, 3, 4, 5, 9}));
  EXPECT_EQ(a.InsertAt(1, 8), 1);
  EXPECT_EQ(Items(a), V({1, 8, 2, 3, 4, 5, 9}));
  const int two[] = {6, 7};
  EXPECT_EQ(a.InsertAt(0, two, 2), 0);
  EXPECT_EQ(Items(a), V({6, 7, 1, 8, 2, 3, 4, 5, 9}));
  EXPECT_EQ(a.InsertAt(40, two, 0), 40);  // n = 0: nothing, index returned
  EXPECT_EQ(a.GetCount(), 9);
  // Index 40 clamps to the count, 9, and the two elements land at 9 and 10.
  EXPECT_EQ(a.InsertAt(40, two, 2), 9);
  // The removal length clamps to count - index = 11 - 2 = 9, leaving only the first two elements.
  a.RemoveAt(2, 100);
  EXPECT_EQ(Items(a), V({6, 7}));
  a.RemoveAt(0, 1);
  EXPECT_EQ(Items(a), V({7}));

  CScalarArray<int> b = Ints({1, 2, 3, 4, 5});
  EXPECT_EQ(b.Truncate(10), 5);
  EXPECT_EQ(b.Truncate(3), 3);
  b.Append(two, 2);
  EXPECT_EQ(Items(b), V({1, 2, 3, 6, 7}));
  b.Assign(two, 1);
  EXPECT_EQ(Items(b), V({6}));
}

TEST(ScalarArrayTest, ZeroedOperationsAndSetSize) {
  CScalarArray<int> a = Ints({5, 6});
  a.AppendZeroed(2);
  EXPECT_EQ(Items(a), V({5, 6, 0, 0}));
  // {5, 6, 0, 0} becomes {5, 0, 6, 0, 0}; the two-element insert at 0 then shifts everything up by
  // two.
  EXPECT_EQ(a.InsertZeroedAt(1), 1);
  EXPECT_EQ(a.InsertZeroedAt(0, 2), 0);
  EXPECT_EQ(Items(a), V({0, 0, 5, 0, 6, 0, 0}));
  EXPECT_EQ(a.AddZeroed(), 7);
  a.AssignZeroed(3);
  EXPECT_EQ(Items(a), V({0, 0, 0}));

  CScalarArray<int> b = Ints({1, 2, 3, 4});
  b.Truncate(1);
  b.SetSize(4, false);
  EXPECT_EQ(Items(b), V({1, 2, 3, 4}));  // old contents re-exposed
  b.Truncate(1);
  b.SetSize(4, true);
  EXPECT_EQ(Items(b), V({1, 0, 0, 0}));
}

TEST(ScalarArrayTest, SwapsAndHead) {
  CScalarArray<int> a;
  int out = 42;
  EXPECT_FALSE(a.RemoveHead(out));
  EXPECT_EQ(out, 42);
  a = Ints({1, 2, 3});
  EXPECT_FALSE(a.MoveUp(0));
  EXPECT_FALSE(a.MoveDown(2));
  EXPECT_EQ(Items(a), V({1, 2, 3}));
  EXPECT_TRUE(a.MoveUp(2));
  EXPECT_EQ(Items(a), V({1, 3, 2}));
  EXPECT_TRUE(a.MoveDown(0));
  EXPECT_EQ(Items(a), V({3, 1, 2}));
  EXPECT_TRUE(a.RemoveHead(out));
  EXPECT_EQ(out, 3);
  EXPECT_EQ(Items(a), V({1, 2}));

  int dest[4] = {};
  // Only count - index = 1 element exists from index 1, so 1 is copied despite the request for 10.
  EXPECT_EQ(a.CopyRange(dest, 1, 10), 1);
  EXPECT_EQ(dest[0], 2);
  EXPECT_EQ(a.ExtractRange(dest, 0, 1), 1);
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(Items(a), V({2}));
}

TEST(ScalarArrayTest, LinearAndBinarySearches) {
  CScalarArray<int> empty;
  EXPECT_EQ(empty.FindSorted(1, true), -1);
  EXPECT_EQ(empty.FindInsertPosition(1, true), 0);

  CScalarArray<int> dup = Ints({4, 7, 4});
  EXPECT_EQ(dup.AddUnique(4), 0);  // the lower of two equal elements
  EXPECT_EQ(dup.AddUnique(9), 3);

  CScalarArray<int> up = Ints({1, 2, 2, 3});
  EXPECT_EQ(up.FindInsertPosition(2, true), 3);
  EXPECT_EQ(up.FindSorted(2, true), 1);  // first probe: mid = 1
  EXPECT_EQ(up.FindSorted(3, true), 3);
  EXPECT_EQ(up.FindSorted(0, true), -1);
  EXPECT_EQ(up.FindSorted(4, true), -1);
  CScalarArray<int> down = Ints({3, 2, 2, 1});
  EXPECT_EQ(down.FindInsertPosition(2, false), 1);
  EXPECT_EQ(down.FindSorted(1, false), 3);
  EXPECT_EQ(down.FindSorted(3, false), 0);
  EXPECT_EQ(down.FindSorted(5, false), -1);

  EXPECT_EQ(up.InsertSortedUnique(2, true), 2);  // hi = count: first probe mid = 2
  EXPECT_EQ(up.GetCount(), 4);
  // 0 is absent and smaller than every element, so it is inserted at 0, and up becomes {0, 1, 2,
  // 2, 3}.
  EXPECT_EQ(up.InsertSortedUnique(0, true), 0);
  EXPECT_EQ(down.InsertSortedUnique(0, false), 4);
  EXPECT_EQ(Items(down), V({3, 2, 2, 1, 0}));
  EXPECT_EQ(down.InsertSorted(2, false), 1);  // in front of equal ones
  // With up holding {0, 1, 2, 2, 3}, the place behind the two 2s is index 4.
  EXPECT_EQ(up.InsertSorted(2, true), 4);     // behind equal ones
}

TEST(ScalarArrayTest, SortedInsertionKeepsOrderForEveryInstantiation) {
  // Signed char orders negatives first; unsigned char and wchar_t as unsigned.
  CScalarArray<char> c;
  CScalarArray<unsigned char> u;
  for (int v : {5, -3, 100, -128, 0}) {
    c.InsertSorted(static_cast<char>(v), true);
    u.InsertSorted(static_cast<unsigned char>(v), true);
  }
  EXPECT_EQ(std::string(c.GetBuffer(), 5), std::string("\x80\xfd\x00\x05\x64", 5));
  EXPECT_EQ(u[0], 0);
  // static_cast<unsigned char>(-3) is 253 (0xFD), the largest of the five values, so unsigned
  // ordering puts it last.
  EXPECT_EQ(u[4], 0xFD);
  CScalarArray<unsigned long> ul;
  for (unsigned long v : {3ul, 1ul, 2ul}) ul.InsertSortedUnique(v, false);
  EXPECT_EQ(ul[0], 3ul);
  EXPECT_EQ(ul[2], 1ul);
}

// A record that orders by its first field only.
struct SRecord {
  int key;
  int payload;
};
bool operator==(const SRecord& a, const SRecord& b) { return a.key == b.key; }
bool operator<(const SRecord& a, const SRecord& b) { return a.key < b.key; }

TEST(ScalarArrayTest, RecordTypeSuppliesItsOrdering) {
  CScalarArray<SRecord> a;
  a.InsertSorted({2, 20}, true);
  a.InsertSorted({-1, 10}, true);
  a.InsertSorted({2, 21}, true);
  EXPECT_EQ(a[0].key, -1);
  EXPECT_EQ(a[2].payload, 21);  // behind the equal key
  // The array is {-1, 10}, {2, 20}, {2, 21}; the first probe, mid = 1, meets key 2, and the
  // payload of the argument is ignored.
  EXPECT_EQ(a.FindSorted({2, 0}, true), 1);
  EXPECT_EQ(a.AddUnique({-1, 99}), 0);
}

TEST(ScalarArrayTest, SourcesInsideTheArrayItself) {
  CScalarArray<int> a = Ints({1});
  // Each Add reads an element of a block that the growth may move.
  for (int i = 0; i < 200; ++i) a.Add(a[0]);
  EXPECT_EQ(a.GetCount(), 201);
  EXPECT_EQ(a[200], 1);

  CScalarArray<int> b = Ints({1, 2, 3});
  b.Append(b.GetBuffer(), b.GetCount());
  EXPECT_EQ(Items(b), V({1, 2, 3, 1, 2, 3}));
  // The source lies inside the array, so InsertAt first copies the three elements into a temporary
  // array and inserts from that.
  b.InsertAt(1, b.GetBuffer() + 3, 3);
  EXPECT_EQ(Items(b), V({1, 1, 2, 3, 2, 3, 1, 2, 3}));
  b.Assign(b.GetBuffer() + 6, 3);
  EXPECT_EQ(Items(b), V({1, 2, 3}));
  // b[2] is 3; the value is copied before the gap at 0 shifts that slot up.
  b.InsertAt(0, b[2]);
  EXPECT_EQ(Items(b), V({3, 1, 2, 3}));
}

TEST(ScalarArrayTest, ReserveEmptyEmptiesAndKeepsTheBlockWhenItFits) {
  CScalarArray<int> a = Ints({1, 2, 3});
  const int* block = a.GetBuffer();
  // Two ints fit in the existing block, so ReserveEmpty only sets count to 0 and keeps the
  // address.
  a.ReserveEmpty(2);
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(a.GetBuffer(), block);
  // 4000 bytes do not fit; the old block is freed and a new one allocated, so the old elements are
  // not copied.
  a.ReserveEmpty(1000);
  EXPECT_GE(a.GetCapacity(), 4000u);
}

// Overrides of primitives reach the composite operations through the
// virtual table.
class CTracingArray : public CScalarArray<int> {
 public:
  using CScalarArray<int>::CScalarArray;
  void RemoveAll() override {
    log += "RemoveAll;";
    CScalarArray<int>::RemoveAll();
  }
  void RemoveAt(int index, int n) override {
    log += "RemoveAt(" + std::to_string(index) + "," + std::to_string(n) + ");";
    CScalarArray<int>::RemoveAt(index, n);
  }
  // Overriding one InsertAt overload hides the other in this class; the using declaration below
  // brings the pointer overload back.
  int InsertAt(int index, const int& e) override {
    log += "InsertAt(" + std::to_string(index) + ");";
    return CScalarArray<int>::InsertAt(index, e);
  }
  using CScalarArray<int>::InsertAt;
  int Add(const int& e) override {
    log += "Add;";
    return CScalarArray<int>::Add(e);
  }
  void GrowByOne() override {
    log += "Grow;";
    CScalarArray<int>::GrowByOne();
  }
  std::string log;
};

TEST(ScalarArrayTest, CompositeOperationsCallPrimitivesVirtually) {
  const int values[] = {1, 3, 5};
  CTracingArray a(values, 3);
  int dest[3];
  int out;
  struct SCase {
    std::function<void()> op;
    std::string log;
  } cases[] = {
      {[&] { a.Reset(); }, "RemoveAll;"},
      {[&] { a.Assign(values, 3); }, "RemoveAll;"},
      {[&] { a.ReserveEmpty(1); }, "RemoveAll;"},
      {[&] { a.Assign(values, 3); }, "RemoveAll;"},
      {[&] { a.ExtractRange(dest, 1, 2); }, "RemoveAt(1,2);"},
      {[&] { a.RemoveHead(out); }, "RemoveAt(0,1);"},
      {[&] { a.AddUnique(4); }, "Add;Grow;"},
      {[&] { a.InsertSorted(2, true); }, "InsertAt(0);Grow;"},
      {[&] { a.InsertSortedUnique(3, true); }, "InsertAt(1);Grow;"},
      {[&] { a.InsertSortedUnique(3, true); }, ""},
      {[&] { a.AddZeroed(); }, "Grow;"},
      {[&] { a.InsertZeroedAt(0); }, "Grow;"},
  };
  for (auto& c : cases) {
    a.log.clear();
    c.op();
    EXPECT_EQ(a.log, c.log);
  }
  // Traced from {1, 3, 5}: the removals leave the array empty, then 4, 2 and 3 are inserted, the
  // second 3 is found, and zeros are added at the end and at the front.
  EXPECT_EQ(Items(a), V({0, 2, 3, 4, 0}));
}

}  // namespace
