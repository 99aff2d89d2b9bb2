#pragma once
// What the database fuzz targets share: a scratch database path and a check
// that stops the run.

#include <cstdlib>
#include <string>

#include "db/testing/DbBuilder.h"

namespace kvtest {

// The base path ("day") of the target's database files, in a folder of this
// process removed at exit.
inline const std::string& FuzzScratchBase() {
  static const CTempDir work;
  static const std::string base = work.File("day");
  return base;
}

// A broken expectation: aborts, which the fuzzer reports with the input.
inline void FuzzCheck(bool condition) {
  if (!condition) std::abort();
}

}  // namespace kvtest
