// Runs console code in a child process whose standard output and standard
// error go where a test wires them, so that the test program's own output
// stays out of the way.
#ifndef VALKR_TESTS_CONSOLE_CONSOLE_UTIL_H_
#define VALKR_TESTS_CONSOLE_CONSOLE_UTIL_H_

#include <functional>
#include <string>

#include "common/file_bytes.h"

namespace console_test {

// A scratch folder under /tmp, removed with its files by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using testcommon::FileExists;
using testcommon::ReadFile;
using testcommon::WriteFile;

// A pseudo-terminal in raw mode (no line-end translation), as a stand-in
// for the user's console.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }
  // Everything written to the terminal so far; closes the parent's slave
  // end first, so call it once, after the child has ended.
  std::string Drain();

 private:
  int master_ = -1;
  int slave_ = -1;
};

struct ChildResult {
  bool exited_normally = false;
  int exit_code = -1;
  long write_calls = -1;  // console write calls made by the body and FlushAll
};

// In a child: `wire` points file descriptors 1 and 2 somewhere, the console
// re-reads them, `body` runs, and the console is flushed.  With
// `exit_from_body` the body is expected to end the process itself.
ChildResult RunInChild(const std::function<void()>& wire, const std::function<void()>& body,
                       bool exit_from_body = false);

// Opens (creating or truncating) a file for writing.
int OpenForWriting(const std::string& path);

}  // namespace console_test

#endif  // VALKR_TESTS_CONSOLE_CONSOLE_UTIL_H_
