#include "lib/NewPtrArray.h"

#include <gtest/gtest.h>

#include "lib/Heap.h"

namespace {

// An object that deletes itself, as a modeless box does when its window goes.
class CSelfDeleting {
 public:
  KV_PRIVATE_HEAP_NEW
  explicit CSelfDeleting(int* destroyed) : m_pDestroyed(destroyed) {}
  virtual ~CSelfDeleting() { ++*m_pDestroyed; }

  // Removes its registry entry and deletes itself; an object that is not
  // registered is left alone.
  bool Finish() {
    const int index = g_NewPtrArray.FindSorted(this, true);
    if (index == -1) return false;
    g_NewPtrArray.RemoveAt(index, 1);
    delete this;
    return true;
  }

 private:
  int* m_pDestroyed;
};

TEST(NewPtrArrayTest, RegisteredObjectsRemoveThemselves) {
  int destroyed = 0;
  const int before = g_NewPtrArray.GetCount();
  CSelfDeleting* objects[5];
  for (auto*& o : objects) {
    o = new CSelfDeleting(&destroyed);
    g_NewPtrArray.InsertSorted(o, true);
  }
  for (int i = 1; i < g_NewPtrArray.GetCount(); ++i) {
    EXPECT_LT(g_NewPtrArray[i - 1], g_NewPtrArray[i]);  // ascending addresses
  }
  EXPECT_TRUE(objects[3]->Finish());
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(g_NewPtrArray.FindSorted(objects[3], true), -1);
  EXPECT_EQ(g_NewPtrArray.GetCount(), before + 4);

  CSelfDeleting loose(&destroyed);
  EXPECT_FALSE(loose.Finish());  // not registered: nothing happens
  EXPECT_EQ(g_NewPtrArray.GetCount(), before + 4);

  for (int i : {0, 1, 2, 4}) EXPECT_TRUE(objects[i]->Finish());
  EXPECT_EQ(destroyed, 5);
  EXPECT_EQ(g_NewPtrArray.GetCount(), before);
}

TEST(NewPtrArrayTest, DestructorFreesWhatIsStillRegistered) {
  // A local registry stands in for the global one at exit; the heap check
  // (AddressSanitizer's leak check in that run) sees every block freed.
  int destroyed = 0;
  {
    CNewPtrArray registry;
    for (int i = 0; i < 3; ++i) registry.InsertSorted(new CSelfDeleting(&destroyed), true);
  }
  EXPECT_EQ(destroyed, 0);  // memory only: no destructor runs
}

}  // namespace
