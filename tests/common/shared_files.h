// The folder ../shared beside the repository: tables and indexes that other
// programs made, and the index checker mdxcheck.py.  A clone on its own has
// no such folder; the checks that need it are then skipped, with the reason,
// and every other check of the same test still runs.
#ifndef VALKR_TESTS_COMMON_SHARED_FILES_H_
#define VALKR_TESTS_COMMON_SHARED_FILES_H_

#include <string>

namespace testcommon {

// The path of a file under ../shared.
std::string SharedPath(const std::string& relative);

// Whether ../shared holds the file.  When it does not, the running test is
// marked skipped with the reason and goes on; a check of it that fails
// still fails it.  With VALKR_REQUIRE_SHARED in the environment (CI) a
// missing file fails the test instead.
bool SharedOrSkip(const std::string& relative);

// SharedOrSkip for the index checker.
inline bool MdxCheckOrSkip() { return SharedOrSkip("tools/mdxcheck.py"); }

}  // namespace testcommon

// Ends the test as skipped when the file is not there: for a test that has
// nothing to check without it.
#define VALKR_SKIP_WITHOUT_SHARED(relative) \
  if (!testcommon::SharedOrSkip(relative)) return

#endif  // VALKR_TESTS_COMMON_SHARED_FILES_H_
