#include "lib/NewPtrArray.h"

CNewPtrArray::~CNewPtrArray() {
  // Count is lowered before each block goes, so the array never lists a
  // freed block.
  while (m_nCount > 0) {
    --m_nCount;
    g_ScalarMemMgr.Free(m_pBuffer[m_nCount]);
  }
  // The base destructor frees the array's own block.
}
