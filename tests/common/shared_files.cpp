#include "common/shared_files.h"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace testcommon {

std::string SharedPath(const std::string& relative) {
  return std::string(VALKR_SHARED_DIR) + "/" + relative;
}

bool SharedOrSkip(const std::string& relative) {
  if (::access(SharedPath(relative).c_str(), R_OK) == 0) return true;
  // CI has the folder: there a missing file is a fault, not a skip.
  if (std::getenv("VALKR_REQUIRE_SHARED") != nullptr) {
    ADD_FAILURE() << "VALKR_REQUIRE_SHARED is set but " << SharedPath(relative) << " is missing";
    return false;
  }
  // GTEST_SKIP returns from the function it stands in.
  [&] {
    GTEST_SKIP() << "needs " << relative
                 << " of the shared folder beside the repository, which is not there";
  }();
  return false;
}

}  // namespace testcommon
