// File systems that lack what the library would rather use, made here by a
// seccomp filter in a child process that has the system refuse the call:
// - no fallocate (exFAT, some FUSE ones).  There glibc's posix_fallocate
//   stands in by writing a zero byte into each block it finds empty, which
//   can land on bytes another thread writes into that block meanwhile; the
//   library must not let it stand in.
// - no shared writable mappings (FUSE with direct I/O, some network file
//   systems).  Reads and writes then go by system call, and the library
//   must not ask for the mapping again before every read.
// And a process whose address space is limited (ulimit -v), where the room
// a writable mapping reserves must leave the rest of the limit free.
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

// fallocate fails with EOPNOTSUPP.
bool RefuseFallocate() {
  return SetFilter({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
  });
}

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

std::uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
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

TEST(NoFallocate, AStorePastTheMappingGoesByWriteAndTheFileIsNotFilledIn) {
  ScratchDir dir;
  const std::string path = dir.File("BYTES.BIN");
  const int result = InChild(RefuseFallocate, [&] {
    xbase::File file;
    if (file.Create(path) != 0 || file.WriteAt(0, "0123456789", 10) != 0 || !file.Map(true))
      return Fail("no mapped file to begin with");
    if (!file.WriteMapped(2, "ab", 2)) return Fail("a store inside the file was refused");
    // The stand-in would have made the file 4 MB long, zero bytes and all.
    if (file.WriteMapped(10, "cd", 2)) return Fail("a store past the end went through the mapping");
    if (SizeOf(path) != 10) return Fail("the file was filled in past its end");
    if (file.WriteAt(10, "cd", 2) != 0) return Fail("the write after it failed");
    file.Close();
    return 0;
  });
  if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  ASSERT_EQ(result, 0);
  EXPECT_EQ(tableutil::ReadFile(path), "01ab456789cd");
}

// Marks on records the journal's thread wrote past the mapping while the
// table was open: every mark lands, and another reader finds the records.
TEST(NoFallocate, MarksOnRecordsJustAppendedLandAndTheTableReadsWhole) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  const int result = InChild(RefuseFallocate, [&] { return AppendThenMark(path, 3000); });
  if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  ASSERT_EQ(result, 0);
  EXPECT_EQ(tableutil::DbfReadRecords(path), UnmarkedRecords(3000));
}

// A table of some 20 MB, written and read back by system calls alone: the
// records all there, and the mapping asked for a few times, not at every
// read.
TEST(NoSharedMapping, ATableIsWrittenAndReadByCallsAndTheMappingIsNotAskedAgainAndAgain) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  constexpr long kRecords = 25000;
  const int result = InChild(RefuseSharedWritableMaps, [&] {
    if (int r = AppendThenMark(path, kRecords); r != 0) return r;
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    if (table.OpenTable(path.c_str()) != 0) return Fail("no open");
    refused_maps = 0;
    for (long i = 1; i <= kRecords; ++i) {
      if (table.GoTo(i) != 0 || FieldText(table, 1) != Padded(KeyOf(i), 16))
        return Fail("a record read back wrong");
    }
    if (table.CloseTable() != 0) return Fail("close refused");
    if (refused_maps > 2) {
      std::fprintf(stderr, "the mapping was asked for %d times\n", refused_maps.load());
      return 1;
    }
    return 0;
  });
  if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  ASSERT_EQ(result, 0);
  EXPECT_EQ(tableutil::DbfReadRecords(path), UnmarkedRecords(kRecords));
}

// A pack of records kept as kept(i) says, stopped part-way where the
// journal could be mapped: the first of its four pieces is in place and the
// journal says so.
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

void LeaveStoppedPack(const std::string& path, long records, bool (*kept)(long)) {
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  ASSERT_NO_FATAL_FAILURE(MarkForPack(table, path, records, kept));
  // Operation 1 marks the header; 2 to 5 write the pieces: the second
  // piece's write fails.
  xbase::ArmFaults({xbase::FaultPlan::kShortWrite, 3, true});
  tableutil::CapturedErr err;
  EXPECT_LT(table.Pack(), 0);
  xbase::DisarmFaults();
  const std::string message = err.Stop();
  ASSERT_NE(message.find("the pack stopped part-way"), std::string::npos) << message;
}

// In a child: the table opens, finishing the pack, and holds the kept
// records in their order, each found by its key.
int OpenFinishingThePack(const std::string& path, long records, bool (*kept)(long)) {
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  if (tableutil::OpenWithIndex(table, path, tableutil::kPhoneTags) != 0)
    return Fail("the table did not open");
  long record = 0;
  for (long i = 1; i <= records; ++i) {
    if (!kept(i)) continue;
    ++record;
    if (table.SeekKey(KeyOf(i).c_str()) != 0 || table.RecordNumber() != record)
      return Fail("a kept record is not where the pack puts it");
  }
  if (table.RecordCount() != record) return Fail("the pack kept other records");
  return table.CloseTable() == 0 ? 0 : Fail("close refused");
}

std::string KeptRecords(long records, bool (*kept)(long)) {
  std::string expected;
  for (long i = 1; i <= records; ++i) {
    if (kept(i)) expected += KeyOf(i) + "|||\n";
  }
  return expected;
}

constexpr long kPackRecords = 3 * 4096 + 10;  // four pieces of a pack
bool EveryThirdDropped(long i) { return i % 3 != 1; }

// The folder of a table whose pack stopped part-way is then on a file
// system that refuses shared writable mappings: the next open there reads
// the journal by system calls and finishes the pack, held piece and all.
TEST(NoSharedMapping, APackStoppedPartWayIsFinishedByTheNextOpen) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  ASSERT_NO_FATAL_FAILURE(LeaveStoppedPack(path, kPackRecords, EveryThirdDropped));
  ASSERT_GT(SizeOf(dir.File("PHONES.DBP")), 64u);
  const int result = InChild(RefuseSharedWritableMaps, [&] {
    return OpenFinishingThePack(path, kPackRecords, EveryThirdDropped);
  });
  if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  ASSERT_EQ(result, 0);
  EXPECT_EQ(SizeOf(dir.File("PHONES.DBP")), 0u) << "the journal is still there";
  EXPECT_EQ(tableutil::DbfReadRecords(path), KeptRecords(kPackRecords, EveryThirdDropped));
}

// As RefuseSharedWritableMaps, and a write at offset 32 by pwritev fails
// with EIO: that is where a pack journal's progress word lies (no record of
// a table begins there, and no block of an index).
bool RefuseMapsAndProgressWords() {
  if (!RefuseSharedWritableMaps()) return false;
  return SetFilter({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 32, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
  });
}

// There, a write of the journal that fails stops the finishing before the
// journal and the table disagree: the open says why and leaves the journal,
// and an open where the writes go through finishes the pack.
TEST(NoSharedMapping, AJournalWriteThatFailsLeavesThePackToFinishLater) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  const std::string journal = dir.File("PHONES.DBP");
  ASSERT_NO_FATAL_FAILURE(LeaveStoppedPack(path, kPackRecords, EveryThirdDropped));
  const std::string journal_before = tableutil::ReadFile(journal);
  const std::uint64_t table_size = SizeOf(path);
  const int refused = InChild(RefuseMapsAndProgressWords, [&] {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    tableutil::CapturedErr err;
    if (tableutil::OpenWithIndex(table, path, tableutil::kPhoneTags) == 0)
      return Fail("the table opened although its pack could not be finished");
    const std::string message = err.Stop();
    if (message.find("cannot be finished: Input/output error") == std::string::npos)
      return Fail(("another message: " + message).c_str());
    return 0;
  });
  if (refused == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  ASSERT_EQ(refused, 0);
  EXPECT_EQ(SizeOf(path), table_size) << "the table was cut although its pack was not finished";
  ASSERT_EQ(SizeOf(journal), journal_before.size());
  // The piece held at the stop went into the table again; the progress word
  // that would pass it is the write that failed.
  EXPECT_EQ(tableutil::ReadFile(journal), journal_before);
  const int finished = InChild(RefuseSharedWritableMaps, [&] {
    return OpenFinishingThePack(path, kPackRecords, EveryThirdDropped);
  });
  ASSERT_EQ(finished, 0);
  EXPECT_EQ(SizeOf(journal), 0u) << "the journal is still there";
  EXPECT_EQ(tableutil::DbfReadRecords(path), KeptRecords(kPackRecords, EveryThirdDropped));
}

// Files of at most 1.5 MB (a disk nearly full, as far as the pack's own
// files go), writes past that failing with EFBIG.
bool LimitFilesTo1500K() {
  const rlimit limit{1500u << 10, 1500u << 10};
  return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A table that may only be read cannot have its index made or rebuilt;
// where the index is missing, or another program changed a number without
// it, seeks and walks of this open go by an index built aside, in a
// temporary file that is gone afterwards.  The table's own files stay as
// they were.
TEST(ReadOnlyTable, AMissingIndexOrOneThatDoesNotMatchIsBuiltAsideForTheOpen) {
  enum Index { kKept, kMissing, kTorn };
  struct Case {
    const char* what;
    Index index;
    bool unclean;  // the header's incomplete flag set
    bool room;     // a temporary folder to build in
    const char* walked;
  };
  const std::string now =
      Padded("020-2", 16) + " 3\n" + Padded("030-3", 16) + " 1\n" + Padded("040-4", 16) + " 2\n";
  // Without room to build aside the index is used as it is, as before.
  const std::string before =
      Padded("040-4", 16) + " 2\n" + Padded("020-2", 16) + " 3\n" + Padded("030-3", 16) + " 1\n";
  const Case cases[] = {
      {"an index of the numbers before the change", kKept, false, true, now.c_str()},
      {"no index", kMissing, false, true, now.c_str()},
      {"a torn index of a table stopped uncleanly", kTorn, true, true, now.c_str()},
      {"no room for an index aside", kKept, false, false, before.c_str()},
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
    if (c.unclean) bytes[14] = 1;
    tableutil::WaitForTheFileClockToMove();
    tableutil::WriteFile(path, bytes);
    if (c.index == kMissing) {
      ASSERT_EQ(::unlink(index.c_str()), 0);
    }
    if (c.index == kTorn) tableutil::WriteFile(index, tableutil::ReadFile(index).substr(0, 700));
    const std::string index_bytes = tableutil::ReadFile(index);
    const std::string temporary = dir.File("tmp");
    if (c.room) {
      ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    }
    const int result = InChild(RefuseOpensForWriting, [&] {
      ::setenv("TMPDIR", temporary.c_str(), 1);
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      if (tableutil::OpenWithIndex(table, path, tableutil::kPhoneTags) != 0) return Fail("no open");
      std::string walked;
      for (int r = table.GoTop(); r == 0; r = table.Skip(1))
        walked += FieldText(table, 1) + " " + std::to_string(table.RecordNumber()) + "\n";
      if (walked != c.walked) return Fail(("walked " + walked).c_str());
      if (c.room && table.SeekKey("010-1") == 0) return Fail("the old number is found");
      if (c.room && (table.SeekKey("040-4") != 0 || table.RecordNumber() != 2))
        return Fail("no new number");
      if (table.AppendBlank() >= 0) return Fail("an append into a read-only table");
      return table.CloseTable() == 0 ? 0 : Fail("close refused");
    });
    if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tableutil::ReadFile(path), bytes);
    EXPECT_EQ(tableutil::ReadFile(index), index_bytes);
    EXPECT_EQ(tableutil::FileExists(index), c.index != kMissing);
    if (c.room) {
      EXPECT_EQ(::rmdir(temporary.c_str()), 0) << "the index built aside is gone";
    }
  }
}

// A table of 780 KB whose pack has no room for the journal of its largest
// piece (3.2 MB): it still packs in place, in smaller pieces, where a copy
// would need room for a second table.
TEST(FileSizeLimit, APackWithoutRoomForItsLargestPieceStillPacksInPlace) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  constexpr long kRecords = 1000;
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_NO_FATAL_FAILURE(MarkForPack(table, path, kRecords, EveryThirdDropped));
    ASSERT_EQ(table.CloseTable(), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const int result = InChild(LimitFilesTo1500K, [&] {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    if (tableutil::OpenWithIndex(table, path, tableutil::kPhoneTags) != 0)
      return Fail("the table did not open");
    if (table.Pack() != 0) return Fail("the pack failed");
    return table.CloseTable() == 0 ? 0 : Fail("close refused");
  });
  ASSERT_EQ(result, 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the table was packed into a copy";
  EXPECT_EQ(SizeOf(dir.File("PHONES.DBP")), 0u) << "the journal is still there";
  EXPECT_EQ(tableutil::DbfReadRecords(path), KeptRecords(kRecords, EveryThirdDropped));
}

TEST(AddressSpaceLimit, AWritableMappingReservesAnEighthOfTheLimitAtMost) {
  constexpr std::uint64_t kMB = 1u << 20;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
  if (own.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(xbase::MappingRoomPastEnd(kMB), 256 * kMB);
    EXPECT_EQ(xbase::MappingRoomPastEnd(1024 * kMB), 1024 * kMB);
  }
  const auto room_under = [](rlim_t limit, std::uint64_t size) -> std::uint64_t {
    std::fflush(nullptr);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
      rlimit lowered{};
      ::getrlimit(RLIMIT_AS, &lowered);
      lowered.rlim_cur = limit;
      std::uint64_t room = 0;
      if (::setrlimit(RLIMIT_AS, &lowered) == 0) room = xbase::MappingRoomPastEnd(size);
      ::_exit(::write(pipe_ends[1], &room, sizeof room) == sizeof room ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::uint64_t room = 0;
    if (child < 0 || ::read(pipe_ends[0], &room, sizeof room) != sizeof room) room = 0;
    ::close(pipe_ends[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return room;
  };
  EXPECT_EQ(room_under(512 * kMB, kMB), 64 * kMB);
  EXPECT_EQ(room_under(512 * kMB, 1024 * kMB), 64 * kMB);
  EXPECT_EQ(room_under(4096 * kMB, 300 * kMB), 300 * kMB);
  EXPECT_EQ(room_under(16 * kMB, kMB), 4 * kMB);  // one step of growth at least
}

}  // namespace
