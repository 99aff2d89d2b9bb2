#pragma once
// Day arithmetic of the proleptic Gregorian calendar, shared by everything
// that turns a date into a day count: the day of the week of a header time,
// the elapsed time of an extraction run, the time stamps of decoded slots.

#include <cstdint>

namespace civil_date_detail {

// a / b rounded towards minus infinity, and the remainder that goes with it.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

}  // namespace civil_date_detail

// Days from 1970-01-01 to the given date. Months outside 1-12 and days
// outside the month roll over into the neighbouring ones, so that every
// value has a defined result.
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  using civil_date_detail::FloorDiv;
  using civil_date_detail::FloorMod;
  year += FloorDiv(month - 1, 12);
  month = FloorMod(month - 1, 12) + 1;
  // Years counted from March, so that a leap day ends its year.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = FloorDiv(y, 400);
  int64_t yearOfEra = y - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + (day - 1);
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Day of the week (0 = Sunday) of the given date, rolled over as above.
constexpr int CivilDayOfWeek(int64_t year, int64_t month, int64_t day) {
  constexpr int64_t kThursday = 4;  // 1970-01-01
  return static_cast<int>(
      civil_date_detail::FloorMod(DaysFromCivil(year, month, day) + kThursday, 7));
}
