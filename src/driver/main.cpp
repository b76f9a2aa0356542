/*
 * Prepares the process first, then exits with driver::Main's result: 1 after a failed run, else 0.
 */
#include "driver/run.h"
#include "system/process.h"

int main(int argc, char** argv) {
  os::PrepareProcess();
  return driver::Main(argc, argv);
}
