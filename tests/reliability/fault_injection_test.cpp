// Injected file faults during an import, a purge with move and a pack, run
// in-process as the driver runs them.  For every operation number n of the
// file layer (writes, truncates, syncs, renames, creates), one run fails at
// n, in each way the layer can fail, until a run no longer reaches n.  After
// each run:
//   - the failure was reported: the run printed a line that the run without
//     a fault does not print;
//   - the next open, in a fresh library context, accepts BBS.DBF/BBS.MDX and
//     BBSOLD.DBF/BBSOLD.MDX, and each index agrees with its records;
//   - nothing committed before the failure is lost: every number of the
//     table before the run is in BBS.DBF or, moved by the purge, in
//     BBSOLD.DBF; no number is stored twice; the import stores its new
//     numbers in list order, so those that made it are the first ones of
//     the list; once the import has finished, every number it stored stays
//     in BBS.DBF, since the purge removes only older records.
// The faults stay armed while the run closes its tables, since a full disk
// does not empty itself at the end of a run; the persistent plans are also
// run disarmed before the close, the way the disk comes back.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "database/bbsdatabase.h"
#include "gtest/gtest.h"
#include "lists/bbslijst.h"
#include "reliability/reliability_util.h"
#include "xbase/file.h"

namespace reliability {
namespace {

constexpr int kOldOnly = 12;
constexpr int kShared = 8;
constexpr int kNewOnly = 14;
constexpr long kMaxOperations = 5000;  // far beyond what the run needs

struct Plan {
  const char* name;
  xbase::FaultPlan::Kind kind;
  bool persistent;
  bool disarm_before_close;
};

const Plan kPlans[] = {
    {"short write", xbase::FaultPlan::kShortWrite, false, false},
    {"write error", xbase::FaultPlan::kWriteError, false, false},
    {"failed rename", xbase::FaultPlan::kRenameError, false, false},
    {"full disk", xbase::FaultPlan::kDiskFull, true, false},
    {"full disk, freed before the close", xbase::FaultPlan::kDiskFull, true, true},
    {"short writes from then on", xbase::FaultPlan::kShortWrite, true, false},
};

struct Outcome {
  bool triggered = false;
  bool triggered_in_import = false;
  std::string output;  // standard output and standard error
};

std::set<std::string> Pieces(const std::string& text) {
  std::set<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!piece.empty()) pieces.insert(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.insert(piece);
  return pieces;
}

std::set<std::string> ToSet(const std::vector<std::string>& numbers) {
  return std::set<std::string>(numbers.begin(), numbers.end());
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir("faults");
    std::vector<std::string> all = DutchNumbers(kOldOnly + kShared + kNewOnly, 11);
    old_only_.assign(all.begin(), all.begin() + kOldOnly);
    before_.assign(all.begin(), all.begin() + kOldOnly + kShared);
    new_only_.assign(all.begin() + kOldOnly + kShared, all.end());
    std::vector<std::string> b(all.begin() + kOldOnly, all.end());
    before_dir_ = root_ + "/before";
    CopyFolder(root_ + "/no-such-folder", before_dir_);  // an empty folder
    WriteFile(before_dir_ + "/A.LST", NodelistText(before_, "a"));
    SetFileDate(before_dir_ + "/A.LST", 1995, 6, 1);
    WriteFile(before_dir_ + "/B.LST", NodelistText(b, "b"));
    SetFileDate(before_dir_ + "/B.LST", 1997, 2, 1);
    ASSERT_EQ(RunValkr(before_dir_, {"A.LST"}).exit_status, 0);
    ASSERT_EQ(ReadOwn(before_dir_, "BBS").NumbersInUse().size(), before_.size());
  }

  void TearDown() override {
    if (!HasFailure()) RemoveTree(root_);
  }

  // The import of B.LST, the purge moving what is older than 1 January
  // 1996, and a removing duplicate scan, which packs once more.
  Outcome RunCommands(const std::string& work, const xbase::FaultPlan& plan,
                      bool disarm_before_close) {
    Outcome outcome;
    CopyFolder(before_dir_, work);
    ScopedChdir here(work);
    CapturedConsole console(root_ + "/console");
    StartLibrary();
    xbase::ArmFaults(plan);
    ImportListFile("B.LST", false);
    outcome.triggered_in_import = xbase::FaultTriggered();
    if (Database != nullptr) {
      Database->Purge("010196", true);
      Database->FindDuplicates(true);
    }
    if (disarm_before_close) {
      outcome.triggered = xbase::FaultTriggered();
      xbase::DisarmFaults();
    }
    StopLibrary();
    if (!disarm_before_close) {
      outcome.triggered = xbase::FaultTriggered();
      xbase::DisarmFaults();
    }
    console.Finish();
    outcome.output = console.Out() + "\n" + console.Err();
    return outcome;
  }

  // normal_output: what the run without a fault prints; null for that run.
  std::vector<std::string> CheckAfterFault(const std::string& work, const Outcome& outcome,
                                           const std::set<std::string>* normal_output,
                                           bool independent) {
    std::vector<std::string> problems;
    if (normal_output != nullptr) {
      bool reported = false;
      for (const std::string& piece : Pieces(outcome.output))
        reported = reported || normal_output->count(piece) == 0;
      if (!reported) problems.push_back("the failure was not reported");
    }

    for (const std::string& problem : CheckConsistency(work, "BBS", independent))
      problems.push_back(problem);
    std::vector<std::string> in_use = ReadOwn(work, "BBS").NumbersInUse();
    std::vector<std::string> archived;
    if (FileExists(work + "/BBSOLD.DBF")) {
      for (const std::string& problem : CheckConsistency(work, "BBSOLD", independent))
        problems.push_back("BBSOLD: " + problem);
      archived = ReadOwn(work, "BBSOLD").NumbersInUse();
    }
    if (std::adjacent_find(in_use.begin(), in_use.end()) != in_use.end())
      problems.push_back("a number is stored twice");
    std::set<std::string> stored = ToSet(in_use), moved = ToSet(archived);
    for (const std::string& number : before_)
      if (!stored.count(number) && !moved.count(number)) problems.push_back("lost " + number);
    for (const std::string& number : archived)
      if (!ToSet(before_).count(number))
        problems.push_back("BBSOLD holds " + number + ", which was not in the table");

    std::size_t new_stored = 0;
    while (new_stored < new_only_.size() && stored.count(new_only_[new_stored])) ++new_stored;
    for (std::size_t i = new_stored; i < new_only_.size(); ++i)
      if (stored.count(new_only_[i]) || moved.count(new_only_[i]))
        problems.push_back("new number " + new_only_[i] + " stored after a missing earlier one");
    if (!outcome.triggered_in_import) {
      if (new_stored != new_only_.size()) problems.push_back("a finished import lost new numbers");
      for (std::size_t i = kOldOnly; i < before_.size(); ++i)
        if (!stored.count(before_[i]))
          problems.push_back("a finished import's number " + before_[i] + " left BBS.DBF");
    }
    return problems;
  }

  std::string root_, before_dir_;
  std::vector<std::string> before_, old_only_, new_only_;
};

TEST_F(FaultInjectionTest, EveryFailurePointIsReportedAndLosesNothingCommitted) {
  ASSERT_FALSE(HasFatalFailure());
  std::string work = root_ + "/work";

  // The run without a fault, counting the operations it does.
  Outcome normal = RunCommands(work, {xbase::FaultPlan::kWriteError, LONG_MAX, false}, false);
  ASSERT_FALSE(normal.triggered);
  ASSERT_EQ(Join(CheckAfterFault(work, normal, nullptr, true)), "");
  ASSERT_EQ(ToSet(ReadOwn(work, "BBSOLD").NumbersInUse()), ToSet(old_only_));
  std::set<std::string> normal_output = Pieces(normal.output);
  const std::vector<std::string> normal_numbers = ReadOwn(work, "BBS").NumbersInUse();

  // VALKR_FAULT_AT=PLAN:N runs only that one (PLAN counted from 0), to
  // look at one failure closely.
  int only_plan = -1;
  long only_n = 0;
  if (const char* only = std::getenv("VALKR_FAULT_AT"))
    std::sscanf(only, "%d:%ld", &only_plan, &only_n);

  long injected = 0;
  for (const Plan& plan : kPlans) {
    if (only_plan >= 0 && &plan != &kPlans[only_plan]) continue;
    int failures = 0;
    long n = only_plan >= 0 ? only_n : 1;
    for (; n <= kMaxOperations && (only_plan < 0 || n == only_n); ++n) {
      Outcome outcome =
          RunCommands(work, {plan.kind, n, plan.persistent}, plan.disarm_before_close);
      if (!outcome.triggered) break;  // the run no longer reaches operation n
      // The file layer counts every operation for every kind of fault, but a
      // failed rename only fails renames (and creates, truncates, syncs): at a
      // write it lets the write through; and a failure that the program
      // mends on the spot (an archive made again when its index could not
      // be put in place) is no failure of the run.  A run that then did
      // exactly what the run without a fault did met no failure.
      if (Pieces(outcome.output) == normal_output &&
          ReadOwn(work, "BBS").NumbersInUse() == normal_numbers)
        continue;
      ++injected;
      std::vector<std::string> problems =
          CheckAfterFault(work, outcome, &normal_output, n % 25 == 0);
      EXPECT_EQ(Join(problems), "") << plan.name << " at operation " << n << "; the run printed:\n"
                                    << outcome.output.substr(0, 2000);
      if (!problems.empty() && ++failures >= 3) break;  // enough to show the fault
    }
    if (only_plan < 0) {
      EXPECT_LT(n, kMaxOperations) << plan.name;
    }
    std::cout << plan.name << ": faults injected at operations 1 to " << n - 1 << "\n";
  }
  std::cout << "failure points injected: " << injected << "\n";
  RecordProperty("failure_points", static_cast<int>(injected));
}

long LargestFile(const std::string& dir) {
  long largest = 0;
  for (const char* name : {"BBS.DBF", "BBS.MDX", "BBSOLD.DBF", "BBSOLD.MDX"})
    largest = std::max(largest, static_cast<long>(ReadFile(dir + "/" + name).size()));
  return largest;
}

// The real program with a file size limit, so that its writes fail as on a
// full disk wherever the limit falls: it must say in Dutch what went wrong,
// exit 1, and leave files that the next run opens with nothing committed
// lost.
TEST_F(FaultInjectionTest, RealProgramOnAFullDiskSaysSoExitsOneAndLosesNothingCommitted) {
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> args = {"/C", "B.LST", "/B010196"};
  std::string work = root_ + "/work";
  CopyFolder(before_dir_, work);
  RunResult normal = RunValkr(work, args);
  ASSERT_EQ(normal.exit_status, 0);
  std::vector<std::string> normal_numbers = ReadOwn(work, "BBS").NumbersInUse();
  std::set<std::string> normal_output = Pieces(normal.out + "\n" + normal.err);
  const long largest = LargestFile(work);

  int faulted = 0;
  for (long limit = 0; limit <= largest + 2048; limit += 256) {
    CopyFolder(before_dir_, work);
    RunResult run = RunValkr(work, args, limit);
    Outcome outcome;
    outcome.output = run.out + "\n" + run.err;
    outcome.triggered = Pieces(outcome.output) != normal_output;
    EXPECT_EQ(run.exit_status, outcome.triggered ? 1 : 0)
        << "limit " << limit << ", signal " << run.signal << "\n"
        << run.err;
    if (outcome.triggered) {
      EXPECT_NE(run.err.find("bestand te groot."), std::string::npos) << "limit " << limit << "\n"
                                                                      << run.err;
      EXPECT_LT(run.err.find("bestand te groot."), run.err.find("Klaar.")) << "limit " << limit;
    }
    outcome.triggered_in_import = true;  // not known from outside; the weaker checks
    if (!outcome.triggered) {
      EXPECT_EQ(ReadOwn(work, "BBS").NumbersInUse(), normal_numbers) << "limit " << limit;
      continue;
    }
    ++faulted;
    std::vector<std::string> problems =
        CheckAfterFault(work, outcome, &normal_output, limit % 4096 == 0);
    EXPECT_EQ(Join(problems), "") << "limit " << limit << "; the run printed:\n"
                                  << outcome.output.substr(0, 2000);
  }
  EXPECT_GT(faulted, 0);
  std::cout << "file size limits that made the program fail: " << faulted << "\n";
  RecordProperty("failing_limits", faulted);
}

}  // namespace
}  // namespace reliability
