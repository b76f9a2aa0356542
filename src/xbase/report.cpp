#include "xbase/report.h"

#include "xbase/failure.h"

namespace xbase {

// The program words the failure: the library only records it.
int ReportError(const std::string& path, const std::string& cause, int status) {
  RecordFailure(path, status, cause);
  return status;
}

}  // namespace xbase
