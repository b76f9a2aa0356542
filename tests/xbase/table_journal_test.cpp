// Appended records wait in a journal beside the table before they reach its
// file: they read, change and delete like any other record, a process
// killed while some wait leaves them to the next open, and a journal that
// does not belong to the table as it stands is never written into it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "table_util.h"
#include "xbase/file.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::Padded;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

// Records of 779 bytes: a journal holds some 670 of them, so that a few
// thousand appends cross several flushes and leave some waiting.
const xbase::FieldSpec* const kFields = tableutil::kWideFields;
const xbase::TagSpec* const kTags = tableutil::kPhoneTags;

std::string KeyOf(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "K%05d", (i * 7919) % 10007);
  return key;
}

int AppendRecords(xbase::Table& table, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    if (int r = table.AppendBlank(); r != 0) return r;
    SetField(table, 1, KeyOf(i));
    SetField(table, 2, "name " + std::to_string(i));
  }
  return table.CommitRecord();
}

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(table_.CreateTable(dbf_.c_str(), kFields, kTags), 0);
    ASSERT_EQ(AppendRecords(table_, 0, 5), 0);
    ASSERT_EQ(table_.CloseTable(), 0);
  }

  // A child process opens the table, appends count records after the
  // first ones (and then, with DiskSync on, synced more that bypass the
  // journal) and is killed before it closes the table.
  void AppendAndDie(int first, int count, int synced = 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      if (tableutil::OpenWithIndex(table, dbf_, kTags) != 0) ::_exit(1);
      if (AppendRecords(table, first, count) != 0) ::_exit(2);
      xbase::DiskSync(program.context, true);
      if (AppendRecords(table, first + count, synced) != 0) ::_exit(3);
      ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
  }

  void ExpectRecords(int count) {
    ASSERT_EQ(table_.RecordCount(), count);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(table_.SeekKey(KeyOf(i).c_str()), 0) << KeyOf(i);
      ASSERT_EQ(table_.RecordNumber(), i + 1);
      ASSERT_EQ(FieldText(table_, 2), Padded("name " + std::to_string(i), 254));
    }
  }

  ScratchDir dir_;
  std::string dbf_ = dir_.File("PHONES.DBF");
  std::string journal_ = dir_.File("PHONES.DBJ");
  tableutil::ProgramContext program_;
  xbase::Table table_{program_.context};
};

TEST_F(Journal, RecordsWaitingReadChangeAndDeleteLikeAnyOther) {
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, kTags), 0);
  ASSERT_EQ(AppendRecords(table_, 5, 2995), 0);
  EXPECT_TRUE(xbase::File::Exists(journal_));
  ExpectRecords(3000);
  // Record 2999 still waits in the journal, record 10 is in the file.
  for (long number : {2999L, 10L}) {
    ASSERT_EQ(table_.GoTo(number), 0);
    SetField(table_, 2, "changed " + std::to_string(number));
    ASSERT_EQ(table_.CommitRecord(), 0);
  }
  ASSERT_EQ(table_.GoTo(3000), 0);
  ASSERT_EQ(table_.DeleteRecord(), 0);
  ASSERT_EQ(AppendRecords(table_, 3000, 2), 0);  // appends go on after the flush
  ASSERT_EQ(table_.GoTo(2999), 0);
  EXPECT_EQ(FieldText(table_, 2), Padded("changed 2999", 254));
  ASSERT_EQ(table_.CloseTable(), 0);
  EXPECT_FALSE(xbase::File::Exists(journal_)) << "a clean close leaves no journal";

  std::string wanted;
  for (int i = 0; i < 3002; ++i) {
    if (i == 2999) continue;  // deleted
    const std::string name =
        i == 2998 || i == 9 ? "changed " + std::to_string(i + 1) : "name " + std::to_string(i);
    wanted += KeyOf(i) + "|" + name + "||\n";
  }
  EXPECT_EQ(tableutil::DbfReadRecords(dbf_), wanted);
}

TEST_F(Journal, AKilledProcessLeavesTheRecordsWaitingToTheNextOpen) {
  // 3,000 records: two flushes reach the file, the rest still wait.
  AppendAndDie(5, 2995);
  ASSERT_TRUE(xbase::File::Exists(journal_));
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, kTags), 0);
  EXPECT_FALSE(xbase::File::Exists(journal_));
  ExpectRecords(3000);
  ASSERT_EQ(table_.CloseTable(), 0);
  const std::string dump = tableutil::IndexDump(dir_.File("PHONES.MDX"), "NUMMER");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3000)
      << "the index holds the keys of the records from the journal";
  const std::string records = tableutil::DbfReadRecords(dbf_);
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3000);
}

TEST_F(Journal, RecordsThatBypassItFollowTheOnesWaitingInIt) {
  AppendAndDie(5, 10, 5);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, kTags), 0);
  EXPECT_FALSE(xbase::File::Exists(journal_ + ".unused"));
  ExpectRecords(20);
}

TEST_F(Journal, WhereNoneCanBeMadeAppendsGoStraightToTheFile) {
  ASSERT_EQ(::mkdir(journal_.c_str(), 0755), 0);  // a folder in its place
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, kTags), 0);
  ASSERT_EQ(AppendRecords(table_, 5, 2995), 0);
  ExpectRecords(3000);
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, kTags), 0);
  ExpectRecords(3000);
  ASSERT_EQ(table_.CloseTable(), 0);
  ::rmdir(journal_.c_str());
}

TEST_F(Journal, OneThatDoesNotBelongToTheTableIsKeptAsideAndNotWritten) {
  const std::string two = dir_.File("TWO.DBF");
  {
    xbase::Table other(program_.context);
    ASSERT_EQ(other.CreateTable(two.c_str(), kFields, kTags), 0);
    ASSERT_EQ(AppendRecords(other, 0, 2), 0);
    ASSERT_EQ(other.CloseTable(), 0);
  }
  AppendAndDie(5, 10);  // a journal of records 6 to 15
  // The table as it stood earlier, with two records, is put back.
  tableutil::CopyFile(two, dbf_);
  tableutil::CopyFile(dir_.File("TWO.MDX"), dir_.File("PHONES.MDX"));
  tableutil::CapturedErr err;
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, kTags), 0);
  EXPECT_NE(err.Stop().find("PHONES.DBJ: records left here do not belong to the table"),
            std::string::npos);
  EXPECT_FALSE(xbase::File::Exists(journal_));
  EXPECT_TRUE(xbase::File::Exists(journal_ + ".unused"));
  ExpectRecords(2);
  ASSERT_EQ(table_.CloseTable(), 0);
  EXPECT_TRUE(tableutil::SameBytes(dbf_, two));
}

TEST_F(Journal, ATableCreatedAnewDropsTheJournalOfTheOldOne) {
  AppendAndDie(5, 10);
  ASSERT_TRUE(xbase::File::Exists(journal_));
  ASSERT_EQ(table_.CreateTable(dbf_.c_str(), kFields, kTags), 0);
  EXPECT_FALSE(xbase::File::Exists(journal_));
  ASSERT_EQ(AppendRecords(table_, 0, 1), 0);
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, kTags), 0);
  ExpectRecords(1);
}

}  // namespace
