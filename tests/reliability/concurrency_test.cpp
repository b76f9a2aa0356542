// Two runs of the program on one folder at once.  The first holds the table:
// after its first list it waits to open a second one, a named pipe that the
// test opens only at the end, and it is stopped with SIGSTOP once it has
// BBS.DBF locked, so that the second run surely meets the lock however fast
// the first imports.  The second must be refused after the library's lock
// retry, say so, change nothing and exit 0; the first then finishes its
// work and the table is consistent.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "reliability/reliability_util.h"

namespace reliability {
namespace {

constexpr char kRefused[] =
    "Probleem bij het cre\x89"
    "eren/openen van de database: BBS.DBF";

// Whether process pid holds a lock on the file with this inode (/proc/locks:
// "1: FLOCK  ADVISORY  WRITE 4711 08:02:1234 0 EOF").
bool HoldsLock(pid_t pid, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, type, mode, access, owner, device;
    fields >> number >> type >> mode >> access;
    if (access == "->") continue;  // a waiter, not a holder
    fields >> owner >> device;
    std::size_t colon = device.rfind(':');
    if (colon == std::string::npos) continue;
    if (owner == std::to_string(pid) && device.substr(colon + 1) == std::to_string(inode))
      return true;
  }
  return false;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Without reaping it, so that WaitValkr still collects its status.
bool Exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the first run's lock";
    dir_ = MakeScratchDir("concurrency");
    std::vector<std::string> all = DutchNumbers(4000, 5);
    first_.assign(all.begin(), all.begin() + 3000);
    second_.assign(all.begin() + 3000, all.end());
    seed_.assign(all.begin(), all.begin() + 50);
    WriteFile(dir_ + "/SEED.LST", NodelistText(seed_, "seed"));
    WriteFile(dir_ + "/FIRST.LST", NodelistText(first_, "first"));
    WriteFile(dir_ + "/SECOND.LST", NodelistText(second_, "second"));
    ASSERT_EQ(mkfifo((dir_ + "/HOLD.LST").c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_EQ(RunValkr(dir_, {"SEED.LST"}).exit_status, 0);
  }
  void TearDown() override {
    if (!HasFailure() && !dir_.empty()) RemoveTree(dir_);
  }

  // Starts the first run and stops it once it holds the lock of BBS.DBF;
  // false when it finished before that could be seen.
  bool StartAndStopHolder(Child* holder) {
    ino_t table = Inode(dir_ + "/BBS.DBF");
    *holder = StartValkrInOwnGroup(dir_, {"FIRST.LST", "HOLD.LST"});
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      if (HoldsLock(holder->pid, table)) {
        // A thread of the run may be inside a write when the signal comes,
        // and finish it later on a busy machine: the files are compared
        // only once every thread has stopped.
        kill(holder->pid, SIGSTOP);
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(holder->pid), &info, WSTOPPED | WEXITED | WNOWAIT) !=
                   0 &&
               errno == EINTR) {
        }
        return info.si_pid == holder->pid && info.si_code == CLD_STOPPED;
      }
      if (Exited(holder->pid)) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // Lets the first run go on: its second list (the pipe) opens, and it is
  // empty.
  void ReleaseHolder(const Child& holder) {
    if (holder.pid <= 0) return;
    kill(holder.pid, SIGCONT);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up && !Exited(holder.pid)) {
      // Without a reader waiting yet, the open fails (ENXIO) instead of
      // blocking.
      const int fd = open((dir_ + "/HOLD.LST").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void CheckRefused(const RunResult& refused, const std::string& what) {
    EXPECT_EQ(refused.exit_status, 1) << what;
    EXPECT_NE(refused.out.find(kRefused), std::string::npos) << what << ":\n" << refused.out;
    // Standard error says why, before "Klaar.".
    EXPECT_NE(refused.err.find("Database \"BBS.DBF\" openen.\n"
                               "BBS.DBF is in gebruik door een ander programma.\n"
                               "De rest van het werk aan de database wordt overgeslagen.\n"),
              std::string::npos)
        << what << ":\n"
        << refused.err;
    EXPECT_LT(refused.err.find("overgeslagen."), refused.err.find("Klaar.")) << what;
  }

  std::string dir_;
  std::vector<std::string> seed_, first_, second_;
};

TEST_F(ConcurrencyTest, SecondRunIsRefusedChangesNothingAndFirstFinishes) {
  ASSERT_FALSE(HasFatalFailure());
  Child holder;
  ASSERT_TRUE(StartAndStopHolder(&holder)) << "the first run never held the lock";
  std::string dbf_before = ReadFile(dir_ + "/BBS.DBF");
  std::string mdx_before = ReadFile(dir_ + "/BBS.MDX");

  // An import, a purge, a removing scan and a listing: each needs the table.
  CheckRefused(RunValkr(dir_, {"SECOND.LST"}), "import");
  CheckRefused(RunValkr(dir_, {"/D010199"}), "purge");
  CheckRefused(RunValkr(dir_, {"/O"}), "removing scan");
  CheckRefused(RunValkr(dir_, {"/L"}), "full list");
  EXPECT_TRUE(ReadFile(dir_ + "/BBS.DBF") == dbf_before) << "a refused run changed BBS.DBF";
  EXPECT_TRUE(ReadFile(dir_ + "/BBS.MDX") == mdx_before) << "a refused run changed BBS.MDX";

  ReleaseHolder(holder);
  RunResult first = WaitValkr(holder);
  EXPECT_EQ(first.exit_status, 0) << "signal " << first.signal << "\n" << first.err;
  EXPECT_EQ(first.out.find("Probleem"), std::string::npos) << first.out;
  EXPECT_EQ(Join(CheckConsistency(dir_, "BBS", true)), "");
  std::vector<std::string> in_use = ReadOwn(dir_, "BBS").NumbersInUse();
  std::set<std::string> stored(in_use.begin(), in_use.end());
  EXPECT_EQ(in_use.size(), first_.size()) << "every number of the first run, once";
  for (const std::string& number : first_) EXPECT_TRUE(stored.count(number)) << number;
}

// The duplicate scan deletes BBS.MDX before it opens the table; while another
// run holds the table, that file must stay.
TEST_F(ConcurrencyTest, RefusedDuplicateScanLeavesTheIndexFile) {
  ASSERT_FALSE(HasFatalFailure());
  Child holder;
  ASSERT_TRUE(StartAndStopHolder(&holder)) << "the first run never held the lock";
  CheckRefused(RunValkr(dir_, {"/C"}), "duplicate scan");
  EXPECT_TRUE(FileExists(dir_ + "/BBS.MDX"));
  ReleaseHolder(holder);
  const RunResult first = WaitValkr(holder);
  EXPECT_EQ(first.exit_status, 0) << "signal " << first.signal << "\n" << first.err;
  EXPECT_EQ(Join(CheckConsistency(dir_, "BBS", true)), "");
}

// Sleeps until the clock's second has just begun, and then for offset more.
void SleepIntoTheSecond(std::chrono::milliseconds offset) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto into = now - std::chrono::duration_cast<std::chrono::seconds>(now);
  std::this_thread::sleep_for(std::chrono::seconds(1) - into + offset);
}

// Each number of a run that was not refused is in the table; a refused run
// left none of its own.
void CheckRunKept(const RunResult& run, const std::vector<std::string>& numbers,
                  const std::set<std::string>& stored, const std::string& what) {
  EXPECT_EQ(run.exit_status, 0) << what;
  const bool refused = run.out.find(kRefused) != std::string::npos;
  for (const std::string& number : numbers) {
    ASSERT_EQ(stored.count(number), refused ? 0u : 1u)
        << what << (refused ? " was refused, but its " : " went on, but lost ") << number << "\n"
        << run.out << run.err;
  }
}

// The second run waits for its lock retry while the first packs: the pack
// puts a new BBS.DBF in place and lets go of the old file.  The lock the
// second then wins on the old file is let go again, and the new file is
// opened and locked in its turn, so that the second's work reaches the table
// under its name (or the second is refused), never a file without a name.
TEST_F(ConcurrencyTest, ARunWaitingWhileAnotherPacksWorksOnTheNewTable) {
  ASSERT_FALSE(HasFatalFailure());
  Child holder;
  ino_t table = Inode(dir_ + "/BBS.DBF");
  holder = StartValkr(dir_, {"FIRST.LST", "HOLD.LST", "/D010190"});
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!HoldsLock(holder.pid, table) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(HoldsLock(holder.pid, table)) << "the first run never held the lock";
  // The second run's first try comes early in a second; the first run's
  // pack falls before its retry at the next one.
  SleepIntoTheSecond(std::chrono::milliseconds(20));
  Child second = StartValkr(dir_, {"SECOND.LST"});
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ReleaseHolder(holder);
  const RunResult first = WaitValkr(holder);
  const RunResult late = WaitValkr(second);
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(Join(CheckConsistency(dir_, "BBS", true)), "");
  std::vector<std::string> in_use = ReadOwn(dir_, "BBS").NumbersInUse();
  std::set<std::string> stored(in_use.begin(), in_use.end());
  CheckRunKept(first, first_, stored, "the first run");
  CheckRunKept(late, second_, stored, "the second run");
}

// Two runs started together where there is no table yet: one makes it, the
// other finds it made and opens it (or is refused while the first holds
// it).  Never a folder without a table, a table that does not open, or a
// run whose records are lost.
TEST_F(ConcurrencyTest, TwoRunsThatBothFindNoTableShareTheOneThatIsMade) {
  ASSERT_FALSE(HasFatalFailure());
  for (int trial = 0; trial < 8; ++trial) {
    for (const char* name : {"/BBS.DBF", "/BBS.MDX", "/BBS.DBJ"})
      std::remove((dir_ + name).c_str());
    Child a = StartValkr(dir_, {"FIRST.LST"});
    Child b = StartValkr(dir_, {"SECOND.LST"});
    const RunResult first = WaitValkr(a);
    const RunResult second = WaitValkr(b);
    ASSERT_TRUE(FileExists(dir_ + "/BBS.DBF")) << "trial " << trial << "\n"
                                               << first.err << second.err;
    ASSERT_EQ(Join(CheckConsistency(dir_, "BBS", trial == 0)), "") << "trial " << trial;
    std::vector<std::string> in_use = ReadOwn(dir_, "BBS").NumbersInUse();
    std::set<std::string> stored(in_use.begin(), in_use.end());
    CheckRunKept(first, first_, stored, "trial " + std::to_string(trial) + ", first run");
    CheckRunKept(second, second_, stored, "trial " + std::to_string(trial) + ", second run");
    EXPECT_FALSE(first.out.find(kRefused) != std::string::npos &&
                 second.out.find(kRefused) != std::string::npos)
        << "trial " << trial << ": both refused";
  }
}

}  // namespace
}  // namespace reliability
