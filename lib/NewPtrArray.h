#pragma once
// CNewPtrArray: the registry of objects created with new that delete
// themselves later (modeless message boxes). Addresses are kept in ascending
// order.
//
// Protocol: the creator registers the object with InsertSorted(address,
// true). When the object deletes itself it looks its address up with
// FindSorted(address, true); not found (-1): it does nothing more; found: it
// removes that one entry (RemoveAt(index, 1)) and deletes itself through its
// virtual destructor.
//
// At exit the destructor frees the memory of every object still registered,
// from the last entry to the first, without running the objects' destructors.
//
// Thread safety: none; used by the user-interface thread only.

#include "lib/ScalarArray.h"

class CNewPtrArray : public CScalarArray<void*> {
 public:
  CNewPtrArray() = default;
  ~CNewPtrArray() override;
};

// Constructed right after g_ScalarMemMgr and destroyed right before it.
extern CNewPtrArray g_NewPtrArray;
