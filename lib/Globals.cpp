// The foundation library's global objects, in one translation unit so that
// their order is fixed: the private heap, then the memory manager, then the
// registry of self-deleting objects; destroyed in the reverse order at exit.
// The init_priority values run them before every other static object of the
// program (those have the default, later priority), so any static object of
// the system can allocate in its constructor and free in its destructor.

#include "lib/Heap.h"
#include "lib/NewPtrArray.h"
#include "lib/ScalarMemMgr.h"

CHeap g_Heap __attribute__((init_priority(101)));
CScalarMemMgr g_ScalarMemMgr __attribute__((init_priority(102))) (56);
CNewPtrArray g_NewPtrArray __attribute__((init_priority(103)));
