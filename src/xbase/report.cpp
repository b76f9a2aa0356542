#include "xbase/report.h"

#include "console/console.h"

namespace xbase {

int ReportError(const std::string& path, const std::string& cause, int status) {
  console::Err() << path << ": " << cause;
  console::Err().EndLine();
  return status;
}

}  // namespace xbase
