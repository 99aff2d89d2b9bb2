/*
 * Creates the growable private heap or stops the program; the destructor destroys it with every
 * block.
 */
#include "lib/Heap.h"

#include "lib/ScalarMemMgr.h"

CHeap::CHeap() : m_hHeap(HeapCreate(0, 0, 0)) {
  if (m_hHeap == nullptr) {
    KvFatalOutOfMemory("the private heap cannot be created");
  }
}

CHeap::~CHeap() {
  if (m_hHeap != nullptr) {
    HeapDestroy(m_hHeap);
    m_hHeap = nullptr;
  }
}
