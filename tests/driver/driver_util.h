// Runs the built valkr in a scratch folder and collects what it wrote.
#ifndef VALKR_TESTS_DRIVER_DRIVER_UTIL_H_
#define VALKR_TESTS_DRIVER_DRIVER_UTIL_H_

#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/shared_files.h"

namespace driver_test {

// A scratch folder under /tmp, removed with its files by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  bool Has(const std::string& name) const;
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;
  void Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

using testcommon::FileExists;
using testcommon::ReadFile;
using testcommon::WriteFile;

struct RunResult {
  int exit_code = -1;  // -1: did not end normally
  std::string out;     // standard output alone (separate run)
  std::string err;     // standard error alone (separate run)
};

// Standard output and standard error to two files.
RunResult RunValkr(const ScratchDir& dir, const std::vector<std::string>& arguments);
// Both streams to one file (2>&1): their bytes in the order written.
RunResult RunValkrCombined(const ScratchDir& dir, const std::vector<std::string>& arguments);
// Started without standard output at all (valkr >&-); standard error to a
// file.
RunResult RunValkrWithoutOutput(const ScratchDir& dir, const std::vector<std::string>& arguments);
// Both streams into a pipe whose reader has gone (valkr ... 2>&1 | head,
// after head has ended).
RunResult RunValkrIntoClosedPipe(const ScratchDir& dir, const std::vector<std::string>& arguments);
// Both streams to one file; the list file pipe_name is a pipe that gets
// the lines and then nothing more, while the program waits for more it is
// sent SIGTERM.  exit_code is 128 + the signal that ended it, else -1.
RunResult RunValkrStoppedWhileReading(const ScratchDir& dir, const std::string& pipe_name,
                                      const std::string& lines,
                                      const std::vector<std::string>& arguments);
// Both streams on a pseudo-terminal in raw mode.
RunResult RunValkrOnTerminal(const ScratchDir& dir, const std::vector<std::string>& arguments);

// Today's date as the listings print it: DD/MM/CCYY.
std::string TodayAsListed();

}  // namespace driver_test

#endif  // VALKR_TESTS_DRIVER_DRIVER_UTIL_H_
