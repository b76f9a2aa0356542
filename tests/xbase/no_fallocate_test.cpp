// A file system without fallocate (exFAT, some FUSE ones), made here by a
// seccomp filter in a child process that has the system refuse the call.
// There glibc's posix_fallocate stands in by writing a zero byte into each
// block it finds empty, which can land on bytes another thread writes into
// that block meanwhile; the library must not let it stand in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "table_util.h"
#include "xbase/file.h"
#include "xbase/table.h"

using tableutil::ScratchDir;

namespace {

constexpr int kNoFilter = 77;

bool RefuseFallocate() {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs body in a child process whose fallocate calls fail as on such a
// file system; the child's exit status is body's result (kNoFilter when
// the filter could not be set).  A failing body says why on stderr.
int WithoutFallocate(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(RefuseFallocate() ? body() : kNoFilter);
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

TEST(NoFallocate, AStorePastTheMappingGoesByWriteAndTheFileIsNotFilledIn) {
  ScratchDir dir;
  const std::string path = dir.File("BYTES.BIN");
  const int result = WithoutFallocate([&] {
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

// An import, then deletion marks on records the journal's thread wrote
// past the mapping while the table was open: every mark lands, no other
// byte changes, and another reader finds the records.
TEST(NoFallocate, MarksOnRecordsJustAppendedLandAndTheTableReadsWhole) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  constexpr long kRecords = 3000;
  const auto key_of = [](long i) { return "K" + std::to_string(100000 + i); };
  const int result = WithoutFallocate([&] {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    if (table.CreateTable(path.c_str(), tableutil::kWideFields, tableutil::kPhoneTags) != 0)
      return Fail("no table");
    for (long i = 1; i <= kRecords; ++i) {
      if (table.AppendBlank() != 0) return Fail("append refused");
      tableutil::SetField(table, 1, key_of(i));
      if (table.CommitRecord() != 0) return Fail("commit refused");
    }
    for (long i = 7; i <= kRecords; i += 7) {
      if (table.GoTo(i) != 0 || table.DeleteRecord() != 0 || table.CommitRecord() != 0)
        return Fail("mark refused");
    }
    return table.CloseTable() == 0 ? 0 : Fail("close refused");
  });
  if (result == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
  ASSERT_EQ(result, 0);
  std::string expected;
  for (long i = 1; i <= kRecords; ++i) {
    if (i % 7 != 0) expected += key_of(i) + "|||\n";
  }
  EXPECT_EQ(tableutil::DbfReadRecords(path), expected);
}

}  // namespace
