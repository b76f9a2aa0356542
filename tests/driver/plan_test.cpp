/*
 * Feeds command lines to ParseArguments and compares the RunPlan that comes back with literal
 * expectations. Options become flags, a date text or an area code, while other words go to
 * list_files and, past the limit, to surplus_list_files. Several tests also ask the plan's own
 * questions, such as DuplicateScan() and AskedForScreen(), which combine flags. The tests share no
 * state, and none of them runs the work a plan describes.
 */
#include "driver/plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using driver::ParseArguments;
using driver::RunPlan;

// Takes a vector so that a test can pass a braced list of words. The list holds no program name,
// so Parse({}) stands for valkr started with nothing behind it.
RunPlan Parse(std::vector<std::string> arguments) { return ParseArguments(arguments); }

TEST(PlanTest, NoArgumentsAtAllAsksForHelp) {
  EXPECT_TRUE(Parse({}).help);
  // One argument, even one that is dropped, is a command line.
  EXPECT_FALSE(Parse({"/X"}).help);
  // This overload receives the program name too, which must be skipped: a count of 1 has to give
  // the same result as the empty list above.
  const char* argv[] = {"valkr"};
  EXPECT_TRUE(ParseArguments(1, argv).help);
}

// Which flag one argument sets: the options are tried in order, compared
// over exactly their own length, with only a to z folded.
TEST(PlanTest, EachArgumentSetsTheFlagOfTheFirstOptionItStartsWith) {
  // The one flag an argument is expected to set. kNone expects every flag to stay false.
  enum Flag {
    kNone,
    kRevision,
    kHelp,
    kRemoveDup,
    kFindDup,
    kRemoveInv,
    kFindInv,
    kAllNodes,
    kFullList,
    kPurge,
    kPurgeMove
  };
  struct Case {
    const char* argument;
    Flag flag;
  };
  // A longer word still matches by its start: "/LIJST" begins with "/L". The reverse does not
  // hold: "/ALL" is shorter than "/ALLNL" and sets nothing.
  const Case cases[] = {
      {"/REV", kRevision},
      {"/rev", kRevision},
      {"/ReVisie", kRevision},
      {"/?", kHelp},
      {"/?x", kHelp},
      {"/C", kRemoveDup},
      {"/c", kRemoveDup},
      {"/CLEAN", kRemoveDup},
      {"/FD", kFindDup},
      {"/fd", kFindDup},
      {"/FDX", kFindDup},
      {"/O", kRemoveInv},
      {"/o", kRemoveInv},
      {"/FO", kFindInv},
      {"/fO", kFindInv},
      {"/ALLNL", kAllNodes},
      {"/allnl", kAllNodes},
      {"/ALLNLX", kAllNodes},
      {"/L", kFullList},
      {"/LIJST", kFullList},
      {"/l", kFullList},
      {"/D010197", kPurge},
      {"/d", kPurge},
      {"/B010197", kPurgeMove},
      {"/b", kPurgeMove},
      // Too short for any option, or no option at all.
      {"/ALL", kNone},
      {"/F", kNone},
      {"/RE", kNone},
      {"/", kNone},
      {"/X", kNone},
      {"/C:", kRemoveDup},
      // The words of every other command-line program, whole and as written.
      {"--help", kHelp},
      {"-h", kHelp},
      {"--version", kRevision},
      {"--HELP", kNone},
      {"-H", kNone},
      {"--helpme", kNone},
      {"-help", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const RunPlan plan = Parse({c.argument});
    // Comparing with == checks both ways: the expected flag must be set and the nine others must
    // stay clear. "/FD" thus fails if it also sets remove_duplicates.
    EXPECT_EQ(plan.revision, c.flag == kRevision);
    EXPECT_EQ(plan.help, c.flag == kHelp);
    EXPECT_EQ(plan.remove_duplicates, c.flag == kRemoveDup);
    EXPECT_EQ(plan.find_duplicates, c.flag == kFindDup);
    EXPECT_EQ(plan.remove_invalid, c.flag == kRemoveInv);
    EXPECT_EQ(plan.find_invalid, c.flag == kFindInv);
    EXPECT_EQ(plan.all_nodes, c.flag == kAllNodes);
    EXPECT_EQ(plan.full_list, c.flag == kFullList);
    EXPECT_EQ(plan.purge, c.flag == kPurge);
    EXPECT_EQ(plan.purge_move, c.flag == kPurgeMove);
    EXPECT_EQ(plan.local_area_code, 0);
    // An argument is kept as a file name only if it has no leading "/" and sets no flag. "--help"
    // leaves the list empty, whereas "--HELP" is expected to land in it.
    EXPECT_EQ(plan.list_files.empty(), c.argument[0] == '/' || c.flag != kNone);
  }
}

// A path begins with "/" and holds another: a list file, whatever option
// its first letters spell.  One "/" alone is still an option or dropped.
TEST(PlanTest, AnAbsolutePathIsAListFileNeverAnOption) {
  // The second "/" may stand anywhere, even directly after the first ("//C") or at the very end
  // ("/REV/"). Without this rule "/dev/null" would start with "/d" and ask for a purge.
  const char* const paths[] = {
      "/opt/lijsten/bbsl0297.lst",
      "/cdrom/bbs/nodelist.003",
      "/lists/nnbl80.lst",
      "/dev/null",
      "/D010197/x",
      "/REV/",
      "//C",
      "/?/",
      "/N071/lijst",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const RunPlan plan = Parse({path});
    EXPECT_EQ(plan.list_files, std::vector<std::string>{path});
    EXPECT_FALSE(plan.help || plan.revision || plan.DuplicateScan() || plan.InvalidNumberScan() ||
                 plan.PurgeByDate() || plan.full_list || plan.all_nodes);
    EXPECT_EQ(plan.local_area_code, 0);
  }
  const RunPlan mixed = Parse({"/L", "/data/x.lst", "y.lst", "/ALLNL"});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(mixed.list_files, (std::vector<std::string>{"/data/x.lst", "y.lst"}));
  EXPECT_TRUE(mixed.full_list);
  EXPECT_TRUE(mixed.all_nodes);
}

TEST(PlanTest, TheNumberAfterNIsReadAsItsLowSixteenBits) {
  struct Case {
    const char* argument;
    int area_code;
  };
  // White space may come first, then at most one sign directly before the digits, and reading
  // stops at the first character that is no digit. The number is decimal despite a leading zero,
  // so "/N010-123" gives 10. The low sixteen bits are taken as signed: 32768 becomes -32768, and
  // 65607 - 65536 leaves 71.
  const Case cases[] = {
      {"/N071", 71},
      {"/n10", 10},
      {"/N", 0},
      {"/N0", 0},
      {"/Nabc", 0},
      {"/N 71", 71},
      {"/N\t\n 71", 71},
      {"/N+71", 71},
      {"/N-71", -71},
      {"/N--71", 0},
      {"/N+-71", 0},
      {"/N- 71", 0},
      {"/N71abc", 71},
      {"/N7 1", 7},
      {"/N010-123", 10},
      {"/N32767", 32767},
      {"/N32768", -32768},
      {"/N65535", -1},
      {"/N65536", 0},
      {"/N65607", 71},
      {"/N-65535", 1},
      {"/N99999999999999999999", -1},  // 10^20 - 1, modulo 2^16
      {"/N000000000071", 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(Parse({c.argument}).local_area_code, c.area_code);
  }
  EXPECT_EQ(Parse({"/N10", "/N071"}).local_area_code, 71) << "a later /N replaces an earlier";
  // A bare /N counts as a later one: it reads as 0 and so cancels the 10 given before it.
  EXPECT_EQ(Parse({"/N10", "/N"}).local_area_code, 0);
}

TEST(PlanTest, DAndBShareOneDateTextTheLastOneWins) {
  // Both flags stay set although there is only one date text, so the plan does not record which of
  // the two options the date came from.
  RunPlan plan = Parse({"/D010197", "/B020297"});
  EXPECT_TRUE(plan.purge);
  EXPECT_TRUE(plan.purge_move);
  EXPECT_EQ(plan.purge_date, "020297");
  plan = Parse({"/b020297", "/d31129"});
  // Five digits stay five; no zero is put in front.
  EXPECT_EQ(plan.purge_date, "31129");
  // Handed on unchecked, whatever follows the two characters.
  EXPECT_EQ(Parse({"/D 1-1-97x"}).purge_date, " 1-1-97x");
  EXPECT_EQ(Parse({"/D"}).purge_date, "");
  EXPECT_FALSE(Parse({"/C"}).PurgeByDate());
}

TEST(PlanTest, ScansRunOnceAndFindOnlyWins) {
  // The pairs are given in opposite orders, /C before /FD but /FO before /O, so the find flag must
  // survive whether it comes first or last.
  RunPlan plan = Parse({"/C", "/FD", "/FO", "/O"});
  EXPECT_TRUE(plan.DuplicateScan());
  EXPECT_TRUE(plan.find_duplicates);
  EXPECT_TRUE(plan.InvalidNumberScan());
  EXPECT_TRUE(plan.find_invalid);
  // Either flag of a pair asks for the scan; the find flag alone tells a report from a removal.
  plan = Parse({"/C"});
  EXPECT_TRUE(plan.DuplicateScan());
  EXPECT_FALSE(plan.find_duplicates);
  EXPECT_FALSE(plan.InvalidNumberScan());
}

TEST(PlanTest, ListFilesAreKeptInOrderUpToTwenty) {
  std::vector<std::string> arguments;
  for (int i = 1; i <= 21; ++i) arguments.push_back("LIJST" + std::to_string(i) + ".TXT");
  // Puts the option between the third and fourth file name, to show that it takes none of the
  // twenty places and does not disturb the order.
  arguments.insert(arguments.begin() + 3, "/L");
  const RunPlan plan = Parse(arguments);
  // Must be an ASSERT, because the loop below indexes up to element 19.
  ASSERT_EQ(plan.list_files.size(), driver::kMaxListFiles);
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(plan.list_files[i - 1], "LIJST" + std::to_string(i) + ".TXT");
  EXPECT_EQ(plan.surplus_list_files, std::vector<std::string>{"LIJST21.TXT"});
  EXPECT_TRUE(plan.full_list);

  // The same file twice is two imports; -C is a file name; an unknown /word
  // is dropped and not counted.
  const RunPlan names = Parse({"A.LST", "/X", "-C", "A.LST", "c", "rev"});
  // "c" and "rev" spell options but lack the slash, so they are file names, as the two checks
  // below confirm.
  EXPECT_EQ(names.list_files, (std::vector<std::string>{"A.LST", "-C", "A.LST", "c", "rev"}));
  EXPECT_FALSE(names.remove_duplicates);
  EXPECT_FALSE(names.revision);
}

TEST(PlanTest, ScreensAreAskedForWhateverElseIsGiven) {
  RunPlan plan = Parse({"LIJST.TXT", "/L", "/?", "/C"});
  EXPECT_TRUE(plan.AskedForScreen());
  EXPECT_TRUE(plan.help);
  // The plan keeps both requests and does not choose between the two screens.
  plan = Parse({"/REV", "/?"});
  EXPECT_TRUE(plan.help);
  EXPECT_TRUE(plan.revision);
  plan = Parse({"LIJST.TXT", "--version", "/L"});
  EXPECT_TRUE(plan.AskedForScreen());
  EXPECT_TRUE(plan.revision);
  EXPECT_FALSE(Parse({"LIJST.TXT", "/L"}).AskedForScreen());
}

}  // namespace
