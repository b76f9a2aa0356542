#ifndef VALKR_DRIVER_RUN_H_
#define VALKR_DRIVER_RUN_H_

#include "driver/plan.h"

namespace driver {

// The whole run: parse the arguments, do the work, print a screen; always 0.
int Main(int argc, char** argv);

// The work of a plan that asks for no screen, from the banner to "Klaar.",
// with the table library already set up.
void RunWork(const RunPlan& plan);

}  // namespace driver

#endif  // VALKR_DRIVER_RUN_H_
