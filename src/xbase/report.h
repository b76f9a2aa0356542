// The library's one error display: every failure of a system call or of a
// file's contents is reported here, right after the call that failed, so
// that errno still holds its cause.
#ifndef VALKR_XBASE_REPORT_H_
#define VALKR_XBASE_REPORT_H_

#include <string>

namespace xbase {

// Shows "<path>: <cause>" on standard error and returns status.
int ReportError(const std::string& path, const std::string& cause, int status);

}  // namespace xbase

#endif  // VALKR_XBASE_REPORT_H_
