#ifndef VALKR_DRIVER_RUN_H_
#define VALKR_DRIVER_RUN_H_

namespace driver {

// The whole run: parse the arguments, do the work, print a screen; always 0.
int Main(int argc, char** argv);

}  // namespace driver

#endif  // VALKR_DRIVER_RUN_H_
