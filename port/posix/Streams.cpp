// Standard output as bytes: POSIX streams carry bytes as they are written.

#include "port/Port.h"

BOOL SetStandardOutputBinary() { return TRUE; }
