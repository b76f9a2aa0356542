// The library's one record of failures: every failure of a system call or of a
// file's contents is reported here, right after the call that failed, so
// that errno still holds its cause.
#ifndef VALKR_XBASE_REPORT_H_
#define VALKR_XBASE_REPORT_H_

#include <string>

#include "xbase/status.h"

namespace xbase {

// Records the failure for the program to word (failure.h) and returns
// status.
int ReportError(const std::string& path, const std::string& cause, int status);
// The same, as a result of the library's own operations.
inline Result Reported(const std::string& path, const std::string& cause, Status status) {
  return Result(ReportError(path, cause, status));
}

}  // namespace xbase

#endif  // VALKR_XBASE_REPORT_H_
