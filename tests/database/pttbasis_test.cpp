/*
 * Checks the area table in its two forms: the rows built into the program and the rows read from
 * PTTBASIS.DAT in the current folder. A row holds its key in slot 0 and its members from slot 1 up
 * to the first 0 or the end of the row. MakeRow and FileBytes turn test rows into file contents,
 * which must be written before a PTTBASIS is constructed, because construction decides which rows
 * it uses. The results are then read through RowCount, Rows, Lookup and PttRowHasMember. Each test
 * works in its own scratch folder, so no file is left over from another one.
 */
#include "database/pttbasis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "database/database_util.h"

namespace {

using testutil::ScratchDir;
using testutil::WriteFile;

// The slot limit is needed as well as the 0, because a row with 16 members has no end mark.
std::vector<std::int16_t> Members(const PttRow& row) {
  std::vector<std::int16_t> members;
  for (int slot = 1; slot < kPttSlots && row[slot] != 0; ++slot) members.push_back(row[slot]);
  return members;
}

// The bytes of PTTBASIS.DAT for the given rows, little-endian.
std::string FileBytes(const std::vector<PttRow>& rows) {
  std::string bytes;
  for (const PttRow& row : rows) {
    for (std::int16_t slot : row) {
      // Made unsigned first, so the shift gives the plain high byte for negative slots too: -2
      // becomes 0xFFFE and is written as FE FF.
      auto value = static_cast<std::uint16_t>(slot);
      bytes.push_back(static_cast<char>(value & 0xFF));
      bytes.push_back(static_cast<char>(value >> 8));
    }
  }
  return bytes;
}

// Takes at most kPttSlots - 1 members, since they start at slot 1. The row starts as zeros, so the
// slots left over form the end mark.
PttRow MakeRow(std::int16_t key, std::vector<std::int16_t> members) {
  PttRow row{};
  row[0] = key;
  for (std::size_t i = 0; i < members.size(); ++i) row[i + 1] = members[i];
  return row;
}

TEST(BuiltInPttTable, HasTheShapeOfTheNetwork) {
  ASSERT_EQ(kBuiltInPttRowCount, 141u);
  std::set<std::int16_t> keys;
  for (std::size_t i = 0; i < kBuiltInPttRowCount; ++i) {
    const PttRow& row = kBuiltInPttRows[i];
    if (i > 0) {
      EXPECT_LT(kBuiltInPttRows[i - 1][0], row[0]) << "keys ascend, each once";
    }
    keys.insert(row[0]);
    std::vector<std::int16_t> members = Members(row);
    EXPECT_GE(members.size(), 3u) << row[0];
    EXPECT_LE(members.size(), 9u) << row[0];
    for (int slot = static_cast<int>(members.size()) + 1; slot < kPttSlots; ++slot) {
      EXPECT_EQ(row[slot], 0) << "nothing after the end mark in row " << row[0];
    }
    // Each row lists its own key as a member, except row 172.
    EXPECT_EQ(PttRowHasMember(row, row[0]), row[0] != 172) << row[0];
  }
  ScratchDir dir;
  PTTBASIS table;  // no file here: the built-in rows
  for (const PttRow& row : std::vector<PttRow>(kBuiltInPttRows, kBuiltInPttRows + 141)) {
    for (std::int16_t member : Members(row)) {
      // Stops the test here if the member is no key, since Lookup would give null and the next
      // line dereferences it.
      ASSERT_TRUE(keys.count(member)) << member << " in row " << row[0] << " is a key";
      EXPECT_TRUE(PttRowHasMember(*table.Lookup(member), row[0]))
          << "symmetric: " << row[0] << " and " << member;
    }
  }
}

TEST(BuiltInPttTable, LookupOfKnownAreas) {
  ScratchDir dir;
  PTTBASIS table;
  ASSERT_EQ(table.RowCount, 141u);
  // The same address, so the built-in rows are used in place and not copied.
  EXPECT_EQ(table.Rows, kBuiltInPttRows);
  const PttRow* row20 = table.Lookup(20);
  ASSERT_NE(row20, nullptr);
  // Members stand in the order of the row, which is not numeric: 299 comes before 36.
  EXPECT_EQ(Members(*row20), (std::vector<std::int16_t>{20, 23, 294, 297, 299, 36, 75}));
  const PttRow* row172 = table.Lookup(172);
  ASSERT_NE(row172, nullptr);
  EXPECT_EQ(Members(*row172), (std::vector<std::int16_t>{182, 252, 297, 348, 71, 79}));
  EXPECT_EQ(table.Lookup(21), nullptr);
  EXPECT_EQ(table.Lookup(0), nullptr);
}

TEST(PttFile, UsedAloneOnlyWhenItHoldsAWholeRow) {
  ScratchDir dir;
  struct Case {
    std::size_t bytes;
    std::size_t rows;
  };
  std::vector<PttRow> rows = {MakeRow(21, {21, 22}), MakeRow(22, {21, 22}), MakeRow(23, {23})};
  std::string all = FileBytes(rows);
  // A row takes 34 bytes. 33 bytes hold no whole row, so the 141 built-in rows stay; 70 bytes are
  // two rows and 2 bytes over, which are dropped; 102 bytes are exactly three rows.
  for (Case c : {Case{0, 141}, Case{33, 141}, Case{34, 1}, Case{70, 2}, Case{102, 3}}) {
    WriteFile("PTTBASIS.DAT", all.substr(0, c.bytes));
    PTTBASIS table;
    EXPECT_EQ(table.RowCount, c.rows) << c.bytes << " bytes";
    if (c.rows < 141) {
      EXPECT_NE(table.Lookup(21), nullptr) << c.bytes << " bytes";
      EXPECT_EQ(table.Lookup(10), nullptr) << "the built-in rows are not merged in";
    }
  }
}

TEST(PttFile, RowsAreReadAsTheyStand) {
  ScratchDir dir;
  PttRow full{};
  // Slots 0 to 16 get 300 to 316, none of them 0.
  for (int slot = 0; slot < kPttSlots; ++slot) full[slot] = static_cast<std::int16_t>(300 + slot);
  std::vector<PttRow> rows = {
      MakeRow(13, {13, 26, 10}),         // CR and Ctrl-Z bytes
      MakeRow(26, {26, 13}),             //
      MakeRow(40, {40, 41, 0, 42, 43}),  // 0 in slot 3
      full,                              // 16 members, no end mark
      MakeRow(13, {99}),                 // a later duplicate key
      MakeRow(-2, {-2, 1}),              // negative slots
  };
  WriteFile("PTTBASIS.DAT", FileBytes(rows));
  PTTBASIS table;
  ASSERT_EQ(table.RowCount, rows.size());
  ASSERT_NE(table.Lookup(13), nullptr);
  // Of two rows with key 13 the first is found, not the later one with 99. The bytes 13, 26 and 10
  // also come through, so the file is not read as text.
  EXPECT_EQ(Members(*table.Lookup(13)), (std::vector<std::int16_t>{13, 26, 10}));
  EXPECT_TRUE(PttRowHasMember(*table.Lookup(26), 13));
  const PttRow& gap = *table.Lookup(40);
  EXPECT_TRUE(PttRowHasMember(gap, 41));
  // 42 stands after the 0 in slot 3, so it does not count although it is in the file.
  EXPECT_FALSE(PttRowHasMember(gap, 42));
  EXPECT_FALSE(PttRowHasMember(gap, 0));
  const PttRow& sixteen = *table.Lookup(300);
  EXPECT_TRUE(PttRowHasMember(sixteen, 301));
  // 316 is in slot 16, the last one, so the search must run to the very end of a full row.
  EXPECT_TRUE(PttRowHasMember(sixteen, 316));
  EXPECT_FALSE(PttRowHasMember(sixteen, 300)) << "slot 0 is the key, not a member";
  EXPECT_TRUE(PttRowHasMember(*table.Lookup(-2), 1));
}

TEST(PttFile, MoreRowsThanTheOriginalBlockHeldAreAllRead) {
  ScratchDir dir;
  std::vector<PttRow> rows;
  for (int key = 1; key <= 2000; ++key) {
    rows.push_back(MakeRow(static_cast<std::int16_t>(key), {static_cast<std::int16_t>(key)}));
  }
  WriteFile("PTTBASIS.DAT", FileBytes(rows));
  PTTBASIS table;
  EXPECT_EQ(table.RowCount, 2000u);
  ASSERT_NE(table.Lookup(2000), nullptr);
  // Row 1928 fills bytes 65518 to 65551, so it is the row that crosses the 64 KiB boundary.
  EXPECT_TRUE(PttRowHasMember(*table.Lookup(1928), 1928));
}

// A folder or a pipe of that name holds no rows: neither may stop the
// run, and a pipe nobody writes to must not hold it up.
TEST(PttFile, ANameThatIsNoFileOfRowsLeavesTheBuiltInTable) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("PTTBASIS.DAT", 0755), 0);
  {
    PTTBASIS table;
    EXPECT_EQ(table.RowCount, 141u) << "a folder";
    EXPECT_EQ(table.Rows, kBuiltInPttRows);
  }
  // The pipe needs the same name, so the folder has to go first.
  ASSERT_EQ(rmdir("PTTBASIS.DAT"), 0);
  ASSERT_EQ(mkfifo("PTTBASIS.DAT", 0644), 0);
  PTTBASIS table;
  EXPECT_EQ(table.RowCount, 141u) << "a pipe";
  EXPECT_EQ(table.Rows, kBuiltInPttRows);
}

}  // namespace
