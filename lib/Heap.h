#pragma once
// CHeap: owner of the system's private heap. Every block that the system's
// own code allocates lives on the heap of the global g_Heap (through
// g_ScalarMemMgr); destroying the heap releases every block still on it.
//
// Thread safety: the heap is created serialised, so allocation and freeing
// from several threads are safe.

#include "port/Port.h"

class CHeap {
 public:
  // Creates a growable private heap (no options, initial size 0). A heap that
  // cannot be created stops the program: nothing can run without it.
  CHeap();
  // Destroys the heap and with it every block still allocated on it.
  virtual ~CHeap();

  CHeap(const CHeap&) = delete;
  CHeap& operator=(const CHeap&) = delete;

  HANDLE GetHandle() const { return m_hHeap; }

 private:
  HANDLE m_hHeap;
};

// The private heap; constructed before any other static object of the system
// and destroyed after all of them (see Globals.cpp).
extern CHeap g_Heap;
