// The targets built with FUZZ_NO_SHARED_MAPS run as on a file system that
// refuses shared writable mappings (FUSE with direct I/O, some network file
// systems): a seccomp filter has every such mmap fail with ENODEV, so the
// table, its append journal and a pack journal left beside it are read and
// written by system calls, the way the library goes there.
#ifndef VALKR_FUZZ_NO_SHARED_MAPS_H_
#define VALKR_FUZZ_NO_SHARED_MAPS_H_

#include <linux/seccomp.h>

#include <cerrno>

#include "common/seccomp_filter.h"

namespace fuzz {

// False where no filter can be set (another machine, or a system without
// seccomp): the target then runs with mappings, as the plain one does.
inline bool RefuseSharedWritableMaps() {
  return testcommon::SetSeccompFilter(
      testcommon::SharedWritableMapRule(SECCOMP_RET_ERRNO | (ENODEV & SECCOMP_RET_DATA)));
}

}  // namespace fuzz

#endif  // VALKR_FUZZ_NO_SHARED_MAPS_H_
