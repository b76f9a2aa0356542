// The process as the program runs in it.
#ifndef VALKR_SYSTEM_PROCESS_H_
#define VALKR_SYSTEM_PROCESS_H_

namespace os {

// Before anything else: past the file size limit (ulimit -f) a write then
// fails with EFBIG and is told like any failed write, instead of a signal
// ending the run with its table half written (POSIX; Windows has no such
// limit).
void PrepareProcess();

}  // namespace os

#endif  // VALKR_SYSTEM_PROCESS_H_
