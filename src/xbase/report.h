// The library's one error display: every failure of a system call or of a
// file's contents is reported here, right after the call that failed, so
// that errno still holds its cause.
#ifndef VALKR_XBASE_REPORT_H_
#define VALKR_XBASE_REPORT_H_

#include <string>

#include "xbase/status.h"

namespace xbase {

// Shows "<path>: <cause>" on standard error and returns status.
int ReportError(const std::string& path, const std::string& cause, int status);
// The same, as a result of the library's own operations.
inline Result Reported(const std::string& path, const std::string& cause, Status status) {
  return Result(ReportError(path, cause, status));
}

}  // namespace xbase

#endif  // VALKR_XBASE_REPORT_H_
