// A process that dies at any moment (appending, changing keys, packing,
// closing) leaves a table that the next open accepts: every record stored
// before the run is there, found by its key; the run's appends that had
// reached the file are there in their order (those still waiting in memory
// for their block are not); no key is on the wrong record; and the close of
// that next open leaves an index that other programs read as the records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "table_util.h"
#include "xbase/file.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

constexpr int kAppends = 30;
constexpr int kKeyChanges = 10;

std::string Number(int i) {
  return "0" + std::to_string(20 + (i * 7919) % 70) + "-" + std::to_string(i);
}
std::string Changed(int i) { return "099-" + std::to_string(i); }

std::string Padded(std::string text) {
  text.resize(16, ' ');
  return text;
}

// Walks the open table, closes it, and checks that the index it leaves is
// sound and lists what the walk showed.
void Consistent(const std::string& dbf, const std::string& mdx, xbase::Table& table) {
  std::string walked;
  long entries = 0;
  for (int r = table.GoTop(); r == 0; r = table.Skip(1), ++entries)
    walked += FieldText(table, 1) + " " + std::to_string(table.RecordNumber()) + "\n";
  EXPECT_EQ(entries, table.RecordCount());
  ASSERT_EQ(table.CloseTable(), 0);
  int status = 0;
  const std::string problems =
      !testcommon::MdxCheckOrSkip()
          ? ""
          : tableutil::Run("/usr/bin/python3 " + std::string(VALKR_SHARED_DIR) +
                               "/tools/mdxcheck.py " + tableutil::Quote(dbf) + " " +
                               tableutil::Quote(mdx) + " 2>&1",
                           &status);
  EXPECT_EQ(status, 0) << problems;
  EXPECT_EQ(tableutil::IndexDump(mdx, "NUMMER"), walked);
}

// Appends, then changes some keys, then closes; returns the steps done.
int AppendAndChange(const std::string& dbf) {
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  int steps = 0;
  if (tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags) != 0) return steps;
  for (int i = 0; i < kAppends; ++i, ++steps) {
    if (table.AppendBlank() != 0) return steps;
    SetField(table, 1, Number(i));
    if (table.CommitRecord() != 0) return steps;
  }
  for (int i = 0; i < kKeyChanges; ++i, ++steps) {
    if (table.SeekKey(Number(i * 3).c_str()) != 0) return steps;
    SetField(table, 1, Changed(i * 3));
    if (table.CommitRecord() != 0) return steps;
  }
  if (table.CloseTable() == 0) ++steps;
  return steps;
}

// A child process at work on the table, opened for writing, with the write
// end of a pipe to this process; it ends with work's result, or 1 when the
// table does not open.  SIGKILL ends it, and Reap gives its wait status.
struct ChildAtWork {
  pid_t pid = -1;
  int from_child = -1;

  template <typename Work>
  static ChildAtWork Fork(const std::string& dbf, Work work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      if (tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags) != 0) ::_exit(1);
      ::_exit(work(table, pipe_ends[1]));
    }
    ::close(pipe_ends[1]);
    return {child, pipe_ends[0]};
  }
  int KillAndReap() const {
    int status = 0;
    // A fork that failed left -1, and kill(-1, ...) is every process.
    if (pid <= 0) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(from_child);
    return status;
  }
};

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(table.CreateTable(dbf_.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
  }

  // Runs work in a child whose file operations all fail from the n-th on,
  // as if it had died there; returns the child's result.
  template <typename Work>
  int DieAt(long n, xbase::FaultPlan::Kind kind, Work work) {
    const pid_t child = ::fork();
    if (child == 0) {
      xbase::ArmFaults({kind, n, true});
      const int result = work();
      ::_exit(result);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  template <typename Work>
  long CountOperations(Work work) {
    ScratchDir copy;
    const std::string saved_dbf = tableutil::ReadFile(dbf_), saved_mdx = tableutil::ReadFile(mdx_);
    xbase::ArmFaults({xbase::FaultPlan::kWriteError, LONG_MAX, false});
    work();
    const long count = xbase::FaultOperationCount();
    xbase::DisarmFaults();
    tableutil::WriteFile(dbf_, saved_dbf);
    tableutil::WriteFile(mdx_, saved_mdx);
    return count;
  }

  // A table of records records, those with i % every == 1 marked deleted,
  // packed by a child that stops at each counted operation in turn: the
  // next open has every kept record once, found by its key, either packed
  // or not yet.
  void StopAtEveryWriteOfAPack(int records, int every) {
    {
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      ASSERT_EQ(table.CreateTable(dbf_.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
      for (int i = 0; i < records; ++i) {
        ASSERT_EQ(table.AppendBlank(), 0);
        SetField(table, 1, Number(i));
        if (i % every == 1) {
          ASSERT_EQ(table.DeleteRecord(), 0);
        }
      }
    }
    const std::string dbf = tableutil::ReadFile(dbf_), mdx = tableutil::ReadFile(mdx_);
    auto pack = [&] {
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      if (tableutil::OpenWithIndex(table, dbf_, tableutil::kPhoneTags) != 0) return 1;
      if (table.Pack() != 0) return 2;
      return table.CloseTable() == 0 ? 0 : 3;
    };
    const long operations = CountOperations(pack);
    const long dropped = (records - 2) / every + 1;
    for (long n = 1; n <= operations; ++n) {
      SCOPED_TRACE("stop at operation " + std::to_string(n) + " of " + std::to_string(operations));
      tableutil::WriteFile(dbf_, dbf);
      tableutil::WriteFile(mdx_, mdx);
      DieAt(n, xbase::FaultPlan::kShortWrite, pack);
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      ASSERT_EQ(tableutil::OpenWithIndex(table, dbf_, tableutil::kPhoneTags), 0);
      EXPECT_TRUE(table.RecordCount() == records || table.RecordCount() == records - dropped)
          << table.RecordCount();
      std::set<long> seen;
      for (int i = 0; i < records; ++i) {
        if (i % every == 1) continue;
        ASSERT_EQ(table.SeekKey(Number(i).c_str()), 0) << Number(i);
        EXPECT_EQ(FieldText(table, 1), Padded(Number(i)));
        EXPECT_FALSE(table.Deleted());
        EXPECT_TRUE(seen.insert(table.RecordNumber()).second) << Number(i);
      }
      Consistent(dbf_, mdx_, table);
      if (::testing::Test::HasFailure()) return;
    }
  }

  ScratchDir dir_;
  std::string dbf_ = dir_.File("PHONES.DBF");
  std::string mdx_ = dir_.File("PHONES.MDX");
};

TEST_F(Crash, StopAtAnyWriteWhileAppendingChangingAndClosing) {
  const std::string empty_dbf = tableutil::ReadFile(dbf_), empty_mdx = tableutil::ReadFile(mdx_);
  const long operations = CountOperations([&] { return AppendAndChange(dbf_); });
  ASSERT_GT(operations, 3);
  for (auto kind : {xbase::FaultPlan::kWriteError, xbase::FaultPlan::kShortWrite}) {
    for (long n = 1; n <= operations; ++n) {
      SCOPED_TRACE("stop at operation " + std::to_string(n) + " of " + std::to_string(operations));
      tableutil::WriteFile(dbf_, empty_dbf);
      tableutil::WriteFile(mdx_, empty_mdx);
      const int steps = DieAt(n, kind, [&] { return AppendAndChange(dbf_); });
      ASSERT_GE(steps, 0);
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      ASSERT_EQ(tableutil::OpenWithIndex(table, dbf_, tableutil::kPhoneTags), 0);
      // The appends that reached the file: the first ones, in order.
      const long appended = table.RecordCount();
      EXPECT_LE(appended, kAppends);
      const int changed = std::max(0, std::min(steps - kAppends, kKeyChanges));
      for (int i = 0; i < appended; ++i) {
        // A change under way or not yet written may not have reached the
        // record; either key is then sound, as long as index and record
        // agree.
        std::string key = Number(i);
        if (i % 3 == 0 && table.SeekKey(key.c_str()) != 0) key = Changed(i);
        if (i % 3 == 0 && i / 3 < changed && steps == kAppends + kKeyChanges + 1) key = Changed(i);
        ASSERT_EQ(table.SeekKey(key.c_str()), 0) << key;
        EXPECT_EQ(FieldText(table, 1), Padded(key));
        EXPECT_EQ(table.RecordNumber(), i + 1);
      }
      if (steps == kAppends + kKeyChanges + 1) {
        EXPECT_EQ(appended, kAppends) << "a close that succeeded stored every record";
      }
      Consistent(dbf_, mdx_, table);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(Crash, StopAtAnyWriteWhilePacking) { StopAtEveryWriteOfAPack(kAppends, 2); }

// A pack of several pieces: where many records are dropped only the first
// piece lands on records not yet read, where few are, every piece does.
TEST_F(Crash, StopAtAnyWriteWhilePackingManyPieces) {
  for (int every : {2, 1000}) {
    SCOPED_TRACE("every " + std::to_string(every) + "th dropped");
    StopAtEveryWriteOfAPack(2 * 4096 + 300, every);
    if (::testing::Test::HasFailure()) return;
  }
}

// A pack killed at any moment: the next open finds the table packed or as
// it was, never in between.
TEST_F(Crash, KilledWhilePackingLosesNoKeptRecord) {
  constexpr int kRecords = 60000;
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf_, tableutil::kPhoneTags), 0);
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_EQ(table.AppendBlank(), 0);
      SetField(table, 1, "0" + std::to_string(1000000 + i));
      if (i % 3 == 0) {
        ASSERT_EQ(table.DeleteRecord(), 0);
      }
    }
  }
  const std::string dbf = tableutil::ReadFile(dbf_), mdx = tableutil::ReadFile(mdx_);
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tableutil::WriteFile(dbf_, dbf);
    tableutil::WriteFile(mdx_, mdx);
    const ChildAtWork child = ChildAtWork::Fork(dbf_, [](xbase::Table& table, int to_parent) {
      const char go = 1;
      if (::write(to_parent, &go, 1) != 1) return 2;
      return table.Pack() == 0 && table.CloseTable() == 0 ? 0 : 3;
    });
    ASSERT_GT(child.pid, 0);
    char go = 0;
    ASSERT_EQ(::read(child.from_child, &go, 1), 1);
    ::usleep(static_cast<useconds_t>(random() % 8000));
    const int status = child.KillAndReap();
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf_, tableutil::kPhoneTags), 0);
    EXPECT_TRUE(table.RecordCount() == kRecords || table.RecordCount() == kRecords * 2 / 3)
        << table.RecordCount();
    for (int i = 1; i < kRecords; i += 1 + (i % 3 == 1 ? 0 : 1)) {
      const std::string key = "0" + std::to_string(1000000 + i);
      ASSERT_EQ(table.SeekKey(key.c_str()), 0) << key;
      ASSERT_FALSE(table.Deleted()) << key;
    }
    Consistent(dbf_, mdx_, table);
    if (::testing::Test::HasFailure()) return;
  }
}

// Appends wait in memory for a block of a megabyte: a kill loses those of
// the last block, never a record of an earlier run, and never leaves part
// of a record or a slot of zeros counted as one.
TEST_F(Crash, KilledWhileAppendingKeepsTheRecordsOfWrittenBlocks) {
  std::mt19937 random(3);
  long records_before = 0;
  std::vector<long> kept_in_round;
  // Records of PhoneFields (1 + 16 + 25 + 8 + 5) in a block of a megabyte.
  constexpr long kRecordsPerBlock = (1 << 20) / 55 + 1;
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf_, tableutil::kPhoneTags), 0);
    records_before = table.RecordCount();
  }
  for (int round = 0; round < 3; ++round) {
    const ChildAtWork child = ChildAtWork::Fork(dbf_, [round](xbase::Table& table, int to_parent) {
      for (int i = 0;; ++i) {
        if (table.AppendBlank() != 0) return 2;
        SetField(table, 1, "0" + std::to_string(round) + "-" + std::to_string(i));
        if (table.CommitRecord() != 0) return 3;
        if (::write(to_parent, &i, sizeof i) != sizeof i) return 4;
      }
    });
    ASSERT_GT(child.pid, 0);
    const int stop_after = 20000 + static_cast<int>(random() % 40000);
    int committed = -1;
    while (committed < stop_after &&
           ::read(child.from_child, &committed, sizeof committed) == sizeof committed) {
    }
    const int status = child.KillAndReap();
    ASSERT_TRUE(WIFSIGNALED(status));

    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf_, tableutil::kPhoneTags), 0);
    // The child may have committed more than it told before the kill came.
    const long kept = table.RecordCount() - records_before;
    EXPECT_GT(kept, committed - kRecordsPerBlock);
    for (int r = 0; r <= round; ++r) {
      const long last = r == round ? kept - 1 : kept_in_round[r] - 1;
      for (int i = 0; i <= last; ++i) {
        const std::string key = "0" + std::to_string(r) + "-" + std::to_string(i);
        ASSERT_EQ(table.SeekKey(key.c_str()), 0) << key;
        ASSERT_EQ(FieldText(table, 1), Padded(key));
      }
    }
    kept_in_round.push_back(kept);
    xbase::Tag* tag = table.SelectedTag();
    table.SelectTag(nullptr);
    for (int r = table.GoTop(); r == 0; r = table.Skip(1)) {
      ASSERT_EQ(FieldText(table, 1).find('\0'), std::string::npos) << table.RecordNumber();
      ASSERT_FALSE(table.Deleted()) << table.RecordNumber();
    }
    table.SelectTag(tag);
    records_before = table.RecordCount();
    const std::size_t width = static_cast<std::size_t>(table.RecordWidth());
    Consistent(dbf_, mdx_, table);
    const std::string file = tableutil::ReadFile(dbf_);
    const std::size_t header = tableutil::HeaderLength(file);
    EXPECT_EQ(file.size(), header + static_cast<std::size_t>(records_before) * width + 1)
        << "the closed file ends right after its records";
  }
}

}  // namespace

namespace {

// The system calls of an append, a pack and a close that can fail, counted
// by the fault layer; with DiskSync the syncs among them fail as well.
long CountedOperations(bool disk_sync, bool fail_every_one, int* close_status) {
  ScratchDir dir;
  const std::string dbf = dir.File("PHONES.DBF");
  tableutil::ProgramContext program;
  xbase::DiskSync(program.context, disk_sync);
  xbase::Table table(program.context);
  EXPECT_EQ(table.CreateTable(dbf.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table.AppendBlank(), 0);
    SetField(table, 1, "030-" + std::to_string(i));
  }
  EXPECT_EQ(table.CommitRecord(), 0);
  EXPECT_EQ(table.Pack(), 0);
  EXPECT_EQ(table.AppendBlank(), 0);
  SetField(table, 1, "030-9");
  EXPECT_EQ(table.CommitRecord(), 0);
  tableutil::CapturedErr err;
  xbase::ArmFaults({xbase::FaultPlan::kWriteError, fail_every_one ? 1 : LONG_MAX, false});
  *close_status = table.CloseTable();
  const long counted = xbase::FaultOperationCount();
  xbase::DisarmFaults();
  return counted;
}

TEST(DiskSync, SyncsOnlyWhenAskedAndReportsAFailedSync) {
  int status = 0;
  const long without = CountedOperations(false, false, &status);
  EXPECT_EQ(status, 0);
  const long with = CountedOperations(true, false, &status);
  EXPECT_EQ(status, 0);
  EXPECT_GT(with, without) << "a close with DiskSync syncs the table and its index";
  // The first counted operation of such a close is the sync of the records.
  CountedOperations(true, true, &status);
  EXPECT_LT(status, 0);
}

}  // namespace

namespace {

// A table stopped while appending through its mapping: a stale count in
// the header, the end marker where a record was being written, zeros after.
TEST(StoppedWhileAppending, SlotsWithoutADeletionFlagAreNotRecords) {
  ScratchDir dir;
  const std::string dbf = dir.File("PHONES.DBF");
  tableutil::ProgramContext program;
  {
    xbase::Table table(program.context);
    ASSERT_EQ(table.CreateTable(dbf.c_str(), tableutil::kPhoneFields, nullptr), 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(table.AppendBlank(), 0);
      SetField(table, 1, "030-" + std::to_string(i));
    }
    ASSERT_EQ(table.CloseTable(), 0);
  }
  std::string file = tableutil::ReadFile(dbf);
  const std::string closed = file;
  const std::size_t header = tableutil::HeaderLength(file);
  const std::size_t width = (file.size() - 1 - header) / 3;
  file[4] = 1;  // the count as the session found it
  std::string torn(width, '\0');
  torn[0] = '\x1a';  // the marker still in front of a record being written
  torn.replace(1, 7, "030-999");
  file.pop_back();
  file += torn + std::string(2 * width + 100, '\0');
  tableutil::WriteFile(dbf, file);

  xbase::Table table(program.context);
  ASSERT_EQ(table.OpenTable(dbf.c_str()), 0);
  EXPECT_EQ(table.RecordCount(), 3);
  ASSERT_EQ(table.GoTo(3), 0);
  EXPECT_EQ(FieldText(table, 1), Padded("030-2"));
  // A change makes the close cut the file after the records again.
  SetField(table, 2, "changed");
  ASSERT_EQ(table.CloseTable(), 0);
  file = tableutil::ReadFile(dbf);
  EXPECT_EQ(file.size(), closed.size());
  EXPECT_EQ(tableutil::DbfReadRecords(dbf), "030-0||||\n030-1||||\n030-2|changed|||\n");
}

}  // namespace
