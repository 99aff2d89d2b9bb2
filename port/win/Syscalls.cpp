// The system-call table on Windows: the layer here is the system's own
// services, which read no table, so every entry is empty. The tests that
// replace entries to make calls fail are left out of the Windows run
// (kv_add_test's WINDOWS_SKIP in cmake/KvTesting.cmake).

#include "port/Syscalls.h"

SPortSyscalls& PortGetSyscalls() {
  static SPortSyscalls table{};
  return table;
}

const SPortSyscalls& PortDefaultSyscalls() {
  static const SPortSyscalls table{};
  return table;
}
