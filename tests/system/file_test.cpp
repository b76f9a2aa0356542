// The file calls of the system layer, the same on every system: the table
// library and the list reader rely on exactly these results.
#include "system/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SystemFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("valkr-system-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path folder_;
};

TEST_F(SystemFileTest, PositionedWritesReadsLengthAndTruncation) {
  os::File file;
  ASSERT_EQ(file.Create(Path("T.DBF")), 0);
  std::size_t done = 0;
  ASSERT_EQ(file.WriteAt(0, "abcdef", 6, &done), 0);
  EXPECT_EQ(done, 6u);
  // A write past the end leaves zeros between, as a table's growth needs.
  ASSERT_EQ(file.WriteAt(8, "XY", 2, &done), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), 0);
  EXPECT_EQ(size, 10u);
  char got[16] = {};
  ASSERT_EQ(file.ReadAt(2, got, sizeof got, &done), 0);
  EXPECT_EQ(std::string(got, done), std::string("cdef\0\0XY", 8));
  ASSERT_EQ(file.Truncate(4), 0);
  ASSERT_EQ(file.Sync(), 0);
  ASSERT_EQ(file.Size(&size), 0);
  EXPECT_EQ(size, 4u);
  // Positioned calls leave the reading position where it was.
  ASSERT_EQ(file.Read(got, sizeof got, &done), 0);
  EXPECT_EQ(std::string(got, done), "abcd");
  ASSERT_EQ(file.Read(got, sizeof got, &done), 0);
  EXPECT_EQ(done, 0u);
  file.Close();
  EXPECT_EQ(Read("T.DBF"), "abcd");
}

TEST_F(SystemFileTest, OpenFailuresCarryTheirCause) {
  os::File file;
  EXPECT_EQ(file.OpenRead(Path("MISSING.TXT")), ENOENT);
  EXPECT_FALSE(file.IsOpen());
  fs::create_directories(folder_ / "LIST.TXT");
  // A folder is no list: either the open or the kind says so.
  const int opened = file.OpenRead(Path("LIST.TXT"));
  if (opened == 0) {
    os::FileInfo info;
    ASSERT_EQ(file.Info(&info), 0);
    EXPECT_EQ(info.kind, os::FileKind::kFolder);
  } else {
    EXPECT_EQ(opened, EISDIR);
  }
}

// A table is written whole beside the old one, locked, and renamed into
// its place: it keeps its lock under the new name, so that no other run
// takes the table in between.
TEST_F(SystemFileTest, RenameReplacesAFileAndTheRenamedFileKeepsItsLock) {
  Write("BBS.DBF", "old");
  os::File made;
  ASSERT_EQ(made.Create(Path("BBS.DBF.new")), 0);
  ASSERT_EQ(made.TryLock(), 0);
  std::size_t done = 0;
  ASSERT_EQ(made.WriteAt(0, "new table", 9, &done), 0);
  ASSERT_EQ(os::Rename(Path("BBS.DBF.new"), Path("BBS.DBF")), 0);
  ASSERT_EQ(os::SyncFolderOf(Path("BBS.DBF")), 0);
  EXPECT_EQ(Read("BBS.DBF"), "new table");
  EXPECT_FALSE(os::Exists(Path("BBS.DBF.new")));
  os::File other;
  ASSERT_EQ(other.OpenReadWrite(Path("BBS.DBF")), 0);
  EXPECT_EQ(other.TryLock(), EWOULDBLOCK);
  other.Close();
  made.Close();
  EXPECT_EQ(os::Remove(Path("BBS.DBF")), 0);
  EXPECT_EQ(os::Remove(Path("BBS.DBF")), ENOENT);
  EXPECT_EQ(os::Rename(Path("BBS.DBF.new"), Path("BBS.DBF")), ENOENT);
}

TEST_F(SystemFileTest, TheLockKeepsASecondOpenOutButNotItsReads) {
  Write("BBS.DBF", "records");
  os::File first;
  os::File second;
  ASSERT_EQ(first.OpenReadWrite(Path("BBS.DBF")), 0);
  ASSERT_EQ(second.OpenReadWrite(Path("BBS.DBF")), 0);
  ASSERT_EQ(first.TryLock(), 0);
  EXPECT_EQ(second.TryLock(), EWOULDBLOCK);
  // Other programs still read the table while a run has it locked.
  char got[8] = {};
  std::size_t done = 0;
  ASSERT_EQ(second.ReadAt(0, got, 7, &done), 0);
  EXPECT_EQ(std::string(got, done), "records");
  first.Unlock();
  EXPECT_EQ(second.TryLock(), 0);
  second.Close();  // closing lets go of it
  EXPECT_EQ(first.TryLock(), 0);
}

TEST_F(SystemFileTest, IdentityTellsOneFileFromAnother) {
  Write("A.TXT", "a");
  Write("B.TXT", "a");
  os::FileInfo a, a_again, b;
  ASSERT_EQ(os::InfoOf(Path("A.TXT"), &a), 0);
  os::File open_a;
  ASSERT_EQ(open_a.OpenRead(Path("A.TXT")), 0);
  ASSERT_EQ(open_a.Info(&a_again), 0);
  ASSERT_EQ(os::InfoOf(Path("B.TXT"), &b), 0);
  EXPECT_EQ(a.identity, a_again.identity);
  EXPECT_NE(a.identity, b.identity);
  EXPECT_EQ(a.kind, os::FileKind::kRegular);
  EXPECT_EQ(a.size, 1u);
}

TEST_F(SystemFileTest, FolderListingAndDates) {
  Write("BBS.DBF", "");
  Write("lijst.txt", "");
  std::vector<std::string> names;
  ASSERT_EQ(os::ListFolder(folder_.string(), &names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BBS.DBF", "lijst.txt"}));
  EXPECT_FALSE(os::CurrentFolder().empty());

  // 1997-02-01 12:00 UTC is the 1st of February in every time zone of
  // Europe; a list written then carries that date.
  os::LocalDate date;
  ASSERT_TRUE(os::LocalDateOf(854798400, &date));
  EXPECT_EQ(date.AsNumber(), 19970201);
  os::LocalDate today;
  ASSERT_TRUE(os::Today(&today));
  EXPECT_GE(today.AsNumber(), 20000101);
  os::File list;
  ASSERT_EQ(list.OpenRead(Path("lijst.txt")), 0);
  os::LocalDate written;
  ASSERT_EQ(list.LastWriteDate(&written), 0);
  EXPECT_EQ(written.AsNumber(), today.AsNumber());
}

}  // namespace
