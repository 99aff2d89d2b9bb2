#pragma once
// The program's string table: texts of its resources by identifier (string
// 201 is the about item's "&About RAZODOZirazuv..."). The table itself lives
// with the program's resources (res/Strings.h); the program registers it once
// at start-up and CStr::LoadString reads it. Without a registered table every
// lookup finds nothing.
//
// Thread safety: register before other threads look up; lookups may then run
// on any thread.

#include <atomic>

#include "port/Port.h"

struct SStringResource {
  UINT id;
  const char* text;
};

class CStringTable {
 public:
  // Makes the count entries at table the program's string table (null or 0:
  // none). The entries must stay valid while the program runs.
  static void Register(const SStringResource* table, int count) {
    Count().store(0, std::memory_order_relaxed);
    Table().store(table, std::memory_order_relaxed);
    Count().store(table != nullptr && count > 0 ? count : 0, std::memory_order_release);
  }
  // The text of string id, or null when the table has none.
  static const char* Find(UINT id) {
    const int count = Count().load(std::memory_order_acquire);
    const SStringResource* table = Table().load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      if (table[i].id == id) {
        return table[i].text;
      }
    }
    return nullptr;
  }

 private:
  static std::atomic<const SStringResource*>& Table() {
    static std::atomic<const SStringResource*> table{nullptr};
    return table;
  }
  static std::atomic<int>& Count() {
    static std::atomic<int> count{0};
    return count;
  }
};
