// Seeks foreseen on a second thread: a merge made that way leaves the same
// table and index as one that seeks entry by entry, a failed append leaves
// no key without its record, and tables whose keys the second thread
// cannot know are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "table_util.h"
#include "xbase/file.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

struct Entry {
  std::string number;
  std::string name;
};

// Numbers that repeat and that begin with one another ("070-1", "070-12"),
// so that seeks find records appended before, in this run or the last one,
// by their whole key and by a prefix of it.
std::vector<Entry> Entries(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    const unsigned digits = random() % 4 + 1;
    std::string number = "0" + std::to_string(random() % 3 + 1) + "0-";
    for (unsigned d = 0; d < digits; ++d) number += static_cast<char>('0' + random() % 10);
    entries.push_back({number, "naam " + std::to_string(i)});
  }
  return entries;
}

// The merge as it is made without a second thread: a seek, then a change of
// the record found or an append.
void MergeOneByOne(xbase::Table& table, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (table.SeekKey(entry.number.c_str()) != 0) {
      ASSERT_EQ(table.AppendBlank(), 0);
      SetField(table, 1, entry.number);
    }
    SetField(table, 2, entry.name);
    ASSERT_EQ(table.CommitRecord(), 0);
  }
}

// The same merge with its seeks made on a second thread, which runs ahead as
// far as it gets (all the way when run_ahead_first).  Entries stop at the
// first failure, as the program's merge does; the status of that failure.
int MergeForeseen(xbase::Table& table, const std::vector<Entry>& entries, bool run_ahead_first) {
  EXPECT_EQ(table.ForeseeStart(1), 0);
  std::vector<long> foreseen(entries.size());
  std::atomic<std::size_t> ready{0};
  std::thread seeker([&] {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      foreseen[i] = table.ForeseeSeek(entries[i].number.c_str());
      ready.store(i + 1, std::memory_order_release);
    }
  });
  if (run_ahead_first) seeker.join();
  int status = 0;
  for (std::size_t i = 0; i < entries.size() && status == 0; ++i) {
    while (ready.load(std::memory_order_acquire) <= i) std::this_thread::yield();
    const char* number = entries[i].number.c_str();
    if (foreseen[i] < 0) {
      status = table.ForeseenAppend(-foreseen[i], number);
      if (status == 0) SetField(table, 1, number);
    } else {
      status = table.ForeseenGoTo(foreseen[i]);
    }
    if (status == 0) SetField(table, 2, entries[i].name);
    if (status == 0) status = table.CommitRecord();
  }
  if (!run_ahead_first) seeker.join();
  EXPECT_EQ(table.ForeseeEnd(), 0);
  return status;
}

class Foresee : public ::testing::Test {
 protected:
  // A table in its own folder holding the first entries, merged one by one.
  void Start(xbase::Table& table, const std::string& dbf, const std::vector<Entry>& first) {
    ASSERT_EQ(table.CreateTable(dbf.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
    MergeOneByOne(table, first);
  }
  // Every key stands for a record that holds it, and every record has its key.
  void ExpectIndexAgreesWithRecords(xbase::Table& table) {
    long keys = 0;
    int status = table.GoTop();
    for (; status == 0; status = table.Skip(1)) ++keys;
    EXPECT_EQ(status, xbase::kEndOfTable) << "a key of a record that is not there";
    EXPECT_EQ(keys, table.RecordCount());
    for (long record = 1; record <= table.RecordCount(); ++record) {
      ASSERT_EQ(table.GoTo(record), 0);
      const std::string number = FieldText(table, 1);
      ASSERT_EQ(table.SeekKey(number.c_str()), 0) << number;
      EXPECT_EQ(FieldText(table, 1), number);
    }
  }

  ScratchDir dir_;
  tableutil::ProgramContext program_;
};

TEST_F(Foresee, LeavesTheSameTableAndIndexAsSeeksOneByOne) {
  const std::vector<Entry> first = Entries(7, 300);
  const std::vector<Entry> entries = Entries(1994, 6000);
  for (bool run_ahead_first : {false, true}) {
    ScratchDir one_by_one_dir;
    ScratchDir foreseen_dir;
    const std::string one_by_one = one_by_one_dir.File("PHONES.DBF");
    const std::string foreseen = foreseen_dir.File("PHONES.DBF");
    {
      xbase::Table table(program_.context);
      Start(table, one_by_one, first);
      MergeOneByOne(table, entries);
      ASSERT_EQ(table.CloseTable(), 0);
    }
    {
      xbase::Table table(program_.context);
      Start(table, foreseen, first);
      ASSERT_EQ(MergeForeseen(table, entries, run_ahead_first), 0);
      ExpectIndexAgreesWithRecords(table);
      ASSERT_EQ(table.CloseTable(), 0);
    }
    EXPECT_TRUE(tableutil::SameBytes(one_by_one, foreseen)) << run_ahead_first;
    EXPECT_TRUE(
        testcommon::MdxWithoutTableStamp(tableutil::ReadFile(one_by_one_dir.File("PHONES.MDX"))) ==
        testcommon::MdxWithoutTableStamp(tableutil::ReadFile(foreseen_dir.File("PHONES.MDX"))))
        << run_ahead_first;
  }
}

// The second thread has added the keys of every entry when an append fails
// halfway: the keys of the records that never came leave the index.
TEST_F(Foresee, AFailedAppendLeavesNoKeyWithoutItsRecord) {
  const std::string dbf = dir_.File("PHONES.DBF");
  xbase::Table table(program_.context);
  Start(table, dbf, Entries(7, 50));
  const long before = table.RecordCount();
  xbase::ArmFaults({xbase::FaultPlan::kDiskFull, 40, true});
  tableutil::CapturedErr err;
  const int status = MergeForeseen(table, Entries(1994, 400), true);
  err.Stop();
  xbase::DisarmFaults();
  EXPECT_LT(status, 0);
  EXPECT_GT(table.RecordCount(), before) << "the failure comes after some appends";
  ExpectIndexAgreesWithRecords(table);
  ASSERT_EQ(table.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
  ExpectIndexAgreesWithRecords(table);
}

TEST_F(Foresee, IsRefusedWhereTheKeyIsNotTheFieldAsItStands) {
  const xbase::TagSpec upper[] = {{"NUMMER", "UPPER(TELEFOONNR)", "", 0, 0}, {}};
  const xbase::TagSpec filtered[] = {{"NUMMER", "TELEFOONNR", "AANTAL > 0", 0, 0}, {}};
  const xbase::TagSpec two[] = {{"NUMMER", "TELEFOONNR", "", 0, 0}, {"NAAM", "NAAM", "", 0, 0}, {}};
  struct Case {
    const xbase::TagSpec* tags;
    int field;
  } cases[] = {{upper, 1}, {filtered, 1}, {two, 1}, {tableutil::kPhoneTags, 2}, {nullptr, 1}};
  for (const Case& c : cases) {
    ScratchDir dir;
    xbase::Table table(program_.context);
    ASSERT_EQ(table.CreateTable(dir.File("PHONES.DBF").c_str(), tableutil::kPhoneFields, c.tags),
              0);
    EXPECT_NE(table.ForeseeStart(c.field), 0) << c.field;
    // Nothing changed: the table merges as before.
    MergeOneByOne(table, Entries(3, 20));
    EXPECT_EQ(table.CloseTable(), 0);
  }
}

TEST_F(Foresee, AKeyThatIsNotTheOneForeseenIsNotCommitted) {
  xbase::Table table(program_.context);
  Start(table, dir_.File("PHONES.DBF"), {{"010-1", "een"}});
  ASSERT_EQ(table.ForeseeStart(1), 0);
  const long appended = table.ForeseeSeek("020-2");
  ASSERT_EQ(appended, -2);
  ASSERT_EQ(table.ForeseeSeek("010-1"), 1);
  tableutil::CapturedErr err;
  ASSERT_EQ(table.ForeseenAppend(2, "020-2"), 0);
  SetField(table, 1, "030-3");
  EXPECT_LT(table.CommitRecord(), 0);
  ASSERT_EQ(table.ForeseenGoTo(1), 0);
  SetField(table, 1, "040-4");
  EXPECT_LT(table.CommitRecord(), 0);
  EXPECT_LT(table.ForeseenAppend(5, "050-5"), 0) << "not the next number";
  const std::string messages = err.Stop();
  EXPECT_NE(messages.find("lacks the key foreseen for it"), std::string::npos) << messages;
  EXPECT_NE(messages.find("cannot change while seeks are foreseen"), std::string::npos) << messages;
  EXPECT_EQ(table.ForeseeEnd(), 0);
  ExpectIndexAgreesWithRecords(table);
}

TEST_F(Foresee, WithoutForeseeStartNothingIsForeseen) {
  xbase::Table table(program_.context);
  Start(table, dir_.File("PHONES.DBF"), {{"010-1", "een"}});
  tableutil::CapturedErr err;
  EXPECT_EQ(table.ForeseeSeek("020-2"), 0);
  EXPECT_LT(table.ForeseenAppend(2, "020-2"), 0);
  EXPECT_LT(table.ForeseenGoTo(1), 0);
  EXPECT_EQ(table.ForeseeEnd(), 0);
  EXPECT_NE(err.Stop().find("no seek was foreseen"), std::string::npos);
  EXPECT_EQ(table.RecordCount(), 1);
  ExpectIndexAgreesWithRecords(table);
}

}  // namespace
