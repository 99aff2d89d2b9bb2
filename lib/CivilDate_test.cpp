/*
 * Checks DaysFromCivil and CivilDayOfWeek against known day counts and weekdays. The cases cover
 * 1970, the leap day of 2000, the non-leap years 1900 and 2100, year 0, negative years and year
 * 9999.
 */
#include "lib/CivilDate.h"

#include <gtest/gtest.h>

namespace {

struct SDateCase {
  int64_t year, month, day;
  int64_t days;   // from 1970-01-01
  int dayOfWeek;  // 0 = Sunday
};

TEST(CivilDate, DaysAndWeekdaysAcrossEraAndLeapBoundaries) {
  // Each weekday is the day count plus 4, modulo 7: for 2000-02-29, 11020 mod 7 gives 2, Tuesday.
  const SDateCase cases[] = {
      {1970, 1, 1, 0, 4},     {1969, 12, 31, -1, 3},    {2000, 2, 29, 11016, 2},
      {2000, 3, 1, 11017, 3}, {1900, 3, 1, -25508, 4},  {2100, 2, 28, 47540, 0},
      {2100, 3, 1, 47541, 1}, {2026, 12, 13, 20800, 0}, {1, 1, 1, -719162, 1},
      {0, 3, 1, -719468, 3},  {-1, 12, 31, -719529, 5}, {9999, 12, 31, 2932896, 5},
  };
  for (const SDateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day);
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days);
    EXPECT_EQ(CivilDayOfWeek(c.year, c.month, c.day), c.dayOfWeek);
  }
}

TEST(CivilDate, MonthsAndDaysOutsideTheirRangeRollOver) {
  EXPECT_EQ(DaysFromCivil(2024, 13, 1), DaysFromCivil(2025, 1, 1));
  EXPECT_EQ(DaysFromCivil(2024, 0, 15), DaysFromCivil(2023, 12, 15));
  EXPECT_EQ(DaysFromCivil(2024, -11, 1), DaysFromCivil(2023, 1, 1));
  EXPECT_EQ(DaysFromCivil(2024, 3, 0), DaysFromCivil(2024, 2, 29));
  EXPECT_EQ(DaysFromCivil(2023, 2, 31), DaysFromCivil(2023, 3, 3));
  EXPECT_EQ(CivilDayOfWeek(2026, 12, 45), CivilDayOfWeek(2027, 1, 14));
  // Month 0 rolls back to December of year -1, and day 0 of that December is November 30.
  EXPECT_EQ(CivilDayOfWeek(0, 0, 0), CivilDayOfWeek(-1, 11, 30));
}

}  // namespace
