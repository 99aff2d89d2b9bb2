// The names a database file offers for selection.
#include "app/ElementNames.h"

DWORD AddElementNames(CKVOODB& database, const char* path, CObjArray<CKVOO>& available) {
  DWORD code = database.Open(path, FixedRead);
  if (code != 0) return code;
  const int count = database.elements.GetCount();
  for (int i = 0; i < count; ++i) {
    available.InsertSortedUnique(database.elements[i], true);
  }
  database.Close();
  return 0;
}
