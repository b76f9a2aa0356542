// The real program killed (SIGKILL) at random moments of imports, purges and
// packs of a generated table.  After each kill:
//   - the next open accepts BBS.DBF/BBS.MDX (and BBSOLD.DBF), and the index
//     agrees with the records (our own walk, and every tenth time also Perl
//     XBase, index_dump and dbfread);
//   - nothing committed before the run is lost: every record the run was
//     not meant to remove is there, found by its number, holding either its
//     old bytes or the bytes the finished run gives it (or, torn by the kill
//     at a page of the file, the new bytes up to a point and the old ones
//     after it); a purge never loses a record from both BBS.DBF and
//     BBSOLD.DBF;
//   - running the same command again to its end gives the table a run
//     without a kill gives.
// Every third time the command is killed twice before the checks, the
// second time perhaps while it repairs what the first kill left.
// VALKR_KILLS sets the number of kills (default 150), VALKR_KILL_SECONDS
// the time they may take (default 50: a slow, sanitized build does fewer).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "reliability/reliability_util.h"

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOldNumbers = 1000;    // in A.LST only
constexpr int kSharedNumbers = 500;  // in A.LST and B.LST
constexpr int kNewNumbers = 500;     // in B.LST only
constexpr int kIndependentCheckEvery = 10;

enum class Kind { kImport, kPurge, kPurgeMove, kPack };

struct Operation {
  std::string name;
  Kind kind;
  std::vector<std::string> args;
  std::string before;  // folder with the state the command starts from
  // Filled by the run without a kill.
  std::map<std::string, std::string> before_records;
  std::map<std::string, std::string> after;      // BBS.DBF: number -> record bytes
  std::map<std::string, std::string> after_old;  // BBSOLD.DBF
  std::size_t archived = 0;                      // its records in use
  double seconds = 0;
};

struct Totals {
  int tried = 0;     // kills sent
  int killed = 0;    // kills that reached a running program
  int states = 0;    // tables left by one or two kills, each checked
  int survived = 0;  // kills after which every check passed
  int torn = 0;      // records found torn by a kill
};

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// Starts the command in work and kills it after delay_us; false when it had
// finished by then.
bool RunAndKill(const std::vector<std::string>& args, const std::string& work, long delay_us) {
  Child child = StartValkr(work, args);
  if (child.pid <= 0) return false;  // never kill(-1, ...): that is every process
  struct timespec pause = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  nanosleep(&pause, nullptr);
  kill(child.pid, SIGKILL);
  return WaitValkr(child).signal == SIGKILL;
}

// A kill can tear the write of a record that crosses a page of the file:
// Linux stops copying between two pages once SIGKILL is pending, and the
// pages already copied stay.  Such a record holds the new bytes up to some
// point and the old ones after it; it keeps its number and its key.
bool TornBetween(const std::string& before, const std::string& after, const std::string& bytes) {
  if (before.size() != bytes.size() || after.size() != bytes.size()) return false;
  std::size_t k = 0;
  while (k < bytes.size() && bytes[k] == after[k]) ++k;
  return bytes.compare(k, std::string::npos, before, k, std::string::npos) == 0 &&
         bytes.compare(1, 16, before, 1, 16) == 0;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& records) {
  std::set<std::string> keys;
  for (const auto& entry : records) keys.insert(entry.first);
  return keys;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir("kill");
    std::vector<std::string> all = DutchNumbers(kOldNumbers + kSharedNumbers + kNewNumbers, 7);
    std::vector<std::string> a(all.begin(), all.begin() + kOldNumbers + kSharedNumbers);
    std::vector<std::string> b(all.begin() + kOldNumbers, all.end());
    std::string lists = root_ + "/lists";
    CopyFolder(root_ + "/no-such-folder", lists);  // an empty folder
    WriteFile(lists + "/A.LST", NodelistText(a, "a"));
    SetFileDate(lists + "/A.LST", 1995, 6, 1);
    WriteFile(lists + "/B.LST", NodelistText(b, "b"));
    SetFileDate(lists + "/B.LST", 1997, 2, 1);

    std::string with_a = root_ + "/with-a", with_ab = root_ + "/with-ab";
    CopyFolder(lists, with_a);
    ASSERT_EQ(RunValkr(with_a, {"A.LST"}).exit_status, 0);
    CopyFolder(lists, with_ab);
    ASSERT_EQ(RunValkr(with_ab, {"A.LST", "B.LST"}).exit_status, 0);
    ASSERT_EQ(ReadOwn(with_ab, "BBS").NumbersInUse().size(), all.size());

    operations_ = {
        {"create and import", Kind::kImport, {"A.LST"}, lists, {}, {}, {}, 0},
        {"import into a table", Kind::kImport, {"B.LST"}, with_a, {}, {}, {}, 0},
        {"purge /D", Kind::kPurge, {"/D010196"}, with_ab, {}, {}, {}, 0},
        {"purge with move /B", Kind::kPurgeMove, {"/B010196"}, with_ab, {}, {}, {}, 0},
        {"duplicate scan and pack /C", Kind::kPack, {"/C"}, with_ab, {}, {}, {}, 0},
    };
    for (Operation& operation : operations_) {
      RunWithoutKill(operation);
      std::cout << operation.name << ": " << operation.seconds << " s without a kill\n";
    }
  }

  void TearDown() override {
    if (!HasFailure()) RemoveTree(root_);
  }

  void RunWithoutKill(Operation& operation) {
    operation.before_records = RecordsByNumber(ReadOwn(operation.before, "BBS"));
    std::string work = root_ + "/reference";
    // The shortest of three runs: on a busy machine one run can take many
    // times as long, and the kills would then mostly come after the end.
    for (int run = 0; run < 3; ++run) {
      CopyFolder(operation.before, work);
      auto start = Clock::now();
      RunResult result = RunValkr(work, operation.args);
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (run == 0 || seconds < operation.seconds) operation.seconds = seconds;
      ASSERT_EQ(result.exit_status, 0) << operation.name;
    }
    ASSERT_EQ(Join(CheckConsistency(work, "BBS", true)), "") << operation.name;
    operation.after = RecordsByNumber(ReadOwn(work, "BBS"));
    if (operation.kind == Kind::kPurgeMove) {
      const TableContents old = ReadOwn(work, "BBSOLD");
      operation.after_old = RecordsByNumber(old);
      operation.archived = old.NumbersInUse().size();
    }
  }

  // What a killed run may leave: the records it was not meant to touch are
  // all there; every record is either as before or as after; nothing else.
  void CheckAfterKill(const Operation& operation, const std::string& work, bool independent,
                      int* torn, std::vector<std::string>* problems) {
    // Killed before it created the table: nothing was committed.
    if (operation.before_records.empty() && !FileExists(work + "/BBS.DBF")) return;
    TableContents contents;
    for (const std::string& problem : CheckConsistency(work, "BBS", independent, &contents))
      problems->push_back(problem);
    if (!problems->empty()) return;
    const std::map<std::string, std::string>& before = operation.before_records;
    std::vector<std::string> in_use = contents.NumbersInUse();
    if (std::adjacent_find(in_use.begin(), in_use.end()) != in_use.end())
      problems->push_back("a number is stored twice");
    std::map<std::string, std::string> now = RecordsByNumber(contents);
    for (const auto& [number, bytes] : now) {
      auto old_version = before.find(number);
      auto new_version = operation.after.find(number);
      bool as_before = old_version != before.end() && old_version->second == bytes;
      bool as_after = new_version != operation.after.end() && new_version->second == bytes;
      if (as_before || as_after) continue;
      if (old_version != before.end() && new_version != operation.after.end() &&
          TornBetween(old_version->second, new_version->second, bytes)) {
        ++*torn;
        continue;
      }
      problems->push_back("record " + number + " is neither as before nor as after");
    }
    // Records the command keeps must all be there.
    for (const auto& [number, bytes] : operation.after) {
      if (before.count(number) > 0 && now.count(number) == 0)
        problems->push_back("record " + number + " of the table before the run is lost");
    }
    if (operation.kind == Kind::kPurgeMove)
      CheckArchiveAfterKill(operation, before, now, work, independent, problems);
  }

  void CheckArchiveAfterKill(const Operation& operation,
                             const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& now, const std::string& work,
                             bool independent, std::vector<std::string>* problems) {
    std::map<std::string, std::string> archived;
    if (FileExists(work + "/BBSOLD.DBF")) {
      TableContents contents;
      for (const std::string& problem : CheckConsistency(work, "BBSOLD", independent, &contents))
        problems->push_back("BBSOLD: " + problem);
      archived = RecordsByNumber(contents);
    }
    for (const auto& [number, bytes] : archived) {
      auto moved = operation.after_old.find(number);
      if (moved == operation.after_old.end() || moved->second != bytes)
        problems->push_back("BBSOLD holds " + number + ", which the purge does not move");
    }
    for (const auto& [number, bytes] : before) {
      if (now.count(number) == 0 && archived.count(number) == 0)
        problems->push_back("record " + number + " is in neither BBS.DBF nor BBSOLD.DBF");
    }
  }

  // The same command run again to its end.
  void CheckRunAgain(const Operation& operation, const std::string& work, bool independent,
                     std::vector<std::string>* problems) {
    RunResult again = RunValkr(work, operation.args);
    if (again.exit_status != 0)
      problems->push_back("the run after the kill exits " + std::to_string(again.exit_status));
    if (again.out.find("Probleem") != std::string::npos ||
        again.out.find("niet gelukt") != std::string::npos)
      problems->push_back("the run after the kill reports: " + again.out.substr(0, 400));
    TableContents contents;
    for (const std::string& problem : CheckConsistency(work, "BBS", independent, &contents))
      problems->push_back(problem);
    if (RecordsByNumber(contents) != operation.after)
      problems->push_back("the table after the run again differs from a run without a kill");
    if (operation.kind == Kind::kPurgeMove) {
      TableContents old;
      for (const std::string& problem : CheckConsistency(work, "BBSOLD", independent, &old))
        problems->push_back("BBSOLD: " + problem);
      // None may be missing, and a record that a kill between the copy and
      // the deletion mark left in both tables is not copied twice.
      std::set<std::string> archived = Keys(RecordsByNumber(old));
      for (const std::string& number : Keys(operation.after_old))
        if (archived.count(number) == 0) problems->push_back("BBSOLD lacks " + number);
      if (old.NumbersInUse().size() != operation.archived)
        problems->push_back("BBSOLD holds " + std::to_string(old.NumbersInUse().size()) +
                            " records, a run without a kill " + std::to_string(operation.archived));
    }
  }

  std::string root_;
  std::vector<Operation> operations_;
};

TEST_F(KillTest, EveryKillLeavesATableThatOpensAndLosesNothingCommitted) {
  ASSERT_FALSE(HasFatalFailure());
  std::mt19937 random(20261222);
  Totals totals;
  const int kills = EnvNumber("VALKR_KILLS", 150);
  const auto deadline = Clock::now() + std::chrono::seconds(EnvNumber("VALKR_KILL_SECONDS", 50));
  std::string work = root_ + "/work";
  for (int attempt = 0; totals.tried < kills && Clock::now() < deadline; ++attempt) {
    const Operation& operation = operations_[attempt % operations_.size()];
    CopyFolder(operation.before, work);
    // Anywhere in the run, slightly past its usual end too.
    long span = std::max(1L, static_cast<long>(operation.seconds * 1.1e6));
    long delay_us = std::uniform_int_distribution<long>(0, span)(random);
    ++totals.tried;
    if (!RunAndKill(operation.args, work, delay_us)) continue;  // it had finished already
    int landed = 1;
    // Every third time the same command is killed once more, now perhaps
    // while it repairs what the first kill left.
    if (attempt % 3 == 2) {
      long second_us = std::uniform_int_distribution<long>(0, span)(random);
      ++totals.tried;
      if (RunAndKill(operation.args, work, second_us)) ++landed;
    }
    totals.killed += landed;
    ++totals.states;
    bool independent = totals.states % kIndependentCheckEvery == 0;
    std::vector<std::string> problems;
    CheckAfterKill(operation, work, independent, &totals.torn, &problems);
    if (problems.empty()) CheckRunAgain(operation, work, independent, &problems);
    EXPECT_EQ(Join(problems), "") << operation.name << ", killed " << landed
                                  << " time(s), first after " << delay_us << " us";
    if (problems.empty()) totals.survived += landed;
    if (HasFailure() && totals.killed - totals.survived >= 3) break;  // enough to show the fault
  }
  std::cout << "kills tried " << totals.tried << ", killed while running " << totals.killed
            << ", survived " << totals.survived << " (" << totals.states << " tables checked, "
            << totals.torn << " records torn at a page)\n";
  RecordProperty("kills_tried", totals.tried);
  RecordProperty("kills_landed", totals.killed);
  RecordProperty("kills_survived", totals.survived);
  RecordProperty("records_torn", totals.torn);
  EXPECT_GT(totals.killed, totals.tried / 3) << "too few kills land while the program runs";
  EXPECT_GE(totals.killed, 25) << "too few kills to mean much";
}

}  // namespace
}  // namespace reliability
