#include <csignal>

#include "driver/run.h"

int main(int argc, char** argv) {
  // Past the file size limit (ulimit -f) a write then fails with EFBIG and
  // is told like any failed write, instead of the signal ending the run
  // with its table half written.
  std::signal(SIGXFSZ, SIG_IGN);
  return driver::Main(argc, argv);
}
