// Fixed-column access to LineBuffer for the list parsers.  Columns are
// 0-based byte positions; every column up to 255 lies inside the buffer and
// reads NUL past the end of a short line.
#ifndef VALKR_LISTS_COLUMNS_H_
#define VALKR_LISTS_COLUMNS_H_

#include <cstring>

#include "lists/bbslijst.h"

namespace columns {

inline char At(int column) { return LineBuffer[column]; }
inline bool IsBlank(int column) { return LineBuffer[column] == ' '; }
inline char* Text(int column) { return LineBuffer + column; }

// Ends the field before the column: its text runs to here.
inline void Cut(int column) { LineBuffer[column] = '\0'; }

template <typename... Columns>
void CutAll(Columns... column) {
  (Cut(column), ...);
}

// The same bytes, the line's NUL bytes included.
inline bool Holds(int column, const char* text, std::size_t length) {
  return std::memcmp(LineBuffer + column, text, length) == 0;
}

// Lines of the layouts from 06/94 on begin with "a" or ".".
inline bool HasEntryMark() { return LineBuffer[0] == 'a' || LineBuffer[0] == '.'; }

}  // namespace columns

#endif  // VALKR_LISTS_COLUMNS_H_
