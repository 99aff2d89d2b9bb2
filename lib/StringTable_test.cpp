/*
 * Checks that LoadString finds nothing while no table is registered, reads texts from a registered
 * table, and sees only that table's first count entries.
 */
#include "lib/StringTable.h"

#include <gtest/gtest.h>

#include "lib/Str.h"

namespace {

TEST(StringTableTest, LoadStringReadsTheRegisteredTable) {
  CStrA text("old");
  // Registering null sets the count to 0, so the lookup fails and the text is emptied.
  CStringTable::Register(nullptr, 0);
  EXPECT_FALSE(text.LoadString(201)) << "no table registered";
  EXPECT_STREQ(text.GetText(), "");

  static const SStringResource kTable[] = {{201, "&About RAZODOZirazuv..."}, {7, ""}};
  CStringTable::Register(kTable, 2);
  EXPECT_TRUE(text.LoadString(201));
  EXPECT_STREQ(text.GetText(), "&About RAZODOZirazuv...");
  EXPECT_TRUE(text.LoadString(7)) << "an empty string is still a string";
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(text.LoadString(202));
  EXPECT_STREQ(text.GetText(), "");

  CStringTable::Register(kTable, 1);
  EXPECT_FALSE(text.LoadString(7)) << "only count entries";
  // Leaves no table registered for later tests. kTable is static, so its entries stay valid while
  // registered.
  CStringTable::Register(nullptr, 0);
}

}  // namespace
