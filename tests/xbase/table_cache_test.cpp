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
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

// Several runs' worth of the 56-byte records, so that walks cross from one
// run into the next.
constexpr int kRecords = 6000;

std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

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

TEST_F(RecordRuns, AfterAWriteThatFailedHalfWayTheRecordReadsAsTheFileHoldsIt) {
  const long number = 2500;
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
  const std::string file = tableutil::ReadBytes(dbf_);
  const std::size_t header = file.size() - 1 - static_cast<std::size_t>(kRecords) * width;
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
