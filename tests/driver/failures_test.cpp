// The real program when its table work fails: what it says, in Dutch and
// before "Klaar.", and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>

#include "common/run_command.h"
#include "driver/driver_util.h"

namespace {

using driver_test::ScratchDir;

const std::string kSkipped = "De rest van het werk aan de database wordt overgeslagen.\n";
const std::string kListFile = VALKR_SOURCE_DIR "/examples/nnbl80.lst";

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// valkr with the arguments in the folder, started by /bin/sh after the
// prefix (a ulimit, a change of user); exit_code is what the shell saw:
// 128 + the signal for a run a signal ended.
Outcome RunValkrAfter(const ScratchDir& dir, const std::string& prefix,
                      const std::string& arguments) {
  const std::string command = "cd '" + dir.path() + "' && " + prefix + " '" VALKR_BINARY "' " +
                              arguments + " >out.txt 2>err.txt; echo $?";
  Outcome run;
  std::string status;
  if (testcommon::RunCommand(command, &status) != 0) return run;
  run.exit_code = std::stoi(status);
  run.out = driver_test::ReadFile(dir.Path("out.txt"));
  run.err = driver_test::ReadFile(dir.Path("err.txt"));
  return run;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// What the run told of its failure: the line once, the rest of the table
// work skipped once, both before "Klaar.".
void ExpectToldOnce(const Outcome& run, const std::string& line) {
  EXPECT_EQ(Occurrences(run.err, line + "\n" + kSkipped), 1u) << run.err;
  EXPECT_EQ(Occurrences(run.err, kSkipped), 1u) << run.err;
  EXPECT_LT(run.err.find(kSkipped), run.err.find("Klaar.\n")) << run.err;
}

void CopyList(const ScratchDir& dir, const char* name) {
  dir.Write(name, driver_test::ReadFile(kListFile));
}

// The numbers of the one summary line "n BBS'n ingelezen, m nieuwe.".
std::pair<long, long> Summary(const Outcome& run) {
  std::smatch numbers;
  if (!std::regex_search(run.out, numbers,
                         std::regex("\n(\\d+) BBS'n ingelezen, (\\d+) nieuwe\\.\n")))
    return {-1, -1};
  return {std::stol(numbers[1]), std::stol(numbers[2])};
}

// The records of a table, counted from its header.
long HeaderRecordCount(const std::string& table) {
  long count = 0;
  for (int i = 7; i >= 4; --i) count = count * 256 + static_cast<unsigned char>(table.at(i));
  return count;
}

TEST(ExitStatus, IsZeroWhenEveryStepDidItsWork) {
  ScratchDir dir;
  CopyList(dir, "L.LST");
  const Outcome run = RunValkrAfter(dir, "", "L.LST /L /D010190");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("overgeslagen"), std::string::npos) << run.err;
}

// A table that another program holds: the import stores nothing and the
// full list after it is not printed, which the run says once, and its exit
// status is 1.
TEST(ExitStatus, IsOneWhenTheTableIsInUseByAnotherProgram) {
  ScratchDir dir;
  CopyList(dir, "L.LST");
  ASSERT_EQ(RunValkrAfter(dir, "", "L.LST").exit_code, 0);
  const std::string table = driver_test::ReadFile(dir.Path("BBS.DBF"));
  const Outcome run = RunValkrAfter(dir, "flock -x BBS.DBF", "L.LST /L");
  EXPECT_EQ(run.exit_code, 1);
  ExpectToldOnce(run, "BBS.DBF is in gebruik door een ander programma.");
  EXPECT_EQ(Summary(run), std::make_pair(0L, 0L)) << run.out;
  EXPECT_EQ(run.out.find("Lijst van bbs'en"), std::string::npos) << run.out;
  EXPECT_EQ(driver_test::ReadFile(dir.Path("BBS.DBF")), table);
}

// Past the file size limit (ulimit -f) a write fails with EFBIG: the run is
// not ended by SIGXFSZ (exit 153), but says what failed and ends with 1.
TEST(ExitStatus, IsOneWhenAWriteFailsPastTheFileSizeLimit) {
  ScratchDir dir;
  dir.Write("N.123", driver_test::ReadFile(VALKR_SOURCE_DIR "/examples/nodelist.123"));
  const Outcome run = RunValkrAfter(dir, "ulimit -f 8;", "N.123 /ALLNL /L");
  EXPECT_EQ(run.exit_code, 1) << run.err;
  ExpectToldOnce(run, "BBS.DBF kan niet worden geschreven: bestand te groot.");
  // The entries counted are those stored, all of them new, not the
  // fifteen nodes of the list.
  const std::pair<long, long> summary = Summary(run);
  EXPECT_EQ(summary.first, summary.second) << run.out;
  EXPECT_EQ(summary.first, HeaderRecordCount(driver_test::ReadFile(dir.Path("BBS.DBF"))));
  EXPECT_EQ(run.out.find("Lijst van bbs'en"), std::string::npos) << run.out;
}

// A table that may only be read: the import's changes cannot be stored.
// The superuser may write any file, so the run is made by another user.
TEST(ExitStatus, IsOneWhenTheTableMayOnlyBeRead) {
  ScratchDir dir;
  CopyList(dir, "L.LST");
  ASSERT_EQ(RunValkrAfter(dir, "", "L.LST").exit_code, 0);
  std::string as_user;
  if (::geteuid() == 0) {
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    std::string ignored;
    if (testcommon::RunCommand(as_user + " true", &ignored) != 0)
      GTEST_SKIP() << "no other user to run as";
  }
  ASSERT_EQ(::chmod(dir.Path("BBS.DBF").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.Path("BBS.MDX").c_str(), 0444), 0);
  const std::string table = driver_test::ReadFile(dir.Path("BBS.DBF"));
  const Outcome run = RunValkrAfter(dir, as_user, "L.LST /L");
  EXPECT_EQ(run.exit_code, 1) << run.err;
  ExpectToldOnce(run, "BBS.DBF kan niet worden geschreven: geen toestemming.");
  EXPECT_EQ(Summary(run), std::make_pair(0L, 0L)) << run.out;
  EXPECT_EQ(driver_test::ReadFile(dir.Path("BBS.DBF")), table);
}

}  // namespace
