// The loop every fixed-column importer shares: announce the layout, then
// handle the line the detection chain accepted and every line after it.
#ifndef VALKR_LISTS_IMPORT_LOOP_H_
#define VALKR_LISTS_IMPORT_LOOP_H_

#include "console/console.h"
#include "lists/bbslijst.h"

namespace lists {

inline void Announce(console::Stream& stream, const char* text) {
  stream << text;
  stream.EndLine();
}

template <typename HandleLine>
void ImportLines(BBSLIJST& lijst, const char* announcement, HandleLine handle_line) {
  Announce(console::Out(), announcement);
  do {
    handle_line();
  } while (lijst.ReadLine());
}

}  // namespace lists

#endif  // VALKR_LISTS_IMPORT_LOOP_H_
