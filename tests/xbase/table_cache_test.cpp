// Records are read in runs of many at a time: whatever is written on the
// way (changed fields, deletion marks, new keys, appended records, a write
// that fails half-way) is what the next read shows, in record order and in
// tag order, and what the files hold afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "table_util.h"
#include "xbase/file.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::Padded;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

// Several runs' worth of the 56-byte records, so that walks cross from one
// run into the next.
constexpr int kRecords = 6000;

// Distinct keys that are not in record order.
std::string KeyOf(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "K%05d", (i * 7919) % kRecords);
  return key;
}

struct Expected {
  std::string key;
  std::string name;
  bool deleted = false;
};

class RecordRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(table_.CreateTable(dbf_.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_EQ(table_.AppendBlank(), 0);
      SetField(table_, 1, KeyOf(i));
      SetField(table_, 2, "first");
      expected_.push_back({KeyOf(i), "first", false});
    }
    ASSERT_EQ(table_.CommitRecord(), 0);
  }

  void ExpectCurrentIs(const Expected& record) {
    EXPECT_EQ(FieldText(table_, 1), Padded(record.key, 16));
    EXPECT_EQ(FieldText(table_, 2), Padded(record.name, 25));
    EXPECT_EQ(table_.Deleted(), record.deleted);
  }

  // Every record read back in record order, then in tag order.
  void ExpectTableHoldsExpected() {
    xbase::Tag* tag = table_.SelectedTag();
    table_.SelectTag(nullptr);
    long seen = 0;
    for (int r = table_.GoTop(); r == 0; r = table_.Skip(1), ++seen) {
      SCOPED_TRACE("record " + std::to_string(table_.RecordNumber()));
      ExpectCurrentIs(expected_[static_cast<std::size_t>(table_.RecordNumber() - 1)]);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(seen, static_cast<long>(expected_.size()));
    table_.SelectTag(tag);
    std::string previous;
    seen = 0;
    for (int r = table_.GoTop(); r == 0; r = table_.Skip(1), ++seen) {
      const Expected& record = expected_[static_cast<std::size_t>(table_.RecordNumber() - 1)];
      ExpectCurrentIs(record);
      EXPECT_LT(previous, record.key);
      previous = record.key;
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(seen, static_cast<long>(expected_.size()));
  }

  ScratchDir dir_;
  std::string dbf_ = dir_.File("PHONES.DBF");
  tableutil::ProgramContext program_;
  xbase::Table table_{program_.context};
  std::vector<Expected> expected_;
};

TEST_F(RecordRuns, ChangesMadeDuringAWalkInRecordOrderAreSeenByEveryLaterRead) {
  xbase::Query query;
  ASSERT_EQ(query.QueryOpen(table_), 0);
  ASSERT_EQ(query.QuerySetFilter("NAAM = \"first\""), 0);
  int visited = 0;
  for (int r = query.QueryTop(); r == 0; r = query.QuerySkip(1), ++visited) {
    const long number = table_.RecordNumber();
    Expected& record = expected_[static_cast<std::size_t>(number - 1)];
    if (number % 5 == 0) {
      ASSERT_EQ(table_.DeleteRecord(), 0);
      record.deleted = true;
    }
    if (number % 7 == 0) {
      SetField(table_, 2, "second");
      record.name = "second";
    }
    if (number % 11 == 0) {
      record.key = "N" + record.key.substr(1);
      SetField(table_, 1, record.key);
    }
    // Reading back a record behind the walk shows what was written there.
    if (number > 1) {
      ASSERT_EQ(query.QueryUnlock(), 0);
      ASSERT_EQ(table_.GoTo(number - 1), 0);
      ExpectCurrentIs(expected_[static_cast<std::size_t>(number - 2)]);
      ASSERT_EQ(table_.GoTo(number), 0);
    }
  }
  ASSERT_EQ(query.QueryUnlock(), 0);
  query.QueryFree();
  EXPECT_EQ(visited, kRecords);
  ExpectTableHoldsExpected();

  // Records appended after a run that holds the last record was read.
  ASSERT_EQ(table_.GoTo(kRecords - 1), 0);
  ASSERT_EQ(table_.GoTo(kRecords), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(table_.AppendBlank(), 0);
    SetField(table_, 1, "Z" + std::to_string(i));
    SetField(table_, 2, "appended");
    expected_.push_back({"Z" + std::to_string(i), "appended", false});
  }
  ASSERT_EQ(table_.CommitRecord(), 0);
  ExpectTableHoldsExpected();

  ASSERT_EQ(table_.CloseTable(), 0);
  std::string wanted;
  for (const Expected& record : expected_) {
    if (!record.deleted) wanted += record.key + "|" + record.name + "|||\n";
  }
  EXPECT_EQ(tableutil::DbfReadRecords(dbf_), wanted);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  ExpectTableHoldsExpected();
}

// A value taken from the record's own fields, a deletion mark and new keys
// all reach the file, and a record buffer handed out follows every move.
TEST_F(RecordRuns, ChangesDuringAWalkInTagOrderReachTheFileAndTheBufferFollowsMoves) {
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  for (int r = table_.GoTop(); r == 0; r = table_.Skip(1)) {
    const long number = table_.RecordNumber();
    Expected& record = expected_[static_cast<std::size_t>(number - 1)];
    if (number % 3 == 0) {
      // The name takes the record's own key, then the key changes.
      xbase::AssignValue(*table_.FieldByNumber(2), *table_.FieldByNumber(1));
      record.name = record.key;
      record.key = "M" + record.key.substr(1);
      SetField(table_, 1, record.key);
    }
    if (number % 4 == 0) {
      ASSERT_EQ(table_.DeleteRecord(), 0);
      record.deleted = true;
    }
    // A record marked, then changed.
    if (number % 5 == 0) {
      ASSERT_EQ(table_.DeleteRecord(), 0);
      record.deleted = true;
      if (number % 2 == 0) {
        SetField(table_, 2, "after its mark");
        record.name = "after its mark";
      }
    }
    ExpectCurrentIs(record);
    if (::testing::Test::HasFailure()) return;
  }
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  ExpectTableHoldsExpected();

  const int width = table_.RecordWidth();
  const std::string file = tableutil::ReadFile(dbf_);
  const std::size_t header = tableutil::HeaderLength(file);
  auto file_record = [&](long number) {
    return file.substr(header + static_cast<std::size_t>(number - 1) * width,
                       static_cast<std::size_t>(width));
  };
  ASSERT_EQ(table_.GoTop(), 0);
  const char* buffer = table_.RecordBuffer();
  long seen = 0;
  for (int r = 0; r == 0; r = table_.Skip(1), ++seen) {
    ASSERT_EQ(std::string(buffer, static_cast<std::size_t>(width)),
              file_record(table_.RecordNumber()));
    ExpectCurrentIs(expected_[static_cast<std::size_t>(table_.RecordNumber() - 1)]);
  }
  EXPECT_EQ(seen, kRecords);
  // A raw copy starts from the record that was current.
  ASSERT_EQ(table_.GoTo(17), 0);
  ASSERT_EQ(table_.AppendStart(), 0);
  EXPECT_EQ(std::string(table_.RecordBuffer(), static_cast<std::size_t>(width)), file_record(17));
}

// A walk in tag order whose tag is the number field shows the number from
// the key and reads a record only when more of it is asked for: another
// field, the deletion mark, its bytes, a change.  Whatever the walk asks
// for is the record's own, and the marks and changes land on the right
// records.
TEST_F(RecordRuns, AWalkThatReadsOnlyTheNumberStillShowsWhateverElseItAsksFor) {
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  const std::string file = tableutil::ReadFile(dbf_);
  const std::size_t header = tableutil::HeaderLength(file);
  const auto width = static_cast<std::size_t>(table_.RecordWidth());
  int visited = 0;
  std::string previous;
  for (int r = table_.GoTop(); r == 0; r = table_.Skip(1), ++visited) {
    const long number = table_.RecordNumber();
    Expected& record = expected_[static_cast<std::size_t>(number - 1)];
    ASSERT_EQ(FieldText(table_, 1), Padded(record.key, 16));
    ASSERT_LT(previous, record.key);
    previous = record.key;
    if (visited % 7 == 0) {
      ASSERT_EQ(FieldText(table_, 2), Padded(record.name, 25));
    }
    if (visited % 11 == 0) {
      ASSERT_EQ(std::string(table_.RecordBytes(), width),
                file.substr(header + static_cast<std::size_t>(number - 1) * width, width));
    }
    if (visited % 13 == 0) {
      ASSERT_FALSE(table_.Deleted());
      ASSERT_EQ(table_.DeleteRecord(), 0);
      record.deleted = true;
    }
    if (visited % 17 == 0) {
      // The first field changed is another than the number: the rest of
      // the record, the number included, is the record's own.
      SetField(table_, 2, "changed");
      record.name = "changed";
    }
  }
  EXPECT_EQ(visited, kRecords);
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  ExpectTableHoldsExpected();
}

// Another program may have changed the records without their index: the
// open builds the index from the records, so the walk and the seeks follow
// the records, never what the index file says.
TEST_F(RecordRuns, AWalkOverAnIndexReadFromItsFileShowsTheRecords) {
  const int width = table_.RecordWidth();
  ASSERT_EQ(table_.CloseTable(), 0);
  std::string file = tableutil::ReadFile(dbf_);
  const std::size_t header = tableutil::HeaderLength(file);
  file.replace(header + static_cast<std::size_t>(width) * 4 + 1, 16,
               Padded("changed elsewhere", 16));
  tableutil::WriteFile(dbf_, file);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  int visited = 0;
  std::string previous;
  for (int r = table_.GoTop(); r == 0; r = table_.Skip(1), ++visited) {
    const std::string shown = FieldText(table_, 1);
    ASSERT_LE(previous, shown);
    previous = shown;
    if (table_.RecordNumber() == 5) {
      EXPECT_EQ(shown, Padded("changed elsewhere", 16));
    } else {
      ASSERT_EQ(shown,
                Padded(expected_[static_cast<std::size_t>(table_.RecordNumber() - 1)].key, 16));
    }
  }
  EXPECT_EQ(visited, kRecords);
  ASSERT_EQ(table_.SeekKey("changed elsewhere"), 0);
  EXPECT_EQ(table_.RecordNumber(), 5);
  EXPECT_NE(table_.SeekKey(expected_[4].key.c_str()), 0);
}

TEST_F(RecordRuns, AfterAWriteThatFailedHalfWayTheRecordReadsAsTheFileHoldsIt) {
  const long number = 2500;
  // Closed and opened again, so that the records are in the file and the
  // write that fails is the record's own, not that of a block of appends.
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  ASSERT_EQ(table_.GoTo(1), 0);
  SetField(table_, 2, "first");
  ASSERT_EQ(table_.CommitRecord(), 0);
  ASSERT_EQ(table_.GoTo(number - 1), 0);
  ASSERT_EQ(table_.GoTo(number), 0);  // the run holding it is read now
  SetField(table_, 2, "half written");
  tableutil::CapturedErr err;
  xbase::ArmFaults({xbase::FaultPlan::kShortWrite, 1, false});
  EXPECT_LT(table_.CommitRecord(), 0);
  xbase::DisarmFaults();
  err.Stop();
  ASSERT_EQ(table_.GoTo(number + 1), 0);
  ASSERT_EQ(table_.GoTo(number), 0);
  const int width = table_.RecordWidth();
  const std::string file = tableutil::ReadFile(dbf_);
  const std::size_t header = tableutil::HeaderLength(file);
  EXPECT_EQ(std::string(table_.RecordBuffer(), static_cast<std::size_t>(width)),
            file.substr(header + static_cast<std::size_t>(number - 1) * width,
                        static_cast<std::size_t>(width)));
  EXPECT_NE(FieldText(table_, 2), Padded("first", 25)) << "half the record was written";

  // A later change of the same record is written whole.
  SetField(table_, 2, "first");
  ASSERT_EQ(table_.CommitRecord(), 0);
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  ExpectTableHoldsExpected();
}

}  // namespace

namespace {

// Records of nearly 4 KB, so that a session appends many megabytes of them
// after the table was opened.
const xbase::FieldSpec kWideFields[] = {
    {"TELEFOONNR", 'C', 16, 0}, {"NAAM", 'C', 254, 0},      {"VULLING1", 'C', 254, 0},
    {"VULLING2", 'C', 254, 0},  {"VULLING3", 'C', 254, 0},  {"VULLING4", 'C', 254, 0},
    {"VULLING5", 'C', 254, 0},  {"VULLING6", 'C', 254, 0},  {"VULLING7", 'C', 254, 0},
    {"VULLING8", 'C', 254, 0},  {"VULLING9", 'C', 254, 0},  {"VULLING10", 'C', 254, 0},
    {"VULLING11", 'C', 254, 0}, {"VULLING12", 'C', 254, 0}, {"VULLING13", 'C', 254, 0},
    {nullptr, 0, 0, 0}};
constexpr int kWideBefore = 1000;
constexpr int kWideAfter = 5000;  // about 19 MB appended in one session

std::string WideKey(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "W%05d", (i * 7919) % (kWideBefore + kWideAfter));
  return key;
}

void AppendWide(xbase::Table& table, int i, std::vector<std::string>* names) {
  ASSERT_EQ(table.AppendBlank(), 0);
  SetField(table, 1, WideKey(i));
  names->push_back("name " + std::to_string(i));
  SetField(table, 2, names->back());
  SetField(table, 15, "last field " + std::to_string(i));
}

// Every record in tag order: keys ascending, each with its own fields.
void ExpectWideWalk(xbase::Table& table, const std::vector<std::string>& names,
                    const std::vector<bool>& deleted) {
  long seen = 0;
  std::string previous;
  for (int r = table.GoTop(); r == 0; r = table.Skip(1), ++seen) {
    const std::string key = FieldText(table, 1);
    const std::string name = FieldText(table, 2);
    const int i = std::stoi(FieldText(table, 15).substr(11));
    ASSERT_LT(previous, key);
    previous = key;
    ASSERT_EQ(key, Padded(WideKey(i), 16));
    ASSERT_EQ(name, Padded(names[static_cast<std::size_t>(i)], 254));
    ASSERT_FALSE(deleted[static_cast<std::size_t>(i)]) << "record " << i << " was deleted";
  }
  long kept = 0;
  for (bool d : deleted) kept += d ? 0 : 1;
  EXPECT_EQ(seen, kept);
}

TEST(ReopenedTable, ReadsShowEveryWriteAppendAndPackOfTheSession) {
  ScratchDir dir;
  const std::string dbf = dir.File("WIDE.DBF");
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  std::vector<std::string> names;
  ASSERT_EQ(table.CreateTable(dbf.c_str(), kWideFields, tableutil::kPhoneTags), 0);
  for (int i = 0; i < kWideBefore; ++i) AppendWide(table, i, &names);
  ASSERT_EQ(table.CloseTable(), 0);

  ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
  for (int i = kWideBefore; i < kWideBefore + kWideAfter; ++i) {
    AppendWide(table, i, &names);
    if (::testing::Test::HasFatalFailure()) return;
    // Now and then a record found by its key, old or appended a moment ago.
    if (i % 97 == 0) {
      const int earlier = (i * 31) % (i + 1);
      ASSERT_EQ(table.SeekKey(WideKey(earlier).c_str()), 0);
      ASSERT_EQ(FieldText(table, 2), Padded(names[static_cast<std::size_t>(earlier)], 254));
    }
  }
  ASSERT_EQ(table.CommitRecord(), 0);
  std::vector<bool> deleted(names.size(), false);
  ExpectWideWalk(table, names, deleted);

  // Changes made in a walk in tag order, seen by the next walk.
  for (int r = table.GoTop(); r == 0; r = table.Skip(1)) {
    const int i = std::stoi(FieldText(table, 15).substr(11));
    if (i % 3 == 0) {
      names[static_cast<std::size_t>(i)] = "changed " + std::to_string(i);
      SetField(table, 2, names[static_cast<std::size_t>(i)]);
    }
    if (i % 4 == 0) {
      ASSERT_EQ(table.DeleteRecord(), 0);
      deleted[static_cast<std::size_t>(i)] = true;
    }
  }
  ASSERT_EQ(table.CommitRecord(), 0);
  ASSERT_EQ(table.Pack(), 0);
  ExpectWideWalk(table, names, deleted);
  ASSERT_EQ(table.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
  ExpectWideWalk(table, names, deleted);
}

}  // namespace
