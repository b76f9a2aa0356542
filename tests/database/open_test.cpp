// Opening and creating BBS.DBF: the messages, the rebuilt index, and tables
// that are not ours.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "database/bbsdatabase.h"
#include "database/database_util.h"
#include "database/fields.h"

namespace {

using namespace testutil;

// Checks what opening BBS.DBF prints, which files it creates, rebuilds or leaves alone, and how
// the database behaves after a refusal. A test first prepares the files on disk, often with
// FillTable, then opens them in a new session through OpenCaptured and compares both output
// streams and Status. Where file contents are checked the session is closed first. Progress and
// reasons are expected on standard error, the closing problem line on standard output.
const std::string kCreating =
    "Database \"BBS.DBF\" cre\x89"
    "eren.\n";
const std::string kOpening = "Database \"BBS.DBF\" openen.\n";
const std::string kSkipped = "De rest van het werk aan de database wordt overgeslagen.\n";
// The literal is split after the escape because a hex escape takes in any hex digits that follow,
// and the e of the next part is one.
const std::string kProblem =
    "Probleem bij het cre\x89"
    "eren/openen van de database: BBS.DBF\n";

std::string Today() {
  xbase::Date today;
  xbase::DateToday(today);
  return std::string(today.Data(), 8);
}

// Creates Database here, capturing what it writes.
BBSDATABASE& OpenCaptured(std::string* out, std::string* err) {
  // Only the open itself is captured; what later calls print needs a capture of its own.
  CapturedOutput captured;
  BBSDATABASE& database = EnsureDatabase();
  captured.Stop();
  *out = captured.out();
  *err = captured.err();
  return database;
}

// Gives an empty text for a good index and also when the checker is not available, so callers
// compare with "". Otherwise the checker's own output becomes the failure text.
std::string MdxCheck(const char* dbf, const char* mdx) {
  if (!testcommon::MdxCheckOrSkip()) return "";
  std::string output;
  int status = RunCommand(std::string(kSystemPython) + " " VALKR_SHARED_DIR "/tools/mdxcheck.py " +
                              dbf + " " + mdx + " 2>&1",
                          &output);
  return status == 0 ? "" : "mdxcheck failed: " + output;
}

// The session ends with this function, so table and index are complete on disk and free to be
// changed by the caller. An empty list leaves a table without records.
void FillTable(const std::vector<std::string>& numbers) {
  LibrarySession session;
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  for (const std::string& number : numbers) StoreEntry(database, 19960101, number);
}

TEST(OpenDatabase, CreatesTableAndIndexWhenThereIsNoTable) {
  ScratchDir dir;
  LibrarySession session;
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  EXPECT_EQ(err, kCreating);
  EXPECT_EQ(out, "");
  EXPECT_EQ(database.Status, 0);
  EXPECT_EQ(database.NewCount, 0);
  // Until an import sets it, the import date is today.
  EXPECT_EQ(std::string(database.ImportDate.Data(), 8), Today());
  session.Close();

  ASSERT_TRUE(FileExists("BBS.MDX"));
  EXPECT_EQ(MdxCheck("BBS.DBF", "BBS.MDX"), "");
  std::string fields;
  ASSERT_EQ(RunCommand(std::string(kSystemPython) +
                           " -c \"import dbfread; t = dbfread.DBF('BBS.DBF'); "
                           "print(len(t), t.header.recordlen, t.header.mdx_flag); "
                           "[print(f.name, f.type, f.length, f.decimal_count) for f in t.fields]\"",
                       &fields),
            0);
  // No records, a record length of 919 bytes and the flag that says an index belongs to the table.
  std::string expected = "0 919 1\n";
  // The field list ends with an entry without a name.
  for (int i = 0; BbsFields[i].name != nullptr; ++i) {
    expected += std::string(BbsFields[i].name) + " " + BbsFields[i].type + " " +
                std::to_string(BbsFields[i].length) + " 0\n";
  }
  EXPECT_EQ(fields, expected);
  std::string keys;
  EXPECT_EQ(RunCommand("index_dump BBS.MDX NUMMER 2>&1", &keys), 0) << keys;
}

TEST(OpenDatabase, RebuildsADeletedIndexQuietly) {
  ScratchDir dir;
  // Out of order, so that a rebuilt index has to sort them.
  std::vector<std::string> numbers = {"070-3456789", "010-1234567", "0123-456789", "020-7654321"};
  FillTable(numbers);
  ASSERT_EQ(std::remove("BBS.MDX"), 0);

  LibrarySession session;
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  // Only the usual opening line: the rebuild is not mentioned.
  EXPECT_EQ(err, kOpening);
  EXPECT_EQ(out, "");
  ASSERT_EQ(database.Status, 0);
  for (const std::string& number : numbers) StoreEntry(database, 19960101, number);
  EXPECT_EQ(database.NewCount, 0) << "every number is found through the rebuilt index";
  session.Close();
  EXPECT_EQ(DbfRecords("BBS.DBF").size(), numbers.size());
  EXPECT_EQ(MdxCheck("BBS.DBF", "BBS.MDX"), "");
}

TEST(OpenDatabase, AnIndexWithoutItsTableIsReplaced) {
  ScratchDir dir;
  FillTable({"010-1234567", "020-7654321"});
  ASSERT_EQ(std::remove("BBS.DBF"), 0);

  LibrarySession session;
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  // The missing table decides: the database is created anew although an index is present.
  EXPECT_EQ(err, kCreating);
  ASSERT_EQ(database.Status, 0);
  // This number was in the old index; had its keys survived, the entry would not count as new.
  StoreEntry(database, 19960101, "010-1234567");
  EXPECT_EQ(database.NewCount, 1) << "the old index's keys are gone";
  session.Close();
  EXPECT_EQ(DbfRecords("BBS.DBF").size(), 1u);
  EXPECT_EQ(MdxCheck("BBS.DBF", "BBS.MDX"), "");
}

TEST(OpenDatabase, AnEmptyTableOpensAndTakesEntries) {
  ScratchDir dir;
  FillTable({});
  LibrarySession session;
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  // A table without records is opened like any other and not created again.
  EXPECT_EQ(err, kOpening);
  ASSERT_EQ(database.Status, 0);
  StoreEntry(database, 19960101, "010-1234567");
  EXPECT_EQ(database.NewCount, 1);
  session.Close();
  EXPECT_EQ(DbfRecords("BBS.DBF").size(), 1u);
}

TEST(OpenDatabase, AnUnusableIndexIsReportedAndKept) {
  ScratchDir dir;
  FillTable({"010-1234567"});
  const std::string garbage(2048, 'x');
  WriteFile("BBS.MDX", garbage);
  LibrarySession session;
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  EXPECT_LT(database.Status, 0);
  // Only the start is compared here; the exact reason is checked in the test of failed opens.
  EXPECT_EQ(err.substr(0, kOpening.size()), kOpening);
  EXPECT_EQ(out, kProblem);
  session.Close();
  // A damaged index stays byte for byte as it was, while a missing one is rebuilt.
  EXPECT_EQ(ReadFile("BBS.MDX"), garbage);
}

TEST(OpenDatabase, AnIndexWithoutTagNummerFailsWith80) {
  ScratchDir dir;
  FillTable({"010-1234567"});
  // The index must go first, so that the new one holds the tag ANDERS and nothing else.
  ASSERT_EQ(std::remove("BBS.MDX"), 0);
  {
    LibrarySession session;
    xbase::Table table(*LibraryContext);
    ASSERT_EQ(table.OpenTable("BBS.DBF"), 0);
    // A sound index over another field: the open must fail for the missing tag and not for damage.
    // The entry of null pointers ends the list.
    const xbase::TagSpec other[] = {{"ANDERS", "NAAM_BBSL", "", 0, 0},
                                    {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(table.CreateIndex(other), 0);
    ASSERT_EQ(table.CloseTable(), 0);
  }
  LibrarySession session;
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  EXPECT_EQ(database.Status, xbase::kTagNotFound);
  EXPECT_EQ(err, kOpening +
                     "De index van BBS.DBF heeft geen tag NUMMER (verwijder BBS.MDX, dan maakt de "
                     "volgende run hem opnieuw).\n" +
                     kSkipped);
  EXPECT_EQ(out, kProblem);
}

// What failed and why, in Dutch, named by its file, on standard error
// before the line of the failed open; the run is marked failed.
TEST(OpenDatabase, AFailedOpenSaysInDutchWhatFailedAndWhy) {
  struct Case {
    const char* what;
    void (*make)();
    std::string told;
  };
  const Case cases[] = {
      {"a damaged index",
       [] {
         // The table is made whole first, so that the index is the only damaged file.
         FillTable({"010-1234567"});
         WriteFile("BBS.MDX", std::string(2048, 'x'));
       },
       "De index BBS.MDX is beschadigd.\n"},
      {"a damaged table", [] { WriteFile("BBS.DBF", std::string(700, 'x')); },
       "BBS.DBF is beschadigd of geen dBASE IV-tabel.\n"},
      {"a folder", [] { ASSERT_EQ(::mkdir("BBS.DBF", 0755), 0); },
       "BBS.DBF kan niet worden geopend: het is een map.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // Runs inside the new scratch directory and before the session below, because FillTable opens
    // and closes a session itself.
    c.make();
    // Cleared in each round, so that the mark of the previous case cannot satisfy the check below.
    console::ClearRunFailed();
    LibrarySession session;
    std::string out, err;
    BBSDATABASE& database = OpenCaptured(&out, &err);
    EXPECT_NE(database.Status, 0);
    EXPECT_EQ(err, kOpening + c.told + kSkipped);
    EXPECT_EQ(out, kProblem);
    EXPECT_TRUE(console::RunFailed());
  }
  console::ClearRunFailed();
}

// A table that another run holds open is that run's until it ends.
TEST(OpenDatabase, ATableHeldByAnotherRunIsSaidToBeInUse) {
  ScratchDir dir;
  FillTable({"010-1234567"});
  LibrarySession session;
  // A second table object in this process plays the other run; it stays open until the test ends
  // and so holds the lock during the open below.
  xbase::Table other_run(*LibraryContext);
  ASSERT_EQ(other_run.OpenTable("BBS.DBF"), 0);
  std::string out, err;
  BBSDATABASE& database = OpenCaptured(&out, &err);
  EXPECT_EQ(database.Status, xbase::kLocked);
  EXPECT_EQ(err, kOpening + "BBS.DBF is in gebruik door een ander programma.\n" + kSkipped);
  EXPECT_EQ(out, kProblem);
  console::ClearRunFailed();
}

// Another program's table under our name must come through unchanged.
void ExpectRefusedAndUntouched(bool with_index) {
  // The bytes are taken before the open and compared after the inner block has ended its session,
  // so a write made by the close would be noticed as well.
  std::string table = ReadFile("BBS.DBF");
  std::string index = with_index ? ReadFile("BBS.MDX") : "";
  {
    LibrarySession session;
    std::string out, err;
    BBSDATABASE& database = OpenCaptured(&out, &err);
    EXPECT_EQ(err.substr(0, kOpening.size()), kOpening);
    EXPECT_GT(err.size(), kOpening.size()) << "a message says why the table is refused";
    EXPECT_EQ(out, kProblem);
    EXPECT_NE(database.Status, 0);
    // The import date is set even when the table is refused.
    EXPECT_EQ(std::string(database.ImportDate.Data(), 8), Today());
    // Storing into a refused database must add nothing and count nothing.
    StoreEntry(database, 19960101, "010-1234567");
    EXPECT_EQ(database.NewCount, 0);
    CapturedOutput quiet;
    database.ListAll();
    database.Purge("010197", false);
    database.FindDuplicates(true);
    quiet.Stop();
    EXPECT_EQ(quiet.out() + quiet.err(), "") << "every later operation does nothing";
  }
  EXPECT_EQ(ReadFile("BBS.DBF"), table);
  if (with_index) {
    EXPECT_EQ(ReadFile("BBS.MDX"), index);
  } else {
    // No index may be built beside a table that is refused.
    EXPECT_FALSE(FileExists("BBS.MDX"));
  }
}

TEST(OpenDatabase, AForeignTableIsNotWrittenTo) {
  VALKR_SKIP_WITHOUT_SHARED("fixtures/mdx/dbdemos");
  const std::string table = ReadFile(VALKR_SHARED_DIR "/fixtures/mdx/dbdemos/holdings.dbf");
  // The second variant replaces the last byte, so the file has to end with the dBASE end marker
  // 0x1A.
  ASSERT_EQ(table.back(), '\x1a');
  // Whole, and with a record cut short where its end marker was: an open
  // for writing repairs that in a table of ours.
  for (const std::string& bytes : {table, table.substr(0, table.size() - 1) + "partial"}) {
    ScratchDir dir;
    WriteFile("BBS.DBF", bytes);
    WriteFile("BBS.MDX", ReadFile(VALKR_SHARED_DIR "/fixtures/mdx/dbdemos/holdings.mdx"));
    ExpectRefusedAndUntouched(true);
  }
}

TEST(OpenDatabase, ATableWithOneFieldOfAnotherLengthIsNotWrittenTo) {
  ScratchDir dir;
  {
    LibrarySession session;
    // The extra element copies the nameless entry that ends the list, which CreateTable is given
    // as a bare pointer without a count.
    std::vector<xbase::FieldSpec> fields(BbsFields, BbsFields + bbsfield::kFieldCount + 1);
    // Field numbers count from 1, hence the - 1. Names, types and order stay ours, so this one
    // length is all that can lead to the refusal.
    fields[bbsfield::kNaamBbsl - 1].length = 26;
    xbase::Table table(*LibraryContext);
    // Without a tag list no index is made, which is why the check below is told not to expect one.
    ASSERT_EQ(table.CreateTable("BBS.DBF", fields.data(), nullptr), 0);
    ASSERT_EQ(table.AppendBlank(), 0);
    ASSERT_EQ(table.CloseTable(), 0);
  }
  ExpectRefusedAndUntouched(false);
}

}  // namespace
