// Filtered queries: each matching record in record-number order, the
// purge's pattern of marking and copying while the query walks, and
// filters that cannot be used.
#include <gtest/gtest.h>

#include <cstring>

#include "table_util.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

// Fills a small table with five rows and runs queries over it, with filters that match, filters
// that must be refused, and changes made during the walk. A query moves the table's own current
// record, so the tests read record numbers and fields from the table, not from the query. Changes
// are written back with QueryUnlock before the query is freed and the table is packed or reopened.
struct Row {
  const char* number;
  const char* name;
  const char* seen;
};

// The rows become records 1 to 5 in this order, and the expected matches depend on it. Record 5
// lies exactly on the purge's date limit, and record 3 has no date.
const Row kRows[] = {{"030-1", "Alfa", "19950101"},
                     {"010-2", "beta", "19960615"},
                     {"020-3", "Gamma", "        "},
                     {"040-4", "delta", "19941231"},
                     {"050-5", "Alfa", "19960101"}};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(table_.CreateTable(dir_.File("BBS.DBF").c_str(), tableutil::kPhoneFields,
                                 tableutil::kPhoneTags),
              0);
    for (const Row& row : kRows) {
      ASSERT_EQ(table_.AppendBlank(), 0);
      SetField(table_, 1, row.number);
      SetField(table_, 2, row.name);
      SetField(table_, 3, row.seen);
    }
    // The last row has no later AppendBlank after it, so it is committed here.
    ASSERT_EQ(table_.CommitRecord(), 0);
  }

  // Record numbers of the matches, in the order the query gives them.
  std::string Matches(const char* filter) {
    xbase::Query query;
    EXPECT_EQ(query.QueryOpen(table_), 0);
    EXPECT_EQ(query.QuerySetFilter(filter), 0);
    EXPECT_EQ(query.QuerySetSort(nullptr), 0);
    std::string found;
    int r = query.QueryTop();
    for (; r == 0; r = query.QuerySkip(1)) found += std::to_string(table_.RecordNumber()) + " ";
    // A failed read would end the loop too; only the end of the table is a proper finish.
    EXPECT_EQ(r, xbase::kEndOfTable);
    query.QueryFree();
    return found;
  }

  ScratchDir dir_;
  // Must be declared before table_, which is built from its context and destroyed before it.
  tableutil::ProgramContext program_;
  xbase::Table table_{program_.context};
};

TEST_F(QueryTest, EachMatchInRecordOrderWhateverTheSelectedTag) {
  const struct {
    const char* filter;
    const char* matches;
  } cases[] = {
      {"DTOS(SEEN) < \"19960101\"", "1 3 4 "},  // the purge's filter: blank dates sort first
      {"DTOS(SEEN) < \"19940101\"", "3 "},
      {"UPPER(NAAM) = \"ALFA\"", "1 5 "},
      {"\"et\" $ NAAM .OR. TELEFOONNR = \"040\"", "2 4 "},
      {".NOT. (SEEN > CTOD(\"01/01/95\")) .AND. NAAM <> \"Gamma\"", "1 4 "},
      {"TELEFOONNR > \"9\"", ""},
  };
  // In the fourth case "beta" contains "et" and "040" matches the start of "040-4", giving 2 and
  // 4. In the fifth, .NOT. covers only the brackets: record 1 is on the date itself, so not later,
  // and record 3 falls out by name.
  for (const auto& c : cases) EXPECT_EQ(Matches(c.filter), c.matches) << c.filter;
}

TEST_F(QueryTest, FilterThatCannotBeUsedIsRefusedWithAMessage) {
  // In turn: a field the table lacks, a missing operand, an expression that is not a condition,
  // and an unclosed bracket.
  for (const char* filter : {"DTOS(LAST_DATE) < \"1995\"", "NAAM = ", "NAAM", "(SEEN = SEEN"}) {
    SCOPED_TRACE(filter);
    xbase::Query query;
    ASSERT_EQ(query.QueryOpen(table_), 0);
    tableutil::CapturedErr err;
    EXPECT_LT(query.QuerySetFilter(filter), 0);
    const std::string message = err.Stop();
    EXPECT_NE(message.find("BBS.DBF: "), std::string::npos) << message;
    EXPECT_NE(message.find(filter), std::string::npos) << message;
    query.QueryFree();
  }
}

TEST_F(QueryTest, MarkingAndCopyingWhileTheQueryWalksVisitsEachMatchOnce) {
  xbase::Table archive(program_.context);
  ASSERT_EQ(archive.CreateTable(dir_.File("BBSOLD.DBF").c_str(), tableutil::kPhoneFields,
                                tableutil::kPhoneTags),
            0);
  xbase::Query query;
  ASSERT_EQ(query.QueryOpen(table_), 0);
  ASSERT_EQ(query.QuerySetFilter("DTOS(SEEN) < \"19960101\""), 0);
  ASSERT_EQ(query.QuerySetSort(""), 0);
  const int width = table_.RecordWidth();
  // Both buffers are fetched once, so the loop relies on them showing the current record after
  // every move.
  char* from = table_.RecordBuffer();
  char* to = archive.RecordBuffer();
  int moved = 0;
  for (int r = query.QueryTop(); r == 0; r = query.QuerySkip(1)) {
    ASSERT_EQ(archive.AppendStart(), 0);
    std::memcpy(to, from, static_cast<std::size_t>(width));
    // memcpy goes past the field functions, so the table has to be told that its record changed.
    archive.SetChanged(true);
    ASSERT_EQ(archive.Append(), 0);
    // Marked after the copy, because the copied bytes include the deletion flag.
    ASSERT_EQ(table_.DeleteRecord(), 0);
    ++moved;
  }
  ASSERT_EQ(query.QueryUnlock(), 0);
  query.QueryFree();
  EXPECT_EQ(moved, 3);
  ASSERT_EQ(table_.Pack(), 0);
  // Records 2 and 5 remain, and the seeks show that the index was packed along with them.
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(table_.SeekKey("010-2"), 0);
  EXPECT_EQ(table_.SeekKey("030-1"), xbase::kEndOfTable);
  ASSERT_EQ(archive.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(archive, dir_.File("BBSOLD.DBF"), tableutil::kPhoneTags), 0);
  EXPECT_EQ(archive.RecordCount(), 3);
  for (const char* number : {"030-1", "020-3", "040-4"}) {
    ASSERT_EQ(archive.SeekKey(number), 0) << number;
    EXPECT_FALSE(archive.Deleted()) << "the copy was taken before the mark";
  }
  ASSERT_EQ(archive.SeekKey("020-3"), 0);
  EXPECT_EQ(FieldText(archive, 2), "Gamma                    ");
}

TEST_F(QueryTest, UnlockWritesBackTheLastChangedRecord) {
  xbase::Query query;
  ASSERT_EQ(query.QueryOpen(table_), 0);
  ASSERT_EQ(query.QuerySetFilter("NAAM = \"delta\""), 0);
  ASSERT_EQ(query.QueryTop(), 0);
  ASSERT_EQ(table_.DeleteRecord(), 0);
  // No CommitRecord is called; the mark is read back after reopening, so it comes from the file.
  ASSERT_EQ(query.QueryUnlock(), 0);
  query.QueryFree();
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(table_.OpenTable(dir_.File("BBS.DBF").c_str()), 0);
  ASSERT_EQ(table_.GoTo(4), 0);
  EXPECT_TRUE(table_.Deleted());
}

}  // namespace
