// The start banner and the two screens printed instead of any work.
#ifndef VALKR_DRIVER_SCREENS_H_
#define VALKR_DRIVER_SCREENS_H_

#include "console/console.h"

namespace driver {

void PrintBanner(console::Stream& out);
void PrintHelpScreen(console::Stream& out);
void PrintRevisionScreen(console::Stream& out);

}  // namespace driver

#endif  // VALKR_DRIVER_SCREENS_H_
