#pragma once
// The element names a set of chosen database files offers: those of the
// first and of the last file (sorted by path), each name once, sorted by name
// without regard to case (_stricmp order); of names that compare equal the
// one met first stays. The main dialog's available list and the command
// line's name resolution both come from here.

#include "db/KVOO.h"
#include "db/KVOODB.h"
#include "lib/ObjArray.h"
#include "port/Port.h"

// Opens `path` read-only on `database`, adds a copy of every element of its
// name list (file order, deleted ones included) to `available` unless an
// element of an equal name is there already, and closes it again. Returns 0
// or the open's code (`available` unchanged then).
DWORD AddElementNames(CKVOODB& database, const char* path, CObjArray<CKVOO>& available);

// The names the main dialog lists for the chosen `files` (`count` paths in
// the dialog's order): those of the first file and, when there are two or
// more, of the last, into `available` (AddElementNames). The listing stops
// at the first file that cannot be opened: when the first fails the last is
// not opened and nothing is listed; when the last fails the first file's
// names stay. Returns 0, or the failed open's code with the index of that
// file in `*failed`.
DWORD ListElementNames(CKVOODB& database, const char* const* files, int count,
                       CObjArray<CKVOO>& available, int* failed);
