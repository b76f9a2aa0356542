// Dates in the local time of the machine.
#ifndef VALKR_SYSTEM_DATES_H_
#define VALKR_SYSTEM_DATES_H_

#include <cstdint>

namespace os {

struct LocalDate {
  int year = 0;   // 1997
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  // As the number CCYYMMDD.
  long AsNumber() const { return year * 10000L + month * 100L + day; }
};

// Today's date; false when the clock cannot be read, and the date is then
// the day before 1 January 1900 (1900-01-00).
bool Today(LocalDate* date);
// The local date of a moment in seconds since 1970 (UTC); false when it
// cannot be told.
bool LocalDateOf(std::int64_t seconds, LocalDate* date);

}  // namespace os

#endif  // VALKR_SYSTEM_DATES_H_
