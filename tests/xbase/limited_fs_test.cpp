// File systems that lack what a table library might rather use, made here by
// a seccomp filter in a child process that has the system refuse the call:
// - no shared writable mappings (FUSE with direct I/O, some network file
//   systems): the library never asks for one, every byte goes by pread and
//   pwrite;
// - no opens for writing (a read-only mount): the table is read, its index
//   built in memory, and no file changes;
// and a file size limit (ulimit -f) that leaves no room for a pack's new
// file: the pack fails and the table stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/seccomp_filter.h"
#include "table_util.h"
#include "xbase/file.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::Padded;
using tableutil::ScratchDir;

namespace {

constexpr int kNoFilter = 77;

bool SetFilter(const std::vector<sock_filter>& rule) { return testcommon::SetSeccompFilter(rule); }

// An open for reading and writing fails with EROFS, as on a file system
// mounted read-only or for a user who may only read (root may write any
// file, so the tests cannot just take the right away).  New files can still
// be made.
bool RefuseOpensForWriting() {
  return SetFilter({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_RDWR | O_CLOEXEC, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EROFS & SECCOMP_RET_DATA)),
  });
}

// A shared writable mmap fails with ENODEV, counted (in a signal handler).
std::atomic<int> refused_maps{0};

bool RefuseSharedWritableMaps() {
#if defined(__x86_64__)
  struct sigaction action {};
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = [](int, siginfo_t*, void* context) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENODEV;
    ++refused_maps;
  };
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  return SetFilter(testcommon::SharedWritableMapRule(SECCOMP_RET_TRAP));
#else
  return false;  // the handler sets the result register of this machine only
#endif
}

// Runs body in a child process that refuses as filter sets up; the child's
// exit status is body's result (kNoFilter when the filter could not be
// set).  A failing body says why on stderr.
int InChild(bool (*filter)(), const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(filter() ? body() : kNoFilter);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

std::string KeyOf(long i) { return "K" + std::to_string(100000 + i); }

// Records appended, then every seventh marked deleted, in one session.
int AppendThenMark(const std::string& path, long records) {
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  if (table.CreateTable(path.c_str(), tableutil::kWideFields, tableutil::kPhoneTags) != 0)
    return Fail("no table");
  for (long i = 1; i <= records; ++i) {
    if (table.AppendBlank() != 0) return Fail("append refused");
    tableutil::SetField(table, 1, KeyOf(i));
    if (table.CommitRecord() != 0) return Fail("commit refused");
  }
  for (long i = 7; i <= records; i += 7) {
    if (table.GoTo(i) != 0 || table.DeleteRecord() != 0 || table.CommitRecord() != 0)
      return Fail("mark refused");
  }
  return table.CloseTable() == 0 ? 0 : Fail("close refused");
}

// What dbfread must read of a table AppendThenMark made.
std::string UnmarkedRecords(long records) {
  std::string expected;
  for (long i = 1; i <= records; ++i) {
    if (i % 7 != 0) expected += KeyOf(i) + "|||\n";
  }
  return expected;
}

// A table of some 20 MB, written, marked, packed and read back by system
// calls alone: the records all there, and no shared writable mapping asked
// for at any step.
TEST(NoSharedMapping, ATableIsWrittenPackedAndReadByCallsAlone) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  constexpr long kRecords = 25000;
  const int result = InChild(RefuseSharedWritableMaps, [&] {
    refused_maps = 0;
    if (int r = AppendThenMark(path, kRecords); r != 0) return r;
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    if (table.OpenTable(path.c_str()) != 0) return Fail("no open");
    if (table.Pack() != 0) return Fail("no pack");
    long kept = 0;
    for (long i = 1; i <= kRecords; ++i) {
      if (i % 7 == 0) continue;
      ++kept;
      if (table.GoTo(kept) != 0 || FieldText(table, 1) != Padded(KeyOf(i), 16))
        return Fail("a record read back wrong");
    }
    if (table.CloseTable() != 0) return Fail("close refused");
    if (refused_maps > 0) {
      std::fprintf(stderr, "the mapping was asked for %d times\n", refused_maps.load());
      return 1;
    }
    return 0;
  });
  if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  ASSERT_EQ(result, 0);
  EXPECT_EQ(tableutil::DbfReadRecords(path), UnmarkedRecords(kRecords));
}

// Records keyed KeyOf(i), those that kept(i) refuses marked deleted.
void MarkForPack(xbase::Table& table, const std::string& path, long records, bool (*kept)(long)) {
  ASSERT_EQ(table.CreateTable(path.c_str(), tableutil::kWideFields, tableutil::kPhoneTags), 0);
  for (long i = 1; i <= records; ++i) {
    ASSERT_EQ(table.AppendBlank(), 0);
    tableutil::SetField(table, 1, KeyOf(i));
    ASSERT_EQ(table.CommitRecord(), 0);
  }
  for (long i = 1; i <= records; ++i) {
    if (kept(i)) continue;
    ASSERT_EQ(table.GoTo(i), 0);
    ASSERT_EQ(table.DeleteRecord(), 0);
  }
  ASSERT_EQ(table.CommitRecord(), 0);
}

bool EveryThirdDropped(long i) { return i % 3 != 0; }

// Files of at most 300 KB (a disk nearly full, as far as a pack's new file
// goes), writes past that failing with EFBIG.
bool LimitFilesTo300K() {
  const rlimit limit{300u << 10, 300u << 10};
  return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A table that may only be read gets its index built in memory from the
// records at every open, whatever the .MDX beside it holds (the numbers
// before another program changed one, nothing, a torn file of a killed
// run): seeks and walks show the records as they are, and neither file
// changes.
TEST(ReadOnlyTable, TheIndexIsBuiltInMemoryAndNoFileChanges) {
  enum Index { kKept, kMissing, kTorn };
  struct Case {
    const char* what;
    Index index;
  };
  const std::string walked_now =
      Padded("020-2", 16) + " 3\n" + Padded("030-3", 16) + " 1\n" + Padded("040-4", 16) + " 2\n";
  const Case cases[] = {
      {"an index of the numbers before the change", kKept},
      {"no index", kMissing},
      {"a torn index", kTorn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.File("PHONES.DBF");
    const std::string index = dir.File("PHONES.MDX");
    {
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      ASSERT_EQ(table.CreateTable(path.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
      for (const char* number : {"030-3", "010-1", "020-2"}) {
        ASSERT_EQ(table.AppendBlank(), 0);
        tableutil::SetField(table, 1, number);
        ASSERT_EQ(table.CommitRecord(), 0);
      }
      ASSERT_EQ(table.CloseTable(), 0);
    }
    std::string bytes = tableutil::ReadFile(path);
    bytes.replace(bytes.find("010-1"), 5, "040-4");
    tableutil::WriteFile(path, bytes);
    if (c.index == kMissing) {
      ASSERT_EQ(::unlink(index.c_str()), 0);
    }
    if (c.index == kTorn) tableutil::WriteFile(index, tableutil::ReadFile(index).substr(0, 700));
    const std::string index_bytes = tableutil::ReadFile(index);
    const int result = InChild(RefuseOpensForWriting, [&] {
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      tableutil::CapturedErr err;
      const int opened = tableutil::OpenWithIndex(table, path, tableutil::kPhoneTags);
      err.Stop();
      if (c.index == kTorn) return opened < 0 ? 0 : Fail("a torn index is taken");
      if (opened != 0) return Fail("no open");
      std::string walked;
      for (int r = table.GoTop(); r == 0; r = table.Skip(1))
        walked += FieldText(table, 1) + " " + std::to_string(table.RecordNumber()) + "\n";
      if (walked != walked_now) return Fail(("walked " + walked).c_str());
      if (table.SeekKey("010-1") == 0) return Fail("the old number is found");
      if (table.SeekKey("040-4") != 0 || table.RecordNumber() != 2) return Fail("no new number");
      if (table.AppendBlank() >= 0) return Fail("an append into a read-only table");
      return table.CloseTable() == 0 ? 0 : Fail("close refused");
    });
    if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tableutil::ReadFile(path), bytes);
    EXPECT_EQ(tableutil::ReadFile(index), index_bytes);
    EXPECT_EQ(tableutil::FileExists(index), c.index != kMissing);
  }
}

// A table of 780 KB whose pack has no room for its new file beside the old
// one: the pack says so, and the table stays as it was, index and all.
TEST(FileSizeLimit, APackWithoutRoomForItsNewFileLeavesTheTableAsItWas) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  constexpr long kRecords = 1000;
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_NO_FATAL_FAILURE(MarkForPack(table, path, kRecords, EveryThirdDropped));
    ASSERT_EQ(table.CloseTable(), 0);
  }
  const std::string table_bytes = tableutil::ReadFile(path);
  const std::string index_bytes = tableutil::ReadFile(dir.File("PHONES.MDX"));
  const int result = InChild(LimitFilesTo300K, [&] {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    if (tableutil::OpenWithIndex(table, path, tableutil::kPhoneTags) != 0)
      return Fail("the table did not open");
    tableutil::CapturedErr err;
    if (table.Pack() >= 0) return Fail("the pack did not fail");
    if (err.Stop().find("PHONES.DBF.new") == std::string::npos) return Fail("no message");
    return table.CloseTable() == 0 ? 0 : Fail("close refused");
  });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(tableutil::ReadFile(path), table_bytes);
  EXPECT_EQ(tableutil::ReadFile(dir.File("PHONES.MDX")), index_bytes);
  EXPECT_FALSE(tableutil::FileExists(path + ".new"));
}

}  // namespace
