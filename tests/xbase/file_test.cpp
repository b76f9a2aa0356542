// The file layer's lock: a lock that another process lets go of within
// about two seconds (as the kernel does some time after a killed process is
// reaped) is waited for; one held longer is refused, and one attempt asked
// for does not wait at all.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "table_util.h"
#include "xbase/file.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child process that holds the lock on path for hold_ms, then exits; it
// holds the lock when this returns.
pid_t HoldLock(const std::string& path, int hold_ms) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    xbase::File file;
    if (file.OpenReadWrite(path) != 0 || file.TryLock() != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
    ::_exit(0);
  }
  char byte = 0;
  ::close(ready[1]);
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return child;
}

TEST(FileLock, AHeldLockIsWaitedForAboutTwoSecondsThenRefused) {
  struct Case {
    const char* what;
    int hold_ms;
    int attempts;
    int expected;
    double at_least_s;
    double at_most_s;
  };
  const Case cases[] = {
      {"let go of after 300 ms", 300, 2, 0, 0.25, 1.5},
      {"held for four seconds", 4000, 2, EWOULDBLOCK, 1.5, 3.5},
      {"one attempt", 4000, 1, EWOULDBLOCK, 0.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tableutil::ScratchDir dir;
    const std::string path = dir.File("LOCKED.DBF");
    tableutil::WriteFile(path, "x");
    const pid_t holder = HoldLock(path, c.hold_ms);
    ASSERT_GT(holder, 0);
    xbase::File file;
    ASSERT_EQ(file.OpenReadWrite(path), 0);
    const auto start = Clock::now();
    EXPECT_EQ(file.LockWithRetries(c.attempts), c.expected);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, c.at_least_s);
    EXPECT_LE(took, c.at_most_s);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
}

// A write through a symbolic link lands at its target: the link stays.  A
// link whose target is not there yet (a table kept elsewhere, before its
// first run) is followed as well, or the first run would put a plain file
// in the link's place.
TEST(FileWrittenPath, IsTheTargetOfALinkAndThePathOtherwise) {
  tableutil::ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0);
  char folder[4096];
  ASSERT_NE(::realpath(dir.File("elsewhere").c_str(), folder), nullptr);
  const std::string real = std::string(folder) + "/REAL.DBF";
  const std::string missing = std::string(folder) + "/MISSING.DBF";
  tableutil::WriteFile(real, "x");
  ASSERT_EQ(::symlink(real.c_str(), dir.File("BBS.DBF").c_str()), 0);
  ASSERT_EQ(::symlink("BBS.DBF", dir.File("LINK2.DBF").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere/MISSING.DBF", dir.File("DANGLING.DBF").c_str()), 0);
  ASSERT_EQ(::symlink("DANGLING.DBF", dir.File("DANGLING2.DBF").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP.DBF", dir.File("LOOP.DBF").c_str()), 0);
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {dir.File("BBS.DBF"), real},
      {dir.File("LINK2.DBF"), real},
      {dir.File("DANGLING.DBF"), missing},
      {dir.File("DANGLING2.DBF"), missing},
      {real, real},
      {dir.File("NONE.DBF"), dir.File("NONE.DBF")},
      {dir.File("LOOP.DBF"), dir.File("LOOP.DBF")},
  };
  for (const auto& c : cases) EXPECT_EQ(xbase::File::WrittenPath(c.name), c.written) << c.name;
}

}  // namespace
