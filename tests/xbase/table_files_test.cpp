// What the library does to the files themselves: the language-driver byte
// it writes, tables and indexes reached through symbolic links, and the
// tags of an index that another program made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "table_util.h"
#include "xbase/table.h"

using tableutil::Padded;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

// The byte of the .DBF header, the .MDX header and the first tag header
// that names the code page.
constexpr std::size_t kDbfLanguage = 29;
constexpr std::size_t kMdxLanguage = 31;
constexpr std::size_t kFirstTagHeader = 2048;
constexpr std::size_t kTagLanguage = 11;

void MakeTable(const std::string& path, const xbase::TagSpec* tags) {
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  ASSERT_EQ(table.CreateTable(path.c_str(), tableutil::kPhoneFields, tags), 0);
  for (const char* number : {"030-3", "010-1", "020-2"}) {
    ASSERT_EQ(table.AppendBlank(), 0);
    SetField(table, 1, number);
    SetField(table, 2, std::string("naam ") + number);
  }
  ASSERT_EQ(table.CloseTable(), 0);
}

void SetByte(const std::string& path, std::size_t at, char value) {
  std::string bytes = tableutil::ReadFile(path);
  bytes[at] = value;
  tableutil::WriteFile(path, bytes);
}

// Changes the name of record 1, through the production index.
int ChangeFirstName(const std::string& path) {
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  if (int r = tableutil::OpenWithIndex(table, path, tableutil::kPhoneTags); r != 0) return r;
  if (int r = table.GoTo(1); r != 0) return r;
  SetField(table, 2, "veranderd");
  return table.CloseTable();
}

// A program that saved the table with a language-driver byte of 0 (no code
// page) leaves readers guessing: a table this library writes says code page
// 437 there again.  Any other value is another program's choice and stays,
// and a run that changes nothing writes nothing.
TEST(LanguageDriver, ZeroBecomesCodePage437AndAnyOtherValueStays) {
  for (char found : {'\0', '\x57'}) {
    SCOPED_TRACE(static_cast<int>(found));
    ScratchDir dir;
    const std::string dbf = dir.File("PHONES.DBF");
    const std::string mdx = dir.File("PHONES.MDX");
    ASSERT_NO_FATAL_FAILURE(MakeTable(dbf, tableutil::kPhoneTags));
    SetByte(dbf, kDbfLanguage, found);
    SetByte(mdx, kMdxLanguage, found);
    SetByte(mdx, kFirstTagHeader + kTagLanguage, found);
    const std::string dbf_before = tableutil::ReadFile(dbf);
    const std::string mdx_before = tableutil::ReadFile(mdx);
    {
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
      ASSERT_EQ(table.CloseTable(), 0);
    }
    EXPECT_EQ(tableutil::ReadFile(dbf), dbf_before);
    EXPECT_EQ(tableutil::ReadFile(mdx), mdx_before);
    ASSERT_EQ(ChangeFirstName(dbf), 0);
    const char written = found == '\0' ? '\x1B' : found;
    EXPECT_EQ(tableutil::ReadFile(dbf)[kDbfLanguage], written);
    EXPECT_EQ(tableutil::ReadFile(mdx)[kMdxLanguage], written);
    EXPECT_EQ(tableutil::ReadFile(mdx)[kFirstTagHeader + kTagLanguage], written);
    EXPECT_EQ(tableutil::DbfReadRecords(dbf),
              "030-3|veranderd|||\n010-1|naam 010-1|||\n020-2|naam 020-2|||\n");
  }
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A table and index kept elsewhere and reached through symbolic links: the
// files that replace them (a pack, an index written anew) go to the
// targets, and the links stay links.
TEST(SymbolicLinks, TheFilesAreWrittenAtTheirTargetsAndTheLinksStay) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0);
  const std::string real_dbf = dir.File("elsewhere/PHONES.DBF");
  const std::string real_mdx = dir.File("elsewhere/PHONES.MDX");
  ASSERT_NO_FATAL_FAILURE(MakeTable(real_dbf, tableutil::kPhoneTags));
  const std::string dbf = dir.File("PHONES.DBF");
  const std::string mdx = dir.File("PHONES.MDX");
  ASSERT_EQ(::symlink(real_dbf.c_str(), dbf.c_str()), 0);
  ASSERT_EQ(::symlink(real_mdx.c_str(), mdx.c_str()), 0);
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
    ASSERT_EQ(table.SeekKey("020-2"), 0);
    ASSERT_EQ(table.DeleteRecord(), 0);
    ASSERT_EQ(table.AppendBlank(), 0);
    SetField(table, 1, "015-5");
    ASSERT_EQ(table.Pack(), 0);
    ASSERT_EQ(table.CloseTable(), 0);
  }
  EXPECT_TRUE(IsLink(dbf));
  EXPECT_TRUE(IsLink(mdx));
  EXPECT_FALSE(tableutil::FileExists(dbf + ".new"));
  EXPECT_FALSE(tableutil::FileExists(real_dbf + ".new"));
  EXPECT_EQ(tableutil::DbfReadRecords(real_dbf),
            "030-3|naam 030-3|||\n010-1|naam 010-1|||\n015-5||||\n");
  EXPECT_EQ(
      tableutil::IndexDump(real_mdx, "NUMMER"),
      Padded("010-1", 16) + " 2\n" + Padded("015-5", 16) + " 3\n" + Padded("030-3", 16) + " 1\n");
}

// A table reached through a link without an index beside the link: the
// index is made beside the table's file, where other programs that open the
// table there look for it, and found there by the next open through the link.
TEST(SymbolicLinks, AnIndexIsMadeBesideTheTablesFile) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0);
  const std::string real_dbf = dir.File("elsewhere/PHONES.DBF");
  const std::string real_mdx = dir.File("elsewhere/PHONES.MDX");
  ASSERT_NO_FATAL_FAILURE(MakeTable(real_dbf, tableutil::kPhoneTags));
  ASSERT_EQ(::unlink(real_mdx.c_str()), 0);
  const std::string dbf = dir.File("PHONES.DBF");
  ASSERT_EQ(::symlink(real_dbf.c_str(), dbf.c_str()), 0);
  for (int run = 0; run < 2; ++run) {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
    ASSERT_EQ(table.AppendBlank(), 0);
    SetField(table, 1, run == 0 ? "015-5" : "016-6");
    ASSERT_EQ(table.CloseTable(), 0);
  }
  EXPECT_FALSE(tableutil::FileExists(dir.File("PHONES.MDX")));
  EXPECT_EQ(tableutil::IndexDump(real_mdx, "NUMMER"),
            Padded("010-1", 16) + " 2\n" + Padded("015-5", 16) + " 4\n" + Padded("016-6", 16) +
                " 5\n" + Padded("020-2", 16) + " 3\n" + Padded("030-3", 16) + " 1\n");
}

// A name beside the table that the library writes its new files under may
// already be taken: a link there (put by mistake, or by another user of a
// shared folder) is replaced, never followed, so the file it points to
// keeps its bytes; a folder there is a refusal that changes nothing.
TEST(FilesBeside, ALinkThereIsReplacedAndItsTargetKeptAFolderIsARefusal) {
  ScratchDir dir;
  const std::string dbf = dir.File("PHONES.DBF");
  const std::string mdx = dir.File("PHONES.MDX");
  ASSERT_NO_FATAL_FAILURE(MakeTable(dbf, tableutil::kPhoneTags));
  const std::string precious = dir.File("precious.txt");
  tableutil::WriteFile(precious, "a letter");
  ASSERT_EQ(::symlink(precious.c_str(), (dbf + ".new").c_str()), 0);
  ASSERT_EQ(::symlink(precious.c_str(), (mdx + ".new").c_str()), 0);
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
    ASSERT_EQ(table.SeekKey("020-2"), 0);
    ASSERT_EQ(table.DeleteRecord(), 0);
    ASSERT_EQ(table.Pack(), 0);
    ASSERT_EQ(table.CloseTable(), 0);
  }
  EXPECT_EQ(tableutil::ReadFile(precious), "a letter");
  EXPECT_FALSE(IsLink(dbf));
  EXPECT_FALSE(IsLink(mdx));
  EXPECT_EQ(tableutil::DbfReadRecords(dbf), "030-3|naam 030-3|||\n010-1|naam 010-1|||\n");
  EXPECT_EQ(tableutil::IndexDump(mdx, "NUMMER"),
            Padded("010-1", 16) + " 2\n" + Padded("030-3", 16) + " 1\n");

  ASSERT_EQ(::mkdir((dbf + ".new").c_str(), 0755), 0);
  const std::string dbf_before = tableutil::ReadFile(dbf);
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
    ASSERT_EQ(table.GoTo(1), 0);
    ASSERT_EQ(table.DeleteRecord(), 0);
    EXPECT_NE(table.Pack(), 0);
    (void)table.CloseTable();
  }
  EXPECT_EQ(tableutil::DbfReadRecords(dbf), "010-1|naam 010-1|||\n");
}

unsigned Permissions(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The index written anew and the table of a pack are new files that take
// the place of the old ones: they keep the permissions the user gave the
// old ones, a private table stays private and a shared one writable.
TEST(FilesBeside, TakeThePermissionsOfTheFilesTheyReplace) {
  for (unsigned mode : {0600u, 0664u, 0640u}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    const std::string dbf = dir.File("PHONES.DBF");
    const std::string mdx = dir.File("PHONES.MDX");
    ASSERT_NO_FATAL_FAILURE(MakeTable(dbf, tableutil::kPhoneTags));
    ASSERT_EQ(::chmod(dbf.c_str(), mode), 0);
    ASSERT_EQ(::chmod(mdx.c_str(), mode), 0);
    ASSERT_EQ(ChangeFirstName(dbf), 0);
    EXPECT_EQ(Permissions(mdx), mode);
    {
      tableutil::ProgramContext program;
      xbase::Table table(program.context);
      ASSERT_EQ(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
      ASSERT_EQ(table.GoTo(2), 0);
      ASSERT_EQ(table.DeleteRecord(), 0);
      ASSERT_EQ(table.Pack(), 0);
      ASSERT_EQ(table.CloseTable(), 0);
    }
    EXPECT_EQ(Permissions(dbf), mode);
    EXPECT_EQ(Permissions(mdx), mode);
    EXPECT_EQ(tableutil::DbfReadRecords(dbf), "030-3|veranderd|||\n020-2|naam 020-2|||\n");
  }
}

const xbase::TagSpec kTwoTags[] = {{"NUMMER", "TELEFOONNR", "", 0, 0},
                                   {"NAAM", "UPPER(NAAM)", "", 0, 0},
                                   {nullptr, nullptr, nullptr, 0, 0}};

// Another program added a tag of its own to the index: the library builds
// it too and keeps it when it writes the index anew.  A tag whose
// expression it cannot evaluate on these fields is a refusal that names
// the tag's expression, and no file changes.
TEST(OtherTags, AreBuiltAndKeptAndOneThatCannotBeBuiltIsARefusal) {
  ScratchDir dir;
  const std::string dbf = dir.File("PHONES.DBF");
  const std::string mdx = dir.File("PHONES.MDX");
  ASSERT_NO_FATAL_FAILURE(MakeTable(dbf, kTwoTags));
  ASSERT_EQ(ChangeFirstName(dbf), 0);
  EXPECT_EQ(tableutil::IndexDump(mdx, "NAAM"), Padded("NAAM 010-1", 25) + " 2\n" +
                                                   Padded("NAAM 020-2", 25) + " 3\n" +
                                                   Padded("VERANDERD", 25) + " 1\n");

  // The field NAAM renamed in the .DBF: UPPER(NAAM) no longer means anything.
  std::string bytes = tableutil::ReadFile(dbf);
  const std::size_t field = bytes.find("NAAM");
  ASSERT_NE(field, std::string::npos);
  bytes.replace(field, 4, "NAAX");
  tableutil::WriteFile(dbf, bytes);
  const std::string index = tableutil::ReadFile(mdx);
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  tableutil::CapturedErr err;
  EXPECT_LT(tableutil::OpenWithIndex(table, dbf, tableutil::kPhoneTags), 0);
  EXPECT_NE(err.Stop().find("UPPER(NAAM)"), std::string::npos);
  table.CloseTable();
  EXPECT_EQ(tableutil::ReadFile(dbf), bytes);
  EXPECT_EQ(tableutil::ReadFile(mdx), index);
}

}  // namespace
