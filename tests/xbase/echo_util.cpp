// The library's tests look for its failures on standard error, in its own
// words (the program words them itself, from what the library records).
#include "xbase/failure.h"

namespace {

const bool echo_on = [] {
  xbase::EchoFailures(true);
  return true;
}();

}  // namespace
