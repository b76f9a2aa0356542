/*
 * Hands the command line to driver::Main and returns its result.
 */
#include "driver/run.h"

int main(int argc, char** argv) { return driver::Main(argc, argv); }
