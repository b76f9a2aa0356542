#include "driver/run.h"

#include "console/console.h"

namespace driver {

int Main(int, char**) {
  console::FlushAll();
  return 0;
}

}  // namespace driver
