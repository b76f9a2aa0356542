// The table with its production index: keys added on append and changed
// on commit, seeks and walks in tag order, pack, and what other readers
// (index_dump, mdxcheck) make of the index we write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "table_util.h"
#include "xbase/file.h"
#include "xbase/table.h"
#include "xbase/table_impl.h"

using tableutil::FieldText;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

std::string Padded(std::string text, std::size_t length = 16) {
  text.resize(length, ' ');
  return text;
}

std::string MdxCheck(const std::string& dbf, const std::string& mdx, int* status) {
  *status = 0;
  if (!testcommon::MdxCheckOrSkip()) return "";
  return tableutil::Run("/usr/bin/python3 " + std::string(VALKR_SHARED_DIR) +
                            "/tools/mdxcheck.py " + tableutil::Quote(dbf) + " " +
                            tableutil::Quote(mdx) + " 2>&1",
                        status);
}

// The keys and record numbers of a walk in tag order, as index_dump
// prints them.
std::string Walk(xbase::Table& table) {
  std::string lines;
  for (int r = table.GoTop(); r == 0; r = table.Skip(1))
    lines += FieldText(table, 1) + " " + std::to_string(table.RecordNumber()) + "\n";
  return lines;
}

class PhoneTableFixture : public ::testing::Test {
 public:
  void Create() {
    ASSERT_EQ(table_.CreateTable(dbf_.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
  }
  void Add(const std::string& number, const std::string& name = "") {
    ASSERT_EQ(table_.AppendBlank(), 0);
    SetField(table_, 1, number);
    SetField(table_, 2, name);
    ASSERT_EQ(table_.CommitRecord(), 0);
  }
  // 010-1, 020-2 (marked deleted) and 030-3, committed.
  void CreateThreeWithTheSecondDeleted() {
    Create();
    for (const char* number : {"010-1", "020-2", "030-3"}) Add(number);
    ASSERT_EQ(table_.GoTo(2), 0);
    ASSERT_EQ(table_.DeleteRecord(), 0);
    ASSERT_EQ(table_.CommitRecord(), 0);
  }
  void Reopen() {
    ASSERT_EQ(table_.CloseTable(), 0);
    ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  }
  void ExpectIndexSound() {
    int status = 0;
    const std::string problems = MdxCheck(dbf_, mdx_, &status);
    EXPECT_EQ(status, 0) << problems;
    // index_dump's lines: the key as stored, a blank, the record number.
    std::string dumped = tableutil::IndexDump(mdx_, "NUMMER");
    std::string walked = Walk(table_);
    EXPECT_EQ(dumped, walked);
  }

  ScratchDir dir_;
  std::string dbf_ = dir_.File("PHONES.DBF");
  std::string mdx_ = dir_.File("PHONES.MDX");
  tableutil::ProgramContext program_;
  xbase::Table table_{program_.context};
};
using PhoneTable = PhoneTableFixture;

TEST_F(PhoneTable, CreatedTableIsOpenWithItsFirstTagSelected) {
  Create();
  ASSERT_NE(table_.SelectedTag(), nullptr);
  EXPECT_STREQ(xbase::TagName(table_.SelectedTag()), "NUMMER");
  EXPECT_EQ(table_.FindTag("nummer"), table_.SelectedTag());
  EXPECT_EQ(table_.FindTag("OTHER"), nullptr);
  EXPECT_EQ(table_.GoTop(), xbase::kEndOfTable);
  EXPECT_EQ(table_.SeekKey("010"), xbase::kEndOfTable);
  table_.CloseTable();
  EXPECT_EQ(tableutil::ReadFile(dbf_)[28], 1) << "production index flag";
}

TEST_F(PhoneTable, ManyRecordsInRandomOrderWalkSeekAndDumpInKeyOrder) {
  Create();
  std::mt19937 random(11);
  std::map<std::string, long> stored;
  for (long i = 1; i <= 3000; ++i) {
    const std::string number = "0" + std::to_string(10 + random() % 90) + "-" +
                               std::to_string(1000000 + random() % 9000000);
    if (!stored.emplace(Padded(number), i).second) {
      --i;
      continue;
    }
    Add(number, "BBS " + std::to_string(i));
  }
  Reopen();
  std::string expected;
  for (const auto& [key, record] : stored) expected += key + " " + std::to_string(record) + "\n";
  EXPECT_EQ(Walk(table_), expected);
  for (const auto& [key, record] : stored) {
    ASSERT_EQ(table_.SeekKey(key.c_str()), 0) << key;
    ASSERT_EQ(table_.RecordNumber(), record);
    ASSERT_EQ(FieldText(table_, 2), Padded("BBS " + std::to_string(record), 25));
  }
  ExpectIndexSound();
}

TEST_F(PhoneTable, EqualKeysStandInRecordOrder) {
  Create();
  for (const char* number : {"030-1", "010-2", "030-1", "020-3", "030-1", "010-2"}) Add(number);
  EXPECT_EQ(Walk(table_), Padded("010-2") + " 2\n" + Padded("010-2") + " 6\n" + Padded("020-3") +
                              " 4\n" + Padded("030-1") + " 1\n" + Padded("030-1") + " 3\n" +
                              Padded("030-1") + " 5\n");
  ASSERT_EQ(table_.SeekKey("030-1"), 0);
  EXPECT_EQ(table_.RecordNumber(), 1);
  Reopen();
  ExpectIndexSound();
}

struct SeekCase {
  const char* text;
  int status;
  const char* found;  // the number of the record that becomes current
};

TEST_F(PhoneTable, PrefixSeekFindsTheFirstKeyThatBeginsWithTheText) {
  Create();
  for (const char* number : {"030-12345", "030-1234", "020-99", "0301-1", "031-5"}) Add(number);
  const SeekCase cases[] = {
      {"030-1234", 0, "030-1234"},                  // exact match before the longer number
      {"030-123", 0, "030-1234"},                   // a prefix of both: the first in key order
      {"030-12345", 0, "030-12345"},                //
      {"0301", 0, "0301-1"},                        //
      {"020-9", 0, "020-99"},                       //
      {"03", 0, "030-1234"},                        //
      {"030-123456", xbase::kEndOfTable, "031-5"},  // longer than any stored: not found
      {"040", xbase::kEndOfTable, "031-5"},         // after the last key
      {"0", 0, "020-99"},
      {"030-12345678901234567", 0, nullptr},  // cut to the 16 key bytes: not there
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(table_.GoTo(5), 0);
    const int status = table_.SeekKey(c.text);
    if (c.found == nullptr) {
      EXPECT_EQ(status, xbase::kEndOfTable);
      continue;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(FieldText(table_, 1), Padded(c.found)) << "a failed seek leaves the record";
  }
}

TEST_F(PhoneTable, LongerStoredNumberTakesTheEntryWhenTheShortOneIsNew) {
  Create();
  Add("030-12345");
  ASSERT_EQ(table_.SeekKey("030-1234"), 0);
  EXPECT_EQ(FieldText(table_, 1), Padded("030-12345"));
}

TEST_F(PhoneTable, ChangedKeyIsMovedInTheIndexAndChangesAreWrittenBeforeASeek) {
  Create();
  for (const char* number : {"010-1", "020-2", "030-3"}) Add(number);
  ASSERT_EQ(table_.SeekKey("020-2"), 0);
  SetField(table_, 1, "040-4");
  SetField(table_, 2, "moved");
  // No commit: the seek writes the record and its new key first.
  ASSERT_EQ(table_.SeekKey("010-1"), 0);
  EXPECT_EQ(table_.SeekKey("020-2"), xbase::kEndOfTable);
  ASSERT_EQ(table_.SeekKey("040-4"), 0);
  EXPECT_EQ(table_.RecordNumber(), 2);
  EXPECT_EQ(FieldText(table_, 2), Padded("moved", 25));
  // A change that leaves the key alone keeps the entry where it is.
  SetField(table_, 2, "again");
  ASSERT_EQ(table_.CommitRecord(), 0);
  Reopen();
  EXPECT_EQ(Walk(table_),
            Padded("010-1") + " 1\n" + Padded("030-3") + " 3\n" + Padded("040-4") + " 2\n");
  ExpectIndexSound();
}

TEST_F(PhoneTable, PackDropsTheMarkedRecordsAndRebuildsTheIndex) {
  Create();
  for (int i = 0; i < 500; ++i) Add("0" + std::to_string(100 + (i * 37) % 500) + "-1");
  for (long record = 1; record <= 500; record += 2) {
    ASSERT_EQ(table_.GoTo(record), 0);
    ASSERT_EQ(table_.DeleteRecord(), 0);
  }
  ASSERT_EQ(table_.Pack(), 0);
  EXPECT_EQ(table_.RecordCount(), 250);
  EXPECT_FALSE(tableutil::ReadFile(dbf_ + ".new").size());
  EXPECT_FALSE(tableutil::ReadFile(mdx_ + ".new").size());
  std::string walked = Walk(table_);
  long lines = std::count(walked.begin(), walked.end(), '\n');
  EXPECT_EQ(lines, 250);
  // Record 2 of the old table (i = 1) is record 1 now.
  ASSERT_EQ(table_.SeekKey("0137-1"), 0);
  EXPECT_EQ(table_.RecordNumber(), 1);
  EXPECT_EQ(table_.SeekKey("0100-1"), xbase::kEndOfTable) << "record 1 was deleted";
  // The pack wrote the index; a close with no change after it leaves that
  // file, and does not write the index a second time.
  struct stat packed {};
  ASSERT_EQ(stat(mdx_.c_str(), &packed), 0);
  ASSERT_EQ(table_.CloseTable(), 0);
  struct stat closed {};
  ASSERT_EQ(stat(mdx_.c_str(), &closed), 0);
  EXPECT_EQ(closed.st_ino, packed.st_ino);
  const std::string bytes = tableutil::ReadFile(dbf_);
  const std::size_t header = 32 + 5 * 32 + 1;
  const std::size_t width = 1 + 16 + 25 + 8 + 5 + 1;
  EXPECT_EQ(bytes.size(), header + 250 * width + 1);
  EXPECT_EQ(bytes.back(), '\x1A');
  EXPECT_EQ(bytes[14], 0);
  EXPECT_EQ(bytes.find('*', header), std::string::npos);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  ExpectIndexSound();
}

// Wide records, whose blocks are megabytes, with runs of kept records of
// every length (one record, a few, a whole block): the packed file holds
// exactly the kept records, in order.
TEST(WidePack, HoldsEveryKeptRecordInOrder) {
  ScratchDir dir;
  const std::string dbf = dir.File("WIDE.DBF");
  const xbase::FieldSpec fields[] = {{"TELEFOONNR", 'C', 16, 0}, {"A", 'C', 254, 0},
                                     {"B", 'C', 254, 0},         {"C", 'C', 254, 0},
                                     {"D", 'C', 140, 0},         {nullptr, 0, 0, 0}};
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  ASSERT_EQ(table.CreateTable(dbf.c_str(), fields, tableutil::kPhoneTags), 0);
  constexpr long kRecords = 3 * 4096 + 77;
  std::mt19937 random(919);
  for (long i = 1; i <= kRecords; ++i) {
    ASSERT_EQ(table.AppendBlank(), 0);
    SetField(table, 1, std::to_string(1000000 + i));
    for (int f = 2; f <= 5; ++f) SetField(table, f, std::string(random() % 200, 'a' + f) + "|");
    ASSERT_EQ(table.CommitRecord(), 0);
  }
  // Every third record of the first block, most of the second, none of
  // the third, and runs of random length after it.
  for (long record = 1; record <= kRecords; ++record) {
    const bool gone = record <= 4096       ? record % 3 == 0
                      : record <= 2 * 4096 ? record % 17 != 0
                      : record <= 3 * 4096 ? false
                                           : random() % 2 == 0;
    if (!gone) continue;
    ASSERT_EQ(table.GoTo(record), 0);
    ASSERT_EQ(table.DeleteRecord(), 0);
  }
  ASSERT_EQ(table.CommitRecord(), 0);
  ASSERT_EQ(table.CloseTable(), 0);
  const std::string before = tableutil::ReadFile(dbf);
  const std::size_t header = 32 + 5 * 32 + 1;
  const std::size_t width = 1 + 16 + 3 * 254 + 140;
  std::string kept;
  for (std::size_t at = header; at + width <= before.size(); at += width) {
    if (before[at] != '*') kept.append(before, at, width);
  }

  ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
  ASSERT_EQ(table.Pack(), 0);
  EXPECT_EQ(table.RecordCount(), static_cast<long>(kept.size() / width));
  ASSERT_EQ(table.CloseTable(), 0);
  const std::string after = tableutil::ReadFile(dbf);
  ASSERT_EQ(after.size(), header + kept.size() + 1);
  EXPECT_TRUE(after.compare(header, kept.size(), kept) == 0) << "the kept records, in order";
  EXPECT_EQ(after.back(), '\x1A');
}

TEST_F(PhoneTable, AFailedPackLeavesTheTableAsItWasOrPackedByTheNextOpen) {
  CreateThreeWithTheSecondDeleted();
  Reopen();  // clean files to compare with
  const std::string dbf_before = tableutil::ReadFile(dbf_);
  const std::string mdx_before = tableutil::ReadFile(mdx_);
  for (auto kind : {xbase::FaultPlan::kDiskFull, xbase::FaultPlan::kShortWrite,
                    xbase::FaultPlan::kRenameError}) {
    for (long at = 1; at <= 12; ++at) {
      SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(at));
      xbase::ArmFaults({kind, at, true});
      tableutil::CapturedErr err;
      const int status = table_.Pack();
      const bool triggered = xbase::FaultTriggered();
      xbase::DisarmFaults();
      const std::string message = err.Stop();
      if (!triggered) {
        // The pack got through before the fault: start again from the
        // same files.
        ASSERT_EQ(status, 0);
        break;
      }
      EXPECT_LT(status, 0);
      EXPECT_NE(message.find("PHONES."), std::string::npos) << message;
      if (tableutil::ReadFile(dbf_) == dbf_before) {
        EXPECT_EQ(tableutil::ReadFile(mdx_), mdx_before);
      }
      EXPECT_FALSE(std::ifstream(dbf_ + ".new").good());
      // Whatever happened, the table opens, and all three records or the
      // two kept ones are found by their keys.
      table_.CloseTable();
      ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
      ASSERT_EQ(table_.SeekKey("030-3"), 0);
      EXPECT_EQ(FieldText(table_, 1), Padded("030-3"));
      ExpectIndexSound();
      table_.CloseTable();
      tableutil::WriteFile(dbf_, dbf_before);
      tableutil::WriteFile(mdx_, mdx_before);
      ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
    }
  }
}

// 3 * 4096 + 10 records, every third one marked deleted; reopened clean.
void MakeFourPiecesWithEveryThirdDeleted(PhoneTableFixture& t, int* records) {
  *records = 3 * 4096 + 10;
  t.Create();
  for (int i = 0; i < *records; ++i) t.Add("0" + std::to_string(100000 + i));
  for (long record = 1; record <= *records; record += 3) {
    ASSERT_EQ(t.table_.GoTo(record), 0);
    ASSERT_EQ(t.table_.DeleteRecord(), 0);
  }
  t.Reopen();
}

// A pack copies the kept records into a new file beside the table, a block
// at a time, and renames it into place: a write that fails in any block,
// the first or a later one, the header after them, the sync or the rename,
// fails the pack and leaves the table as it was, with DiskSync or without.
TEST_F(PhoneTable, AFailedWriteOfAnyBlockOfAPackLeavesTheTable) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "with DiskSync" : "without");
    xbase::DiskSync(program_.context, sync);
    int records = 0;
    MakeFourPiecesWithEveryThirdDeleted(*this, &records);
    const std::string dbf_before = tableutil::ReadFile(dbf_);
    const std::string mdx_before = tableutil::ReadFile(mdx_);
    // Operation 1 makes the new file, 2 writes its header; 3 to 6 write its
    // four blocks, 7 the header that counts them; then the sync and the
    // rename.
    const long last = sync ? 9 : 8;
    for (long at = 2; at <= last; ++at) {
      SCOPED_TRACE("write error at " + std::to_string(at));
      xbase::ArmFaults({xbase::FaultPlan::kWriteError, at, false});
      tableutil::CapturedErr err;
      EXPECT_LT(table_.Pack(), 0);
      EXPECT_TRUE(xbase::FaultTriggered());
      xbase::DisarmFaults();
      EXPECT_NE(err.Stop().find("PHONES.DBF"), std::string::npos);
      EXPECT_EQ(tableutil::ReadFile(dbf_), dbf_before);
      EXPECT_EQ(tableutil::ReadFile(mdx_), mdx_before);
      EXPECT_FALSE(std::ifstream(dbf_ + ".new").good());
      EXPECT_EQ(table_.RecordCount(), records);
    }
    ASSERT_EQ(table_.Pack(), 0);
    EXPECT_EQ(table_.RecordCount(), records - (records + 2) / 3);
    ASSERT_EQ(table_.SeekKey("0100001"), 0);
    EXPECT_EQ(table_.RecordNumber(), 1);
    ExpectIndexSound();
    ASSERT_EQ(table_.CloseTable(), 0);
  }
}

// The packed records are put in place before their index is written: an
// index that cannot be made keeps them, and the next open builds it.
TEST_F(PhoneTable, AnIndexThatCannotBeMadeAfterThePackKeepsThePackedRecords) {
  CreateThreeWithTheSecondDeleted();
  const std::string in_the_way = mdx_ + ".new";
  ASSERT_EQ(::mkdir(in_the_way.c_str(), 0755), 0);
  tableutil::CapturedErr err;
  EXPECT_LT(table_.Pack(), 0);
  EXPECT_NE(err.Stop().find("PHONES.MDX"), std::string::npos);
  ::rmdir(in_the_way.c_str());
  EXPECT_EQ(table_.RecordCount(), 2);
  table_.CloseTable();
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(Walk(table_), Padded("010-1") + " 1\n" + Padded("030-3") + " 2\n");
  ExpectIndexSound();
}

TEST_F(PhoneTable, MissingIndexIsNotOpenedAndRebuiltFromTheRecords) {
  Create();
  for (const char* number : {"030-3", "010-1", "020-2"}) Add(number);
  ASSERT_EQ(table_.CloseTable(), 0);
  std::remove(mdx_.c_str());
  ASSERT_EQ(table_.OpenTable(dbf_.c_str()), 0);
  tableutil::CapturedErr err;
  EXPECT_EQ(table_.OpenIndex(), xbase::kNotOpened);
  EXPECT_EQ(err.Stop(), "") << "no message with the report setting off";
  ASSERT_EQ(table_.CreateIndex(tableutil::kPhoneTags), 0);
  EXPECT_EQ(Walk(table_),
            Padded("010-1") + " 2\n" + Padded("020-2") + " 3\n" + Padded("030-3") + " 1\n");
  ExpectIndexSound();
}

namespace {

ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Most DBF tools do not know the production index: a record they add, cut
// off or change leaves the index behind the records, and an index of
// another program says nothing of how it stands to them.  Every open
// builds the index from the records, so seeks and walks follow the records;
// an open that changes nothing leaves the .MDX as it found it, byte for
// byte, and one that changes a record writes it anew.
TEST_F(PhoneTable, AnIndexThatDoesNotMatchItsRecordsIsNeverTrusted) {
  Create();
  for (const char* number : {"030-3", "010-1", "020-2"}) Add(number);
  ASSERT_EQ(table_.CloseTable(), 0);
  const std::string three = tableutil::ReadFile(dbf_);
  const std::string index_of_three = tableutil::ReadFile(mdx_);
  const std::size_t header = tableutil::HeaderLength(three);
  const std::size_t width = (three.size() - 1 - header) / 3;
  std::string four = three.substr(0, three.size() - 1) + " " + Padded("015-5", width - 1) + "\x1A";
  four[4] = 4;
  std::string two = three.substr(0, header + 2 * width) + "\x1A";
  two[4] = 2;
  std::string changed = three;
  changed.replace(changed.find("010-1"), 5, "040-4");
  std::string foreign = index_of_three;
  std::fill(foreign.begin() + 48, foreign.begin() + 80, '\x55');
  struct Case {
    const char* what;
    std::string dbf;
    std::string mdx;
    std::string walk;
    const char* gone;  // a number the index file holds and the records not
  };
  const Case cases[] = {
      {"a record added", four, index_of_three,
       Padded("010-1") + " 2\n" + Padded("015-5") + " 4\n" + Padded("020-2") + " 3\n" +
           Padded("030-3") + " 1\n",
       nullptr},
      {"the last record cut off", two, index_of_three,
       Padded("010-1") + " 2\n" + Padded("030-3") + " 1\n", "020-2"},
      {"a number changed", changed, index_of_three,
       Padded("020-2") + " 3\n" + Padded("030-3") + " 1\n" + Padded("040-4") + " 2\n", "010-1"},
      {"another program's bytes in the index header", changed, foreign,
       Padded("020-2") + " 3\n" + Padded("030-3") + " 1\n" + Padded("040-4") + " 2\n", "010-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tableutil::WriteFile(dbf_, c.dbf);
    tableutil::WriteFile(mdx_, c.mdx);
    ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
    EXPECT_EQ(Walk(table_), c.walk);
    if (c.gone != nullptr) {
      EXPECT_NE(table_.SeekKey(c.gone), 0);
    }
    ASSERT_EQ(table_.CloseTable(), 0);
    EXPECT_EQ(tableutil::ReadFile(mdx_), c.mdx) << "an open that changes nothing writes nothing";
    EXPECT_EQ(tableutil::ReadFile(dbf_), c.dbf);
    // A change of a name: the index is written anew, beside and renamed.
    const ino_t before = Inode(mdx_);
    ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
    ASSERT_EQ(table_.GoTo(1), 0);
    SetField(table_, 2, "Naam");
    ASSERT_EQ(table_.CloseTable(), 0);
    EXPECT_NE(Inode(mdx_), before);
    ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
    ExpectIndexSound();
    ASSERT_EQ(table_.CloseTable(), 0);
  }
}

// Programs that change the .DBF do not look at our lock.  A change made
// while this library holds the table is seen by the next open, which builds
// the index from the records as they are then.
TEST_F(PhoneTable, AChangeMadeWhileTheTableIsOpenIsSeenByTheNextOpen) {
  Create();
  for (const char* number : {"030-3", "010-1", "020-2"}) Add(number);
  ASSERT_EQ(table_.CloseTable(), 0);
  const std::size_t at = tableutil::ReadFile(dbf_).find("010-1");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  EXPECT_EQ(Walk(table_),
            Padded("010-1") + " 2\n" + Padded("020-2") + " 3\n" + Padded("030-3") + " 1\n");
  {
    std::fstream in_place(dbf_, std::ios::in | std::ios::out | std::ios::binary);
    in_place.seekp(static_cast<std::streamoff>(at));
    in_place.write("040-4", 5);
  }
  ASSERT_EQ(table_.CloseTable(), 0);
  ASSERT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), 0);
  EXPECT_EQ(Walk(table_),
            Padded("020-2") + " 3\n" + Padded("030-3") + " 1\n" + Padded("040-4") + " 2\n");
  ASSERT_EQ(table_.CloseTable(), 0);
}

TEST_F(PhoneTable, UnusableIndexGivesANegativeStatusAndIsLeftAlone) {
  Create();
  Add("010-1");
  ASSERT_EQ(table_.CloseTable(), 0);
  for (const std::string& garbage : {std::string("not an index"), std::string(4096, '\x02')}) {
    tableutil::WriteFile(mdx_, garbage);
    ASSERT_EQ(table_.OpenTable(dbf_.c_str()), 0);
    tableutil::CapturedErr err;
    EXPECT_LT(table_.OpenIndex(), 0);
    EXPECT_NE(err.Stop().find("PHONES.MDX"), std::string::npos);
    ASSERT_EQ(table_.CloseTable(), 0);
    EXPECT_EQ(tableutil::ReadFile(mdx_), garbage);
  }
}

TEST_F(PhoneTable, IndexWithoutTheTagGivesTagNotFound) {
  const xbase::TagSpec other[] = {{"NAAM", "UPPER(NAAM)", "", 0, 0},
                                  {nullptr, nullptr, nullptr, 0, 0}};
  ASSERT_EQ(table_.CreateTable(dbf_.c_str(), tableutil::kPhoneFields, other), 0);
  ASSERT_EQ(table_.CloseTable(), 0);
  EXPECT_EQ(tableutil::OpenWithIndex(table_, dbf_, tableutil::kPhoneTags), xbase::kTagNotFound);
}

TEST_F(PhoneTable, KeyExpressionsOfSeveralKinds) {
  const xbase::TagSpec tags[] = {
      {"NUMMER", "TELEFOONNR", "", 0, 0}, {"NAAM", "UPPER(NAAM)", "", 0, 0},
      {"GEZIEN", "SEEN", "", 0, 0},       {"SAMEN", "DTOS(SEEN)+TELEFOONNR", "", 0, 0},
      {"AANTAL", "AANTAL", "", 0, 1},     {"VEEL", "TELEFOONNR", "AANTAL > 5", 0, 0},
      {nullptr, nullptr, nullptr, 0, 0}};
  ASSERT_EQ(table_.CreateTable(dbf_.c_str(), tableutil::kPhoneFields, tags), 0);
  struct Row {
    const char* number;
    const char* name;
    const char* seen;
    const char* count;
  };
  const Row rows[] = {{"010-1", "zeta", "19960101", "   12"},
                      {"020-2", "Alfa", "19951231", "    3"},
                      {"030-3", "beta", "        ", "  -40"},
                      {"040-4", "ALFA", "19951231", "  100"}};
  for (const Row& row : rows) {
    ASSERT_EQ(table_.AppendBlank(), 0);
    SetField(table_, 1, row.number);
    SetField(table_, 2, row.name);
    SetField(table_, 3, row.seen);
    SetField(table_, 4, row.count);
  }
  ASSERT_EQ(table_.CommitRecord(), 0);
  const struct {
    const char* tag;
    const char* order;  // record numbers in tag order
  } orders[] = {{"NAAM", "2 4 3 1 "},
                {"GEZIEN", "3 2 4 1 "},
                {"SAMEN", "3 2 4 1 "},
                {"AANTAL", "4 1 2 3 "},
                {"VEEL", "1 4 "}};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.tag);
    table_.SelectTag(table_.FindTag(o.tag));
    std::string order;
    for (int r = table_.GoTop(); r == 0; r = table_.Skip(1))
      order += std::to_string(table_.RecordNumber()) + " ";
    EXPECT_EQ(order, o.order);
  }
  table_.SelectTag(table_.FindTag("SAMEN"));
  ASSERT_EQ(table_.SeekKey("19951231040"), 0);
  EXPECT_EQ(table_.RecordNumber(), 4);
  table_.SelectTag(table_.FindTag("NAAM"));
  ASSERT_EQ(table_.SeekKey("BE"), 0);
  EXPECT_EQ(table_.RecordNumber(), 3);
  table_.SelectTag(nullptr);
  std::string order;
  for (int r = table_.GoTop(); r == 0; r = table_.Skip(1))
    order += std::to_string(table_.RecordNumber()) + " ";
  EXPECT_EQ(order, "1 2 3 4 ");
  ASSERT_EQ(table_.CloseTable(), 0);
  if (!testcommon::MdxCheckOrSkip()) return;
  // mdxcheck wants a key for every record, which a tag with a filter has not.
  for (const char* tag : {"NUMMER", "NAAM", "GEZIEN", "SAMEN", "AANTAL"}) {
    int status = 0;
    const std::string problems = tableutil::Run(
        "/usr/bin/python3 " + std::string(VALKR_SHARED_DIR) + "/tools/mdxcheck.py " +
            tableutil::Quote(dbf_) + " " + tableutil::Quote(mdx_) + " " + tag + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << problems;
  }
}

TEST_F(PhoneTable, IndexOfAHundredThousandKeysReadsTheSameInIndexDump) {
  Create();
  std::mt19937 random(5);
  for (int i = 0; i < 100000; ++i) {
    char number[17];
    std::snprintf(number, sizeof number, "0%02u-%07u", static_cast<unsigned>(random() % 100),
                  static_cast<unsigned>(random() % 10000000));
    ASSERT_EQ(table_.AppendBlank(), 0);
    SetField(table_, 1, number);
  }
  Reopen();
  ExpectIndexSound();
  // The same table indexed in bulk gives the same order.
  const std::string walked = Walk(table_);
  ASSERT_EQ(table_.CreateIndex(tableutil::kPhoneTags), 0);
  EXPECT_EQ(Walk(table_), walked);
}

TEST_F(PhoneTable, ABulkBuildOfRecordsCutShortFailsAndKeepsTheIndex) {
  Create();
  for (int i = 0; i < 70000; ++i) {  // several blocks of records
    ASSERT_EQ(table_.AppendBlank(), 0);
    SetField(table_, 1, "0" + std::to_string(i));
  }
  Reopen();
  const std::string index_before = tableutil::ReadFile(mdx_);
  // Another program cuts the file while the table is open.
  const std::size_t width = 1 + 16 + 25 + 8 + 5 + 1;
  ASSERT_EQ(
      ::truncate(dbf_.c_str(), static_cast<off_t>(tableutil::ReadFile(dbf_).size() - 1000 * width)),
      0);
  tableutil::CapturedErr err;
  EXPECT_LT(table_.CreateIndex(tableutil::kPhoneTags), 0);
  EXPECT_NE(err.Stop().find("the records end early"), std::string::npos);
  EXPECT_EQ(tableutil::ReadFile(mdx_), index_before);
  EXPECT_FALSE(tableutil::ReadFile(mdx_ + ".new").size());
}

}  // namespace

namespace {

// index_dump prints each entry as the stored key, a blank and the record
// number; keys of date and numeric tags are raw bytes, so the line is cut
// by the key's length.
std::vector<std::pair<std::string, long>> DumpedEntries(const std::string& mdx,
                                                        const std::string& tag, int key_length) {
  const std::string text = tableutil::IndexDump(mdx, tag);
  std::vector<std::pair<std::string, long>> entries;
  std::size_t at = 0;
  while (at + key_length + 2 < text.size()) {
    std::string key = text.substr(at, static_cast<std::size_t>(key_length));
    at += static_cast<std::size_t>(key_length) + 1;
    const std::size_t end = text.find('\n', at);
    entries.emplace_back(key, std::stol(text.substr(at, end - at)));
    at = end + 1;
  }
  return entries;
}

TEST(FixtureIndex, EveryTagOfIndexesWrittenByOtherProgramsWalksAsIndexDumpListsIt) {
  const struct {
    const char* dbf;
    const char* mdx;
  } pairs[] = {{"jdbfdriver/TEST.DBF", "jdbfdriver/TEST.MDX"},
               {"dbdemos/holdings.dbf", "dbdemos/holdings.mdx"},
               {"dbdemos/industry.dbf", "dbdemos/industry.mdx"},
               {"dbdemos/master.dbf", "dbdemos/master.mdx"},
               {"tdbf/TDBF_DEMO.DBF", "tdbf/tdbf_demo.mdx"},
               {"tdbf/disco.DBF", "tdbf/disco.mdx"},
               {"xbase64/PHONES.DBF", "xbase64/PHONES.MDX"}};
  VALKR_SKIP_WITHOUT_SHARED("fixtures/mdx");
  const std::string fixtures = std::string(VALKR_SHARED_DIR) + "/fixtures/mdx/";
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.mdx);
    ScratchDir dir;
    // Copies, so that nothing here can change the shared files.
    const std::string dbf =
        dir.File(std::string(pair.dbf).substr(std::string(pair.dbf).find('/') + 1));
    const std::string mdx =
        dir.File(std::string(pair.mdx).substr(std::string(pair.mdx).find('/') + 1));
    tableutil::CopyFile(fixtures + pair.dbf, dbf);
    tableutil::CopyFile(fixtures + pair.mdx, mdx);
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(table.OpenTable(dbf.c_str()), 0);
    ASSERT_EQ(table.OpenIndex(), 0);
    std::istringstream names(tableutil::Run("index_dump " + tableutil::Quote(mdx)));
    std::string name;
    int tags = 0;
    while (names >> name) {
      SCOPED_TRACE(name);
      ++tags;
      xbase::Tag* tag = table.FindTag(name.c_str());
      ASSERT_NE(tag, nullptr);
      table.SelectTag(tag);
      const auto entries = DumpedEntries(mdx, name, tag->key_length);
      std::vector<long> walked;
      for (int r = table.GoTop(); r == 0; r = table.Skip(1)) walked.push_back(table.RecordNumber());
      std::vector<long> dumped;
      for (const auto& entry : entries) dumped.push_back(entry.second);
      EXPECT_EQ(walked, dumped);
      if (tag->key_type != 'C') continue;
      for (const auto& [key, record] : entries) {
        const std::string text = key.substr(0, key.find_last_not_of(' ') + 1);
        ASSERT_EQ(table.SeekKey(text.c_str()), 0) << text;
        EXPECT_EQ(table.Skip(0), 0);
        const long found = table.RecordNumber();
        // The first entry with that key; equal keys stand in record order.
        EXPECT_LE(found, record);
      }
    }
    EXPECT_GT(tags, 0);
    table.CloseTable();
    EXPECT_TRUE(tableutil::SameBytes(fixtures + pair.dbf, dbf));
    EXPECT_TRUE(tableutil::SameBytes(fixtures + pair.mdx, mdx));
  }
}

}  // namespace

namespace {

TEST(FailedCreate, LeavesWhatWasThereBeforeAndNoHalfMadeFiles) {
  for (const bool existed : {false, true}) {
    for (long at = 1;; ++at) {
      SCOPED_TRACE((existed ? "over an old table, fault at " : "new table, fault at ") +
                   std::to_string(at));
      ScratchDir dir;
      const std::string dbf = dir.File("PHONES.DBF"), mdx = dir.File("PHONES.MDX");
      tableutil::ProgramContext program;
      if (existed) {
        xbase::Table old(program.context);
        ASSERT_EQ(old.CreateTable(dbf.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
        ASSERT_EQ(old.AppendBlank(), 0);
        SetField(old, 1, "010-1");
      }
      const std::string dbf_before = tableutil::ReadFile(dbf),
                        mdx_before = tableutil::ReadFile(mdx);
      xbase::Table table(program.context);
      xbase::ArmFaults({xbase::FaultPlan::kShortWrite, at, true});
      tableutil::CapturedErr err;
      const int status =
          table.CreateTable(dbf.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags);
      const bool triggered = xbase::FaultTriggered();
      xbase::DisarmFaults();
      err.Stop();
      if (!triggered) {
        EXPECT_EQ(status, 0);
        break;
      }
      EXPECT_LT(status, 0);
      table.CloseTable();
      EXPECT_FALSE(std::ifstream(dbf + ".new").good());
      EXPECT_FALSE(std::ifstream(mdx + ".new").good());
      // Either the old files, or a new table whose index the next open
      // rebuilds: it must open and be empty or hold the old record.
      if (tableutil::ReadFile(dbf) == dbf_before) {
        EXPECT_EQ(tableutil::ReadFile(mdx), mdx_before);
      } else {
        ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
        EXPECT_EQ(table.RecordCount(), 0);
      }
    }
  }
}

}  // namespace

namespace {

TEST(FixtureIndex, AppendingToATableOfAnotherProgramKeepsItReadableByAll) {
  VALKR_SKIP_WITHOUT_SHARED("fixtures/mdx/jdbfdriver");
  ScratchDir dir;
  const std::string fixtures = std::string(VALKR_SHARED_DIR) + "/fixtures/mdx/jdbfdriver/";
  const std::string dbf = dir.File("TEST.DBF"), mdx = dir.File("TEST.MDX");
  tableutil::CopyFile(fixtures + "TEST.DBF", dbf);
  tableutil::CopyFile(fixtures + "TEST.MDX", mdx);
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(table.OpenTable(dbf.c_str()), 0);
    ASSERT_EQ(table.OpenIndex(), 0);
    ASSERT_EQ(table.AppendBlank(), 0);
    SetField(table, 1, "atest4");
    xbase::AssignNumber(*table.FieldByNumber(2), 42);
    ASSERT_EQ(table.CloseTable(), 0);
  }
  const std::string before = tableutil::ReadFile(fixtures + "TEST.DBF");
  const std::string after = tableutil::ReadFile(dbf);
  EXPECT_EQ(after.substr(16, 12), before.substr(16, 12))
      << "reserved bytes as the other program left them";
  EXPECT_EQ(after[30], before[30]);
  EXPECT_EQ(after.substr(32, 65), before.substr(32, 65)) << "field descriptors untouched";
  EXPECT_EQ(after.size(), before.size() + 61 + 1) << "one record and the end marker";
  EXPECT_EQ(after.back(), '\x1A');
  EXPECT_EQ(tableutil::DbfReadRecords(dbf), "test1|10\ntest2|20\n0test3|15\natest4|42\n");
  std::string records;
  for (const auto& entry : DumpedEntries(mdx, "TEST2", 12))
    records += std::to_string(entry.second) + " ";
  EXPECT_EQ(records, "1 3 2 4 ");
  records.clear();
  for (const auto& entry : DumpedEntries(mdx, "TEST1", 50))
    records += std::to_string(entry.second) + " ";
  EXPECT_EQ(records, "3 4 1 2 ");
}

}  // namespace
