// The full and the local list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "database/bbsdatabase.h"
#include "database/database_util.h"
#include "database/fields.h"

namespace {

using namespace testutil;
using DB = BBSDATABASE;

// Checks the text of the full list and of the list per base-rate area, along with the progress
// text on standard error. The tests store entries, run a list through Capture and compare the
// result with text built from TitleBlock, Line and a closing count. The small tables pin the
// choice of name, the cutting of columns and the area rules. The large one builds its expected
// text by sorting its own copy of the entries.
struct Captured {
  std::string out;
  std::string err;
};

// Takes any callable, so a list with arguments is wrapped in a lambda. The capture is stopped
// before its two texts are read.
template <typename List>
Captured Capture(List list) {
  CapturedOutput captured;
  list();
  captured.Stop();
  return {captured.out(), captured.err()};
}

TEST(Listings, EachLineShowsTheFirstNameAndSysopPresent) {
  TableFixture table;
  BBSDATABASE& db = table.db();
  StoreEntry(db, 19960101, "010-1000001");
  // With two names present the BBSL one is shown, yet both lists get their letter in the flags:
  // --BN-.
  StoreEntry(db, 19960101, "010-1000002",
             {{&DB::SetNAAM_NNBL, "NNB naam"}, {&DB::SetNAAM_BBSL, "BBSL naam"}});
  // A text that starts with a blank counts as absent: " verborgen" yields neither a name nor the
  // letter A, and " niet" gives way to the Amiga sysop.
  StoreEntry(db, 19960101, "010-1000003",
             {{&DB::SetNAAM_ABN, " verborgen"},
              {&DB::SetNAAM_AMIL, "Amiga naam"},
              {&DB::SetSYSOP_NDL, " niet"},
              {&DB::SetSYSOP_AMIL, "Amiga sysop"}});
  // With all names filled the ABN one wins, and the NDL sysop wins over BBSL and NNBL. The number
  // has 15 characters and is listed with its first 14, 0123-456789012.
  StoreEntry(db, 19960101, "0123-4567890123",
             {{&DB::SetNAAM_ABN, std::string(28, 'A')},
              {&DB::SetNAAM_NDL, std::string(30, 'O')},
              {&DB::SetNAAM_BBSL, "B"},
              {&DB::SetNAAM_NNBL, "N"},
              {&DB::SetNAAM_AMIL, "M"},
              {&DB::SetSYSOP_NDL, std::string(25, 'S')},
              {&DB::SetSYSOP_BBSL, "T"},
              {&DB::SetSYSOP_NNBL, std::string(27, 'U')}});
  // Without an ABN name the NDL name is next, and the NNBL sysop goes before the AMIL one.
  StoreEntry(db, 19960101, "020-1000005",
             {{&DB::SetNAAM_NDL, std::string(30, 'O')},
              {&DB::SetSYSOP_NNBL, std::string(27, 'U')},
              {&DB::SetSYSOP_AMIL, "niet gekozen"}});
  // The flags follow the names alone, so an entry with only a sysop shows five dashes.
  StoreEntry(db, 19960101, "030-ABCDEFGHIJKL", {{&DB::SetSYSOP_BBSL, "BBSL sysop"}});

  Captured listed = Capture([&] { db.ListAll(); });
  std::string expected =
      TitleBlock("Lijst van bbs'en gegenereerd op: " + Today()) +
      Line("010-1000001", "", "", "-----") + Line("010-1000002", "BBSL naam", "", "--BN-") +
      Line("010-1000003", "Amiga naam", "Amiga sysop", "----M") +
      Line("0123-456789012", std::string(28, 'A'), std::string(25, 'S'), "AOBNM") +
      Line("020-1000005", std::string(30, 'O'), std::string(27, 'U'), "-O---") +
      Line("030-ABCDEFGHIJ", "", "BBSL sysop", "-----") + "\nEr staan 6 bbs'en in deze lijst.\n";
  EXPECT_EQ(listed.out, expected);
  const std::string progress = "Lijst van bbs'en genereren.\n";
  EXPECT_EQ(listed.err.substr(0, progress.size()), progress);
  // A spinner turn is two bytes, so six records add 12 bytes after the progress line.
  EXPECT_EQ(listed.err.size(), progress.size() + 2 * 6) << "one spinner turn per record";
  EXPECT_EQ(db.Status, 0);
}

TEST(Listings, AnEmptyTableListsOnlyTheFrame) {
  TableFixture table;
  Captured listed = Capture([&] { table.db().ListAll(); });
  EXPECT_EQ(listed.out, TitleBlock("Lijst van bbs'en gegenereerd op: " + Today()) +
                            "\nEr staan 0 bbs'en in deze lijst.\n");
  EXPECT_EQ(listed.err, "Lijst van bbs'en genereren.\n");
}

// One record in each of these areas; the names say which.
void FillAreas(BBSDATABASE& db) {
  // Stored out of number order, so the expected lists also prove the sorting. 0101234567 has no
  // hyphen and must stay out of the 010 list although it starts with the same digits.
  for (const char* number :
       {"010-1111111", "015-1111111", "0172-111111", "0174-111111", "0180-111111", "020-1111111",
        "071-1111111", "079-1111111", "0101234567", "0186-111111", "0181-111111"}) {
    StoreEntry(db, 19960101, number, {{&DB::SetNAAM_BBSL, std::string("in ") + number}});
  }
}

// Builds the expected list from the numbers alone: FillAreas gives each record the name "in " plus
// its number and only a BBSL name, hence the fixed --B-- and empty sysop.
std::string LocalList(const std::vector<std::string>& numbers, const char* area) {
  std::string text = TitleBlock(std::string("Lijst van lokale bbs'en voor ") + area +
                                " gegenereerd op: " + Today());
  for (const std::string& number : numbers) {
    text += Line(number, "in " + number, "", "--B--");
  }
  return text + "\nEr staan " + std::to_string(numbers.size()) + " lokale bbs'en in deze lijst.\n";
}

TEST(Listings, TheLocalListFollowsTheBaseRateArea) {
  TableFixture table;
  FillAreas(table.db());
  // The area is passed as a number without its leading zero: 10 is shown as 010 and 172 as 0172.
  Captured area010 = Capture([&] { table.db().ListLocal(10); });
  EXPECT_EQ(area010.out, LocalList({"010-1111111", "015-1111111", "0174-111111", "0180-111111",
                                    "0181-111111", "0186-111111", "079-1111111"},
                                   "010"));
  const std::string progress = "Lijst van bbs'en in het basis tarief gebied van 010 genereren.\n";
  EXPECT_EQ(area010.err.substr(0, progress.size()), progress);
  // The spinner turns for all 11 records, though only seven are listed: records outside the area
  // are read too.
  EXPECT_EQ(area010.err.size(), progress.size() + 2 * 11);

  Captured area172 = Capture([&] { table.db().ListLocal(172); });
  EXPECT_EQ(area172.out, LocalList({"071-1111111", "079-1111111"}, "0172"))
      << "0172 is not in its own base-rate area";

  EXPECT_FALSE(console::RunFailed());
  // An unknown area gives a message and no list, not even the frame. It marks the run failed but
  // leaves Status at 0, since the table itself is fine.
  Captured area21 = Capture([&] { table.db().ListLocal(21); });
  EXPECT_EQ(area21.out, "");
  EXPECT_EQ(area21.err, "Ongeldig netnummer opgegeven: 021\n");
  EXPECT_EQ(table.db().Status, 0);
  EXPECT_TRUE(console::RunFailed()) << "no local list was made";
  console::ClearRunFailed();

  // Area 50 is known but has no records here, so the frame is printed with a count of 0, unlike
  // the refusal of 21.
  Captured none = Capture([&] { table.db().ListLocal(50); });
  EXPECT_EQ(none.out, LocalList({}, "050"));
}

TEST(Listings, APttFileReplacesTheBuiltInAreas) {
  TableFixture table;
  FillAreas(table.db());
  // Key 20 with members 20 and 172 only.
  std::string row(34, '\0');
  // The numbers stand at offsets 0, 2 and 4 with zero bytes between them. 172 is above 127, so it
  // needs the cast to fit a signed char.
  row[0] = 20;
  row[2] = 20;
  row[4] = static_cast<char>(172);
  WriteFile("PTTBASIS.DAT", row);
  Captured area20 = Capture([&] { table.db().ListLocal(20); });
  EXPECT_EQ(area20.out, LocalList({"0172-111111", "020-1111111"}, "020"));
  // Area 10 is valid in the built-in areas; its refusal shows that the file replaces them and does
  // not add to them.
  Captured area10 = Capture([&] { table.db().ListLocal(10); });
  EXPECT_EQ(area10.err, "Ongeldig netnummer opgegeven: 010\n");
}

// A table large enough that its records are read by several threads side
// by side: the lists are still in number order, each line made from its own
// record, the local one still filtered, one spinner turn per record.
TEST(Listings, ALargeTableListsAsASmallOneDoes) {
  TableFixture table;
  BBSDATABASE& db = table.db();
  struct Entry {
    std::string number, name, sysop, flags;
  };
  std::vector<Entry> entries;
  constexpr int kEntries = 40000;
  // 7919 and 40000 share no factor, so each serial from 0 to 39999 comes up exactly once: i = 1
  // gives 7919, i = 6 gives 47514 % 40000 = 7514. The largest product, about 317 million, still
  // fits an int.
  for (int i = 0; i < kEntries; ++i) {
    // Numbers stored out of order, in areas 010 (local for 010) and 020.
    const int serial = (i * 7919) % kEntries;
    char number[16];
    // Even serials go to area 010 and odd ones to 020: 7514 becomes 010-0007514 and 7919 becomes
    // 020-0007919, 11 characters that fit the buffer.
    std::snprintf(number, sizeof number, "0%d0-%07d", serial % 2 == 0 ? 1 : 2, serial);
    Entry entry{number, "naam " + std::to_string(serial), "", "--B--"};
    // One entry in three has a sysop, so a line made from a neighbour's record would show up as a
    // difference.
    if (serial % 3 == 0) {
      entry.sysop = "sysop " + std::to_string(serial);
      StoreEntry(db, 19960101, number,
                 {{&DB::SetNAAM_BBSL, entry.name}, {&DB::SetSYSOP_NDL, entry.sysop}});
    } else {
      StoreEntry(db, 19960101, number, {{&DB::SetNAAM_BBSL, entry.name}});
    }
    entries.push_back(entry);
  }
  // The numbers are unique and equally long, so comparing them as text gives one definite order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.number < b.number; });
  std::string all_lines, local_lines;
  long local = 0;
  for (const Entry& e : entries) {
    const std::string line = Line(e.number, e.name, e.sysop, e.flags);
    all_lines += line;
    if (e.number.compare(0, 3, "010") == 0) {
      local_lines += line;
      ++local;
    }
  }
  Captured listed = Capture([&] { db.ListAll(); });
  EXPECT_EQ(listed.out, TitleBlock("Lijst van bbs'en gegenereerd op: " + Today()) + all_lines +
                            "\nEr staan " + std::to_string(kEntries) + " bbs'en in deze lijst.\n");
  EXPECT_EQ(listed.err.size(), std::string("Lijst van bbs'en genereren.\n").size() + 2 * kEntries);
  Captured area = Capture([&] { db.ListLocal(10); });
  EXPECT_EQ(area.out, TitleBlock("Lijst van lokale bbs'en voor 010 gegenereerd op: " + Today()) +
                          local_lines + "\nEr staan " + std::to_string(local) +
                          " lokale bbs'en in deze lijst.\n");
  EXPECT_EQ(db.Status, 0);
}

}  // namespace
