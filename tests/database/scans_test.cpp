// The duplicate and invalid-number scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "database/bbsdatabase.h"
#include "database/database_util.h"
#include "database/fields.h"

namespace {

using namespace testutil;

const std::string kDuplicatesTitle = "Vinden van records met gelijke telefoonnummers.\n\n";
const std::string kRemoveDuplicatesTitle =
    "Verwijderen van records met gelijke telefoonnummers.\n\n";
const std::string kInvalidTitle = "Vinden van records met ongeldige telefoonnummers.\n\n";
const std::string kRemoveInvalidTitle =
    "Verwijderen van records met ongeldige telefoonnummers.\n\n";
const std::string kPacking = "Packen van de database, even geduld a.u.b...\n";

struct Captured {
  std::string out;
  std::string err;
};

// Runs the scan between the start and the stop of the capture, so messages from preparing the
// table stay out of the result.
template <typename Scan>
Captured Capture(Scan scan) {
  CapturedOutput captured;
  scan();
  captured.Stop();
  return {captured.out(), captured.err()};
}

// The number is filled up to 16 characters, the width of its field, so short numbers are followed
// by spaces in the report.
std::string Reported(const std::string& number) { return "- " + Padded(number, 16) + "\n"; }

// Builds the spinner text for the next count steps, beginning at the current position. Call it
// before the scan, which moves the position. From position 3, two steps give "|\r" and then "/\r".
std::string Spins(int count) {
  static const char* kSpinner[] = {"/\r", "-\r", "\\\r", "|\r"};
  std::string spins;
  for (int i = 0; i < count; ++i) spins += kSpinner[(console::SpinPosition() + i) % 4];
  return spins;
}

// Skips records marked deleted and sorts the rest, so the comparison depends on neither the record
// order nor whether a pack took place.
std::vector<std::string> Numbers(const std::vector<std::string>& records) {
  std::vector<std::string> numbers;
  for (const std::string& record : records) {
    if (record[0] == ' ') numbers.push_back(Trimmed(BbsField(record, bbsfield::kTelefoonnr)));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST(Scans, AnEmptyTableReportsNothing) {
  TableFixture table;
  // With no records the title and the count still appear, and the spinner does not move.
  Captured duplicates = Capture([&] { table.db().FindDuplicates(false); });
  EXPECT_EQ(duplicates.out, kDuplicatesTitle + " \n0 Dubbele records gevonden.\n");
  EXPECT_EQ(duplicates.err, "");
  Captured invalid = Capture([&] { table.db().FindInvalidNumbers(false); });
  EXPECT_EQ(invalid.out, kInvalidTitle + " \n0 Records met ongeldige telefoonnummers gevonden.\n");
  EXPECT_EQ(table.db().Status, 0);
}

TEST(Scans, EqualNumbersAfterTheFirstAreDuplicates) {
  TableFixture table;
  // AppendRaw is used because StoreEntry would find an existing number and add no second record.
  // The list also holds two numbers that differ only in case and two of 16 characters that differ
  // only at the end, none of which may count as equal.
  for (const char* number : {"010-1234567", "020-ABCDEF", "010-1234567", "020-abcdef",
                             "0101234567890123", "010-1234567", "0101234567890199"}) {
    AppendRaw(table.db(), number, 19960101);
  }
  // Taken before the scan, while the position is still the starting one. The scan makes one step
  // for each of the seven records, duplicate or not.
  std::string spins = Spins(7);
  Captured found = Capture([&] { table.db().FindDuplicates(false); });
  // Three equal numbers give two reports: the first record is the one the others duplicate.
  EXPECT_EQ(found.out, kDuplicatesTitle + Reported("010-1234567") + Reported("010-1234567") +
                           " \n2 Dubbele records gevonden.\n");
  EXPECT_EQ(found.err, spins);
  EXPECT_EQ(table.db().Status, 0);

  Captured removed = Capture([&] { table.db().FindDuplicates(true); });
  EXPECT_EQ(removed.out, kRemoveDuplicatesTitle + Reported("010-1234567") +
                             Reported("010-1234567") + " \n2 Dubbele records verwijderd.\n" +
                             kPacking);
  EXPECT_EQ(table.db().Status, 0);
  std::vector<std::string> records = table.Records();
  EXPECT_EQ(records.size(), 5u) << "the pack really dropped them";
  // In byte order a dash comes before digits and capitals before small letters.
  EXPECT_EQ(Numbers(records),
            (std::vector<std::string>{"010-1234567", "0101234567890123", "0101234567890199",
                                      "020-ABCDEF", "020-abcdef"}));
}

TEST(Scans, NumbersWithoutTheDutchFormAreInvalid) {
  TableFixture table;
  struct Case {
    const char* number;
    bool valid;
  };
  // The cases fit a form of at least 11 characters that begins with 0 and has a dash as its fourth
  // or fifth character. "0-0-------x" meets this, so the other characters are not checked.
  // "010-123456" is one character short, and "01-12345678" is long enough but has its dash too
  // early.
  const Case cases[] = {
      {"010-1234567", true},   {"0123-456789", true},  {"010-12345678", true},
      {"0-0-------x", true},   {"10-1234567", false},  {"010-123456", false},
      {"0101234567", false},   {"01-12345678", false}, {"0123456-7890", false},
      {"1010-1234567", false},
  };
  std::vector<std::string> invalid;
  for (const Case& c : cases) {
    AppendRaw(table.db(), c.number, 19960101);
    if (!c.valid) invalid.push_back(c.number);
  }
  // The scan reports in the order of the numbers, not of the records, so the expected lines are
  // sorted the same way.
  std::sort(invalid.begin(), invalid.end());
  std::string reported;
  for (const std::string& number : invalid) reported += Reported(number);

  Captured found = Capture([&] { table.db().FindInvalidNumbers(false); });
  EXPECT_EQ(found.out, kInvalidTitle + reported + " \n" + std::to_string(invalid.size()) +
                           " Records met ongeldige telefoonnummers gevonden.\n");
  Captured removed = Capture([&] { table.db().FindInvalidNumbers(true); });
  EXPECT_EQ(removed.out, kRemoveInvalidTitle + reported + " \n" + std::to_string(invalid.size()) +
                             " Records met ongeldige telefoonnummers verwijderd.\n" + kPacking);
  EXPECT_EQ(table.db().Status, 0);
  // The four valid numbers remain, including the odd one.
  EXPECT_EQ(Numbers(table.Records()), (std::vector<std::string>{"0-0-------x", "010-1234567",
                                                                "010-12345678", "0123-456789"}));
}

// Writes numbers into records (by number) of BBS.DBF as another program
// would, without the index, and opens the table again.
void ChangeNumbersOutsideTheIndex(TableFixture& table,
                                  const std::vector<std::pair<long, std::string>>& changes) {
  // The table is closed before its file is rewritten. Opening it again keeps the existing index,
  // whose keys still hold the old numbers.
  table.Close();
  std::string dbf = ReadFile("BBS.DBF");
  const std::size_t header = testcommon::DbfHeaderLength(dbf);
  const std::size_t width = testcommon::DbfRecordLength(dbf);
  // Records count from 1, so record 2 starts one record width after the header. The extra 1 skips
  // the deletion mark. Exactly 16 bytes are replaced by 16, so nothing else in the file shifts.
  for (const auto& [record, number] : changes)
    dbf.replace(header + static_cast<std::size_t>(record - 1) * width + 1, 16, Padded(number, 16));
  WriteFile("BBS.DBF", dbf);
  table.Open();
}

// Another program may change BBS.DBF without its index.  The number judged
// and reported is the record's, whatever the stale key says: a valid number
// is never removed for the key it had before.
TEST(Scans, TheInvalidNumberScanJudgesTheRecordNotAStaleKey) {
  TableFixture table;
  AppendRaw(table.db(), "010-1000001", 19960101);
  AppendRaw(table.db(), "XYZ", 19960101);
  // Record 1 now holds an invalid number under a valid key, and record 2 a valid number under the
  // key XYZ. A scan that trusted the keys would report XYZ and remove the wrong record.
  ChangeNumbersOutsideTheIndex(table, {{1, "ABC"}, {2, "020-1000002"}});

  Captured found = Capture([&] { table.db().FindInvalidNumbers(false); });
  EXPECT_EQ(found.out, kInvalidTitle + Reported("ABC") +
                           " \n1 Records met ongeldige telefoonnummers gevonden.\n");
  Captured removed = Capture([&] { table.db().FindInvalidNumbers(true); });
  EXPECT_EQ(removed.out, kRemoveInvalidTitle + Reported("ABC") +
                             " \n1 Records met ongeldige telefoonnummers verwijderd.\n" + kPacking);
  EXPECT_EQ(Numbers(table.Records()), (std::vector<std::string>{"020-1000002"}));
}

// The same for the duplicate scan, where the run could not delete the
// index first (a folder it may not write): a record whose number is its
// own is never removed for the key it had before.
TEST(Scans, TheDuplicateScanComparesTheRecordsNotAStaleKey) {
  TableFixture table;
  AppendRaw(table.db(), "010-1111111", 19960101);
  AppendRaw(table.db(), "010-1111111", 19960102);
  // Both keys still read 010-1111111 and stand next to each other in the index, but record 2 now
  // has a number of its own.
  ChangeNumbersOutsideTheIndex(table, {{2, "010-5555555"}});

  Captured removed = Capture([&] { table.db().FindDuplicates(true); });
  // Nothing is removed, yet the pack is still done.
  EXPECT_EQ(removed.out, kRemoveDuplicatesTitle + " \n0 Dubbele records verwijderd.\n" + kPacking);
  EXPECT_EQ(Numbers(table.Records()), (std::vector<std::string>{"010-1111111", "010-5555555"}));
}

// Records of one number that were marked deleted before the scan (by
// another program, or by an archive whose pack failed) leave at the pack
// anyway: the record that stays is the first one not marked.
TEST(Scans, TheDuplicateThatStaysIsTheFirstNotMarkedDeleted) {
  struct Case {
    std::vector<bool> marked;   // per record of one number, in record order
    std::vector<long> staying;  // the LAST_DATE (record number) of each record left
  };
  // With the first record marked, the second stays; with the first two marked, the third does. If
  // both records of a pair are marked, none is left.
  const Case cases[] = {
      {{false, false, false}, {1}}, {{true, false, false}, {2}}, {{false, true, false}, {1}},
      {{true, true, false}, {3}},   {{true, true}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.marked));
    TableFixture table;
    // A record with another number comes first. It is filtered out when the remaining records are
    // collected below.
    AppendRaw(table.db(), "010-2222222", 19950101);
    for (std::size_t i = 0; i < c.marked.size(); ++i) {
      // The date serves as a label: the records get 1, 2 and 3, which can be read back after the
      // pack even though the record positions have changed.
      AppendRaw(table.db(), "010-1111111", static_cast<long>(i) + 1);
      if (c.marked[i]) {
        // Marks the record just appended, which is still the current one.
        ASSERT_EQ(table.db().table()->DeleteRecord(), 0);
      }
    }
    std::string reported;
    // The report does not depend on the marks. Three records give two lines, and even two marked
    // records give one.
    for (std::size_t i = 1; i < c.marked.size(); ++i) reported += Reported("010-1111111");
    Captured removed = Capture([&] { table.db().FindDuplicates(true); });
    EXPECT_EQ(removed.out, kRemoveDuplicatesTitle + reported + " \n" +
                               std::to_string(c.marked.size() - 1) +
                               " Dubbele records verwijderd.\n" + kPacking);
    std::vector<long> staying;
    for (const std::string& record : table.Records()) {
      if (Trimmed(BbsField(record, bbsfield::kTelefoonnr)) == "010-1111111")
        staying.push_back(std::stol(BbsField(record, bbsfield::kLastDate)));
    }
    EXPECT_EQ(staying, c.staying);
  }
}

TEST(Scans, ARemovedDuplicateIsNotReportedAgainAsInvalid) {
  TableFixture table;
  for (const char* number : {"0101234567", "0101234567", "010-7654321", "010-7654321"}) {
    AppendRaw(table.db(), number, 19960101);
  }
  // The dash sorts before the digit 1, so 010-7654321 is reported before 0101234567 although it
  // was added later.
  Captured duplicates = Capture([&] { table.db().FindDuplicates(true); });
  EXPECT_EQ(duplicates.out, kRemoveDuplicatesTitle + Reported("010-7654321") +
                                Reported("0101234567") + " \n2 Dubbele records verwijderd.\n" +
                                kPacking);
  // One record with the invalid number is left after the first scan. It is reported once here, on
  // the same open table, so the removed one is no longer reached through the index.
  Captured invalid = Capture([&] { table.db().FindInvalidNumbers(true); });
  EXPECT_EQ(invalid.out, kRemoveInvalidTitle + Reported("0101234567") +
                             " \n1 Records met ongeldige telefoonnummers verwijderd.\n" + kPacking);
  EXPECT_EQ(Numbers(table.Records()), (std::vector<std::string>{"010-7654321"}));
}

}  // namespace

namespace {

// The length is tested first: for a shorter text the subtraction would wrap around and compare
// would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Counts, DoNotWrapAtSixteenBits) {
  TableFixture table;
  // More than 32767, the largest signed 16-bit value. A count of that size would wrap to -32536.
  const long kEntries = 33000;
  for (long i = 0; i < kEntries; ++i) {
    // Gives 0100000000 to 0100032999, all different, so each entry is new and none is merged with
    // another.
    StoreEntry(table.db(), 19960101, "0" + std::to_string(100000000 + i));  // no dash: invalid
  }
  EXPECT_EQ(table.db().NewCount, kEntries);
  Captured invalid = Capture([&] { table.db().FindInvalidNumbers(false); });
  // Only the end is compared, because the report itself has a line for each of the 33000 numbers.
  EXPECT_TRUE(EndsWith(invalid.out, " \n33000 Records met ongeldige telefoonnummers gevonden.\n"));
  // The list keeps a count of its own, so it is checked as well.
  Captured listed = Capture([&] { table.db().ListAll(); });
  EXPECT_TRUE(EndsWith(listed.out, "\n\nEr staan 33000 bbs'en in deze lijst.\n"));
}

}  // namespace
