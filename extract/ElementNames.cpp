// The names a database file offers for selection.
#include "extract/ElementNames.h"

DWORD AddElementNames(CKVOODB& database, const char* path, CObjArray<CKVOO>& available) {
  DWORD code = database.Open(path, FixedRead);
  // A failed open returns before any name is added, so `available` keeps only what earlier calls
  // put there.
  if (code != 0) return code;
  const int count = database.elements.GetCount();
  for (int i = 0; i < count; ++i) {
    available.InsertSortedUnique(database.elements[i], true);
  }
  database.Close();
  return 0;
}

DWORD ListElementNames(CKVOODB& database, const char* const* files, int count,
                       CObjArray<CKVOO>& available, int* failed) {
  if (count <= 0) return 0;
  // Only the first and last paths are read: with count 3, files 0 and 2 are opened and file 1
  // never is; with count 1, the loop runs once, so the single file is not read twice.
  const int listed[] = {0, count - 1};
  for (int k = 0; k < (count > 1 ? 2 : 1); ++k) {
    const DWORD code = AddElementNames(database, files[listed[k]], available);
    if (code != 0) {
      // The index reported is the position in `files`, 0 or count - 1, not the loop counter.
      if (failed != nullptr) *failed = listed[k];
      return code;
    }
  }
  return 0;
}
