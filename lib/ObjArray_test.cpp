/*
 * Tests CObjArray's ownership rules with CElement, an element that counts its constructions,
 * assignments and deletions and keeps a set of the live objects. Each test can therefore check how
 * many objects an operation created, reused or deleted. The fixture snapshots the counters with
 * Mark and reports the differences, and TearDown fails the test if any CElement is still alive.
 * The last tests repeat the copy and sorted-insertion checks with the string and stream classes.
 * They check that copies keep their bytes and fields, and that a same-length assignment needs no
 * allocation.
 */
#include "lib/ObjArray.h"

#include "lib/Str.h"
#include "lib/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// An element that counts how it is made and destroyed.
class CElement {
 public:
  KV_PRIVATE_HEAP_NEW
  static inline int created = 0;  // default and copy constructions
  static inline int deleted = 0;
  static inline int assigned = 0;
  // The address of every constructed object not yet destroyed. TearDown requires the set to be
  // empty, so a leaked or never-deleted object shows up there.
  static inline std::set<const CElement*> alive;

  CElement() : value(-1) { Made(); }
  explicit CElement(int v) : value(v) { Made(); }
  CElement(const CElement& other) : value(other.value) { Made(); }
  CElement& operator=(const CElement& other) {
    value = other.value;
    ++assigned;
    return *this;
  }
  virtual ~CElement() {
    ++deleted;
    alive.erase(this);
  }
  // Equality and order by tens make distinct values compare equal. The sorted and unique tests use
  // this to tell a stored copy from an existing match.
  bool operator==(const CElement& o) const { return value / 10 == o.value / 10; }
  bool operator<(const CElement& o) const { return value / 10 < o.value / 10; }

  int value;  // compared by tens, so 20 and 25 are equal

 private:
  void Made() {
    ++created;
    alive.insert(this);
  }
};

std::vector<int> Values(const CAdrArray<CElement>& a) {
  std::vector<int> v;
  for (int i = 0; i < a.GetCount(); ++i) v.push_back(a[i]->value);
  return v;
}
using V = std::vector<int>;

class ObjArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { Mark(); }
  void TearDown() override { EXPECT_TRUE(CElement::alive.empty()) << "objects leaked"; }
  // Called again inside a test to measure only the operation that follows. The counters are static
  // and keep growing across tests.
  void Mark() {
    created0 = CElement::created;
    deleted0 = CElement::deleted;
    assigned0 = CElement::assigned;
  }
  int Created() const { return CElement::created - created0; }
  int Deleted() const { return CElement::deleted - deleted0; }
  int Assigned() const { return CElement::assigned - assigned0; }
  // Each value goes through a stack element that Add copies. Fill itself therefore creates two
  // objects per value and destroys one.
  static void Fill(CObjArray<CElement>& a, std::initializer_list<int> values) {
    for (int v : values) {
      CElement e(v);
      a.Add(&e);
    }
  }
  int created0 = 0, deleted0 = 0, assigned0 = 0;
};

TEST_F(ObjArrayTest, AddStoresACopy) {
  CObjArray<CElement> a;
  CElement source(10);
  a.Add(&source);
  a.InsertAt(0, &source);
  source.value = 99;
  EXPECT_EQ(Values(a), V({10, 10}));
  EXPECT_NE(a[0], &source);
  EXPECT_NE(a[0], a[1]);
}

TEST_F(ObjArrayTest, RemovalDeletesExactlyTheRemovedObjects) {
  CObjArray<CElement> a;
  Fill(a, {0, 10, 20, 30});
  const CElement* keep[] = {a[0], a[3]};
  Mark();
  a.RemoveAt(1, 2);
  EXPECT_EQ(Deleted(), 2);
  EXPECT_EQ(a[0], keep[0]);
  EXPECT_EQ(a[1], keep[1]);
  // Only one element is left at or past index 1, so n of 50 is clamped to 1.
  a.RemoveAt(1, 50);  // clamped
  EXPECT_EQ(Deleted(), 3);
  a.RemoveAll();
  EXPECT_EQ(Deleted(), 4);
  EXPECT_EQ(a.GetCount(), 0);
}

TEST_F(ObjArrayTest, SetCountTruncatesOrAppendsDefaults) {
  CObjArray<CElement> a;
  Fill(a, {0, 10, 20, 30, 40});
  Mark();
  a.SetCount(2);
  EXPECT_EQ(Deleted(), 3);
  EXPECT_EQ(Values(a), V({0, 10}));
  a.SetCount(5);
  EXPECT_EQ(Created(), 3);
  EXPECT_EQ(Values(a), V({0, 10, -1, -1, -1}));
  // 9 is above the count of 5, so nothing is deleted and 5 comes back.
  EXPECT_EQ(a.Truncate(9), 5);
  a.AddZeroed();
  a.InsertZeroedAt(0);
  a.InsertZeroedAt(1, 2);
  // Worked from {0, 10, -1, -1, -1}: AddZeroed appends a sixth object, InsertZeroedAt(0) puts one
  // in front, and InsertZeroedAt(1, 2) puts two more after it, nine in all.
  EXPECT_EQ(Values(a), V({-1, -1, -1, 0, 10, -1, -1, -1, -1}));
  a.AppendZeroed(1);
  EXPECT_EQ(a.GetCount(), 10);
}

TEST_F(ObjArrayTest, AssignmentReusesObjects) {
  struct SCase {
    int from, to;
    int created, deleted;
  } cases[] = {{5, 3, 0, 2}, {3, 5, 2, 0}, {4, 4, 0, 0}, {0, 2, 2, 0}, {2, 0, 0, 2}};
  for (const SCase& c : cases) {
    CObjArray<CElement> target, source;
    for (int i = 0; i < c.from; ++i) target.AddZeroed();
    for (int i = 0; i < c.to; ++i) {
      CElement e(i * 10);
      source.Add(&e);
    }
    std::vector<const CElement*> before(target.GetBuffer(), target.GetBuffer() + target.GetCount());
    Mark();
    target = source;
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    EXPECT_EQ(Created(), c.created);
    EXPECT_EQ(Deleted(), c.deleted);
    EXPECT_EQ(Assigned(), std::min(c.from, c.to));
    ASSERT_EQ(target.GetCount(), c.to);
    for (int i = 0; i < c.to; ++i) {
      EXPECT_EQ(target[i]->value, i * 10);
      EXPECT_NE(target[i], source[i]);
      if (i < c.from) {
        EXPECT_EQ(target[i], before[i]);  // same object, reassigned
      }
    }
  }
}

TEST_F(ObjArrayTest, OtherCopiesWithReuse) {
  CObjArray<CElement> a;
  Fill(a, {1, 2, 3});
  const CElement* first = a[0];
  Mark();
  // The three present objects are reassigned to the default value and one is created, so the first
  // object keeps its address.
  a.AssignZeroed(4);
  EXPECT_EQ(Values(a), V({-1, -1, -1, -1}));
  EXPECT_EQ(a[0], first);
  EXPECT_EQ(Assigned(), 3);

  CElement run[] = {CElement(7), CElement(8)};
  a.AssignObjects(run, 2);
  EXPECT_EQ(Values(a), V({7, 8}));
  EXPECT_EQ(a[0], first);

  CObjArray<CElement> src;
  Fill(src, {0, 10, 20, 30});
  // The range from index 1 is clamped to the three objects there. Two present objects are
  // reassigned and one is created.
  a.AssignRange(src, 1, 10);
  EXPECT_EQ(Values(a), V({10, 20, 30}));
  EXPECT_EQ(a[0], first);

  // A range of itself: the objects outside it go, those inside stay.
  const CElement* middle = a[1];
  Mark();
  // Assigning a range of the array itself first deletes the object behind the range (30), then the
  // one in front (10). The middle object stays in place and no copy is made.
  a.AssignRange(a, 1, 1);
  EXPECT_EQ(Values(a), V({20}));
  EXPECT_EQ(a[0], middle);
  EXPECT_EQ(Deleted(), 2);
  EXPECT_EQ(Created(), 0);

  // A referring array as the source: copies of what it refers to.
  CAdrArray<CElement> refs;
  refs.AssignObjects(run, 2);
  // refs only refers to run's objects; assigning it to the owning array makes copies of them.
  a = refs;
  EXPECT_EQ(Values(a), V({7, 8}));
  EXPECT_NE(a[1], &run[1]);
  CObjArray<CElement> copy(a);
  EXPECT_EQ(Values(copy), V({7, 8}));
  EXPECT_NE(copy[0], a[0]);
  const CObjArray<CElement>& same = copy;
  // operator= sees that the source is this array and does nothing, so the objects survive
  // unchanged.
  copy = same;  // self-assignment
  EXPECT_EQ(Values(copy), V({7, 8}));
}

TEST_F(ObjArrayTest, AppendAndInsertCopies) {
  CObjArray<CElement> a, src;
  Fill(src, {0, 10, 20});
  a.AppendRange(src, 1, 5);
  a += src;
  CElement run[] = {CElement(5), CElement(6)};
  a.AppendObjects(run, 2);
  // AppendRange(src, 1, 5) is clamped to two objects, then += adds all three of src and
  // AppendObjects adds two more.
  EXPECT_EQ(Values(a), V({10, 20, 0, 10, 20, 5, 6}));
  EXPECT_EQ(a.InsertRange(1, src, 2, 1), 1);
  // An index of 100, past the count of 8, lands at the end, so 8 is returned.
  EXPECT_EQ(a.InsertObjects(100, run, 1), 8);
  EXPECT_EQ(a.InsertAt(0, src), 0);
  EXPECT_EQ(Values(a), V({0, 10, 20, 10, 20, 20, 0, 10, 20, 5, 6, 5}));
  std::set<const CElement*> distinct(a.GetBuffer(), a.GetBuffer() + a.GetCount());
  EXPECT_EQ(distinct.size(), 12u);  // every element its own object
}

TEST_F(ObjArrayTest, InsertingIntoItselfCopiesItsObjects) {
  CObjArray<CElement> a;
  Fill(a, {0, 10, 20});
  const CElement* old[] = {a[0], a[1], a[2]};
  Mark();
  // The copies are made into a temporary array before anything moves. The three originals are
  // copied once, and the inserted block shifts 10 and 20 to indices 4 and 5.
  EXPECT_EQ(a.InsertAt(1, a), 1);
  EXPECT_EQ(Values(a), V({0, 0, 10, 20, 10, 20}));
  EXPECT_EQ(Created(), 3);
  EXPECT_EQ(a[0], old[0]);
  EXPECT_EQ(a[4], old[1]);
  EXPECT_EQ(a[5], old[2]);
  // Appending the array to itself: the source pointers lie in the block that Reserve may move, and
  // AppendCopies reads them again afterwards. The six new objects are therefore copies of the old
  // six.
  a += a;
  EXPECT_EQ(a.GetCount(), 12);
  EXPECT_EQ(a[11]->value, 20);
  EXPECT_NE(a[11], a[5]);
}

TEST_F(ObjArrayTest, SortedAndUniqueInsertionStoreCopies) {
  CObjArray<CElement> a;
  for (int v : {20, 10, 25, 0}) {
    CElement e(v);
    // 25 compares equal to 20 and is placed after it.
    a.InsertSorted(&e, true);
  }
  EXPECT_EQ(Values(a), V({0, 10, 20, 25}));
  CElement dup(27);
  Mark();
  // 27 equals 20 by tens, so that object's index, 2, is returned and no copy is made.
  EXPECT_EQ(a.InsertSortedUnique(&dup, true), 2);
  EXPECT_EQ(Created(), 0);
  // 11 matches 10 at index 1. 50 has no match and is appended at index 4.
  EXPECT_EQ(a.AddUnique(CElement(11)), 1);
  EXPECT_EQ(a.AddUnique(CElement(50)), 4);
  EXPECT_EQ(a.GetCount(), 5);
}

TEST_F(ObjArrayTest, TakingObjectsOutDeletesTheQueuedOnes) {
  CObjArray<CElement> a;
  Fill(a, {0, 10, 20, 30});
  CElement out[2];
  Mark();
  // Two objects from index 1 are copied into out and then deleted from the array.
  EXPECT_EQ(a.ExtractObjectsTo(out, 1, 2), 2);
  EXPECT_EQ(out[1].value, 20);
  EXPECT_EQ(Deleted(), 2);
  CElement head;
  EXPECT_TRUE(a.RemoveHead(head));
  EXPECT_EQ(head.value, 0);
  EXPECT_EQ(Deleted(), 3);
  // The count asked for is clamped to the one remaining object, which is copied, not removed.
  EXPECT_EQ(a.CopyObjectsTo(out, 0, 9), 1);
  EXPECT_EQ(Values(a), V({30}));
}

// Handing out a pointer of an owning array is not available on the array.
template <typename A, typename E>
concept ExtractsPointers = requires(A& a, E** dest) {
  a.ExtractRange(dest, 0, 1);
};
template <typename A, typename E>
concept RemovesHeadPointer = requires(A& a, E*& out) {
  a.RemoveHead(out);
};
template <typename A, typename E>
concept RemovesHeadObject = requires(A& a, E& out) {
  a.RemoveHead(out);
};
// The pointer-level removals are private in CObjArray, so neither expression compiles on it. The
// object-level RemoveHead does compile, and so does the public ExtractRange of a plain pointer
// array.
static_assert(!ExtractsPointers<CObjArray<CElement>, CElement>);
static_assert(!RemovesHeadPointer<CObjArray<CElement>, CElement>);
static_assert(RemovesHeadObject<CObjArray<CElement>, CElement>);
static_assert(ExtractsPointers<CScalarArray<CElement*>, CElement>);

TEST_F(ObjArrayTest, PointerLevelRemovalThroughTheBaseHandsOwnershipOver) {
  CObjArray<CElement> a;
  Fill(a, {0, 10, 20});
  // Access is checked on the static type, so the private overrides are reachable through the base
  // reference. They hand out the pointers without deleting the objects.
  CScalarArray<CElement*>& base = a;
  CElement* taken[2] = {};
  Mark();
  EXPECT_EQ(base.ExtractRange(taken, 1, 2), 2);
  CElement* head = nullptr;
  EXPECT_TRUE(base.RemoveHead(head));
  EXPECT_EQ(Deleted(), 0);
  EXPECT_EQ(a.GetCount(), 0);
  // The objects 0, 10 and 20 are now owned by the test, which deletes them so that TearDown finds
  // nothing alive.
  EXPECT_EQ(head->value + taken[0]->value + taken[1]->value, 30);
  delete head;
  delete taken[0];
  delete taken[1];
}

TEST_F(ObjArrayTest, DestructorDeletesEveryObject) {
  Mark();
  {
    CObjArray<CElement> a;
    Fill(a, {0, 10, 20});
  }
  // Fill's temporary elements count on both sides, so equal counts mean every object the array
  // held was deleted as well.
  EXPECT_EQ(Deleted(), Created());
}

// The string and stream element classes of the system.

using CText = CStrA;

std::vector<std::string> Texts(const CObjArray<CText>& a) {
  std::vector<std::string> v;
  for (int i = 0; i < a.GetCount(); ++i) v.push_back(a[i]->GetText());
  return v;
}

TEST(ObjArrayOfStringsTest, SameLengthAssignmentReusesObjectsAndBlocks) {
  CObjArray<CText> target, source;
  for (const char* t : {"alpha", "beta", "gamma"}) {
    CText s(t);
    target.Add(&s);
  }
  for (const char* t : {"one", "two", "six"}) {
    CText s(t);
    source.Add(&s);
  }
  const CText* first = target[0];
  const char* firstBlock = target[0]->GetText();
  // The allocator's counters are compared around an assignment of three strings to three strings.
  const auto before = g_ScalarMemMgr.GetStats();
  target = source;
  const auto after = g_ScalarMemMgr.GetStats();
  // Each existing string object is reassigned in place. The first one keeps its block, into which
  // "one" is written over "alpha".
  EXPECT_EQ(after.allocations, before.allocations);  // no object, no block
  EXPECT_EQ(after.reallocations, before.reallocations);
  EXPECT_EQ(target[0], first);
  EXPECT_EQ(target[0]->GetText(), firstBlock);
  EXPECT_EQ(Texts(target), (std::vector<std::string>{"one", "two", "six"}));

  // The source grows by two default strings, which the target gets as two new copies. Shrinking to
  // one then deletes the target's surplus, while its first object stays.
  source.SetCount(5);  // two default strings: empty
  target = source;
  EXPECT_EQ(Texts(target), (std::vector<std::string>{"one", "two", "six", "", ""}));
  source.SetCount(1);
  target = source;
  EXPECT_EQ(Texts(target), std::vector<std::string>{"one"});
  EXPECT_EQ(target[0], first);
}

TEST(ObjArrayOfStringsTest, SortedInsertionUsesByteOrder) {
  CObjArray<CText> a;
  // InsertSortedUnique drops the second "ab", leaving five strings.
  for (const char* t : {"b", "B", "ab", "\xe9t\xe9", "a", "ab"}) {
    CText s(t);
    a.InsertSortedUnique(&s, true);
  }
  // Unsigned bytes: upper case before lower case, 0xE9 after every letter.
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"B", "a", "ab", "b", "\xe9t\xe9"}));
  EXPECT_EQ(a.FindSorted(CText("b"), true), 3);
  EXPECT_EQ(a.FindSorted(CText("A"), true), -1);  // letter case counts
  CText again("ab");
  // The copy goes to index 0, which RemoveHead then returns.
  EXPECT_EQ(a.InsertSorted(&again, false), 0);  // descending position of a mixed array
  CText out;
  EXPECT_TRUE(a.RemoveHead(out));
  EXPECT_STREQ(out.GetText(), "ab");
}

TEST(ObjArrayOfStreamsTest, CopiesCarryBytesAndHeaderFields) {
  CObjArray<CStream> a;
  // Priorities 2, 1, 2, 0 get RequestIDs 10 to 13 from the count before each insertion.
  for (int priority : {2, 1, 2, 0}) {
    CStream s("data", 4);
    s.Priority = priority;
    s.RequestID = 10 + a.GetCount();
    s.Offset = 512;
    s.MoveMethod = 0;
    a.InsertSorted(&s, true);
  }
  ASSERT_EQ(a.GetCount(), 4);
  const int ids[] = {13, 11, 10, 12};  // priority order, equal priorities in arrival order
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i]->RequestID, ids[i]);

  CObjArray<CStream> b;
  b.AddZeroed();
  const CStream* kept = b[0];
  b = a;  // reuse: the first stream is assigned, the others created
  ASSERT_EQ(b.GetCount(), 4);
  EXPECT_EQ(b[0], kept);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(b[i], a[i]);
    EXPECT_EQ(b[i]->GetCount(), 4);
    EXPECT_EQ(std::memcmp(b[i]->GetBuffer(), "data", 4), 0);
    EXPECT_EQ(b[i]->RequestID, ids[i]);
    EXPECT_EQ(b[i]->Offset, 512);
    EXPECT_EQ(b[i]->MoveMethod, 0u);
  }
  CStream head;
  // The head is the priority-0 stream, a copy with its four bytes.
  EXPECT_TRUE(b.RemoveHead(head));
  EXPECT_EQ(head.Priority, 0);
  EXPECT_EQ(head.RequestID, 13);
  EXPECT_EQ(head.GetCount(), 4);
}

}  // namespace
