// Purge by date, with and without the archive BBSOLD.DBF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "database/bbsdatabase.h"
#include "database/database_util.h"
#include "database/fields.h"
#include "xbase/file.h"

namespace {

using namespace testutil;
using DB = BBSDATABASE;

// Exercises the purge by date against a real table in the fixture, both plain deletion and the
// move into BBSOLD.DBF. The tests fill the table, run the purge on the global Database through a
// helper that captures both streams, and then judge the printed Dutch text, Status and the records
// left. Raw records are compared as strings whose first byte is the deletion mark, a blank for a
// live record and '*' for a marked one. The later tests arm write faults, refuse bad dates or
// prepare an archive of another layout, and check that no record is lost. Text, marks and archive
// order are expected exactly, so a change of wording or of write order shows up here.
const std::string kPacking = "Packen van de database, even geduld a.u.b...\n";

// A text shorter than start compares unequal, so it gives false rather than an error.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

struct Captured {
  std::string out;
  std::string err;
};

// The purge goes through the global Database, while the callers look at Status and the records
// through their fixture. Capturing ends before the texts are read, so output of later steps is not
// mixed in.
Captured Purge(const char* date_text, bool move) {
  CapturedOutput captured;
  Database->Purge(date_text, move);
  captured.Stop();
  return {captured.out(), captured.err()};
}

// 010-1 on the cut-off date, 010-2 a day before, 010-3 without a date,
// 010-4 after it.
void FillAroundCutOff(BBSDATABASE& db) {
  // With the cut-off 010195 this record stays, as only dates strictly before the cut-off go. The
  // next one, a day older, and the one without a date both go, so two of the four are purged.
  StoreEntry(db, 19950101, "010-1000001", {{&DB::SetNAAM_BBSL, "Op de datum"}});
  StoreEntry(db, 19941231, "010-1000002", {{&DB::SetNAAM_NNBL, "Dag ouder"}});
  // A blank date is set on the database itself and the record is built by hand, because StoreEntry
  // is given its date as a number.
  xbase::DateBlank(db.ImportDate);
  char blank_dated[] = "010-1000003";
  db.StartRecord(blank_dated);
  db.SetSYSOP_NDL("Zonder datum");
  db.EndRecord();
  StoreEntry(db, 19960101, "010-1000004", {{&DB::SetKONTR_NNBL, "01/02/96"}});
}

// Keeps the order of the records, so a comparison with a list of numbers also checks their order
// in the table.
std::vector<std::string> Numbers(const std::vector<std::string>& records) {
  std::vector<std::string> numbers;
  for (const std::string& record : records) {
    numbers.push_back(Trimmed(BbsField(record, bbsfield::kTelefoonnr)));
  }
  return numbers;
}

// Gives an empty text both when the index agrees with the table and when the check cannot be run,
// so callers can expect "". Standard error is joined to the output, so a failure of the script
// itself is shown too.
std::string MdxCheck(const char* dbf, const char* mdx) {
  if (!testcommon::MdxCheckOrSkip()) return "";
  std::string output;
  int status = RunCommand(std::string(kSystemPython) + " " VALKR_SHARED_DIR "/tools/mdxcheck.py " +
                              dbf + " " + mdx + " 2>&1",
                          &output);
  return status == 0 ? "" : "mdxcheck failed: " + output;
}

TEST(Purge, RemovesRecordsOlderThanTheCutOffAndPacks) {
  TableFixture table;
  FillAroundCutOff(table.db());
  Captured output = Purge("010195", false);
  EXPECT_EQ(output.out,
            "Verwijderen van records ouder dan: 01/01/1995\n2 Records verwijderd.\n" + kPacking);
  // One step of the progress sign for each of the two records deleted, each followed by a carriage
  // return so that the next overwrites it. The test where nothing is deleted expects no sign at
  // all.
  EXPECT_EQ(output.err, "/\r-\r");
  EXPECT_EQ(table.db().Status, 0);
  // The purge leaves its cut-off in ImportDate: the last entry was stored with 19960101, yet
  // 19950101 is found here.
  EXPECT_EQ(std::string(table.db().ImportDate.Data(), 8), "19950101");
  std::vector<std::string> records = table.Records();
  EXPECT_EQ(Numbers(records), (std::vector<std::string>{"010-1000001", "010-1000004"}));
  // Only live records may be left, since the pack takes the marked ones out of the file.
  for (const std::string& record : records) EXPECT_EQ(record[0], ' ');
  EXPECT_EQ(MdxCheck("BBS.DBF", "BBS.MDX"), "");
}

TEST(Purge, NothingOlderStillPacks) {
  TableFixture table;
  StoreEntry(table.db(), 19960101, "010-1000001");
  Captured output = Purge("010180", false);
  // The packing line is expected even with a count of 0, so packing does not depend on anything
  // having been deleted.
  EXPECT_EQ(output.out,
            "Verwijderen van records ouder dan: 01/01/1980\n0 Records verwijderd.\n" + kPacking);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(table.db().Status, 0);
  EXPECT_EQ(table.Records().size(), 1u);
}

TEST(Purge, MovesByteCopiesIntoTheArchive) {
  TableFixture table;
  FillAroundCutOff(table.db());
  // The table is closed before its file is read directly, and opened again for the purge. These
  // bytes are what the archive must hold later.
  table.Close();
  std::vector<std::string> before = DbfRecords("BBS.DBF");
  ASSERT_EQ(before.size(), 4u);
  table.Open();

  Captured first = Purge("010195", true);
  EXPECT_EQ(first.out,
            "Verplaatsen van records ouder dan: 01/01/1995\n2 Records verplaatst.\n" + kPacking);
  // The literal is split after \x89 because the next letter, e, is a hexadecimal digit and would
  // be taken into the escape.
  EXPECT_TRUE(StartsWith(first.err,
                         "Database \"BBSOLD.DBF\" cre\x89"
                         "eren.\n"))
      << first.err;
  EXPECT_EQ(table.db().Status, 0);
  // The same number again, moved a second time: archive records are never
  // merged.
  StoreEntry(table.db(), 19930101, "010-1000002", {{&DB::SetNAAM_NNBL, "Dag ouder"}});
  Captured second = Purge("010195", true);
  EXPECT_TRUE(StartsWith(second.err, "Database \"BBSOLD.DBF\" openen.\n")) << second.err;
  EXPECT_EQ(table.db().Status, 0);

  EXPECT_EQ(Numbers(table.Records()), (std::vector<std::string>{"010-1000001", "010-1000004"}));
  std::vector<std::string> archived = DbfRecords("BBSOLD.DBF");
  ASSERT_EQ(archived.size(), 3u);
  // Entries 1 and 2 are the day-older and the undated record, in the order they were stored. Both
  // lists are sorted before comparing, so the order in which the purge moves them is left open.
  std::vector<std::string> moved = {before[1], before[2]};
  std::sort(moved.begin(), moved.end());
  std::vector<std::string> first_two = {archived[0], archived[1]};
  std::sort(first_two.begin(), first_two.end());
  EXPECT_EQ(first_two, moved) << "byte copies, not marked deleted";
  // The third archive record comes from the second purge: the same number as before[1] but dated
  // 19930101, appended behind the first two.
  EXPECT_EQ(BbsField(archived[2], bbsfield::kTelefoonnr), BbsField(before[1], 1));
  EXPECT_EQ(BbsField(archived[2], bbsfield::kLastDate), "19930101");
  EXPECT_EQ(MdxCheck("BBSOLD.DBF", "BBSOLD.MDX"), "");

  std::string output;
  // A second reader, independent of this program's own table code, must understand the archive.
  // The date is sorted as text because the undated record gives None, which Python cannot order
  // against a date.
  ASSERT_EQ(RunCommand(std::string(kSystemPython) +
                           " -c \"import dbfread\nfor r in sorted(dbfread.DBF('BBSOLD.DBF'), "
                           "key=lambda r: (r['TELEFOONNR'], str(r['LAST_DATE']))):\n"
                           " print(r['TELEFOONNR'], r['LAST_DATE'], repr(r['NAAM_NNBL']), "
                           "repr(r['SYSOP_NDL']))\"",
                       &output),
            0);
  EXPECT_EQ(output,
            "010-1000002 1993-01-01 'Dag ouder' ''\n"
            "010-1000002 1994-12-31 'Dag ouder' ''\n"
            "010-1000003 None '' 'Zonder datum'\n");
}

// A record appended byte for byte, as another table holds it.
void AppendBytes(BBSDATABASE& database, const std::string& record) {
  // The bytes include the deletion mark and must come from a table of the same layout, since the
  // whole record buffer is overwritten. Copying past the field setters is why the changed flag is
  // set by hand.
  xbase::Table& table = *database.table();
  ASSERT_EQ(table.AppendStart(), 0);
  std::memcpy(table.RecordBuffer(), record.data(), record.size());
  table.SetChanged(true);
  ASSERT_EQ(table.Append(), 0);
}

// A run that stopped between the archive's copy and the deletion mark
// leaves the record in both tables: the next move deletes it without a
// second copy.  The same number with another LAST_DATE, or with the same
// LAST_DATE and other fields, is another record, and is copied.
TEST(Purge, ARecordTheArchiveHoldsAlreadyIsNotCopiedAgain) {
  TableFixture table;
  FillAroundCutOff(table.db());
  Purge("010195", true);
  const std::vector<std::string> first = DbfRecords("BBSOLD.DBF");
  ASSERT_EQ(first.size(), 2u);
  // Puts the archived records back as live ones, the state after a run that copied them but never
  // marked them.
  for (const std::string& record : first) AppendBytes(table.db(), record);
  AppendRaw(table.db(), "010-1000002", 19941231);
  AppendRaw(table.db(), "010-1000002", 19930101);

  Captured again = Purge("010195", true);
  // All four old records count as moved, though only two are newly copied: the archive grows from
  // 2 to 4 records.
  EXPECT_EQ(again.out,
            "Verplaatsen van records ouder dan: 01/01/1995\n4 Records verplaatst.\n" + kPacking);
  EXPECT_EQ(table.db().Status, 0);
  EXPECT_EQ(Numbers(table.Records()), (std::vector<std::string>{"010-1000001", "010-1000004"}));
  std::vector<std::string> archived = DbfRecords("BBSOLD.DBF");
  ASSERT_EQ(archived.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(archived.begin(), archived.begin() + 2), first);
  std::vector<std::string> kept;
  for (const std::string& record : archived)
    kept.push_back(Trimmed(BbsField(record, bbsfield::kTelefoonnr)) + " " +
                   BbsField(record, bbsfield::kLastDate) + " " +
                   Trimmed(BbsField(record, bbsfield::kNaamNnbl)));
  std::sort(kept.begin(), kept.end());
  // The two raw records have an empty name, so their keys end in a blank. The undated one has a
  // blank, eight blanks of date and another blank after its number.
  EXPECT_EQ(kept,
            (std::vector<std::string>{"010-1000002 19930101 ", "010-1000002 19941231 ",
                                      "010-1000002 19941231 Dag ouder", "010-1000003          "}));
  EXPECT_EQ(MdxCheck("BBSOLD.DBF", "BBSOLD.MDX"), "");
}

// A table whose deletion marks cannot be written (a read-only folder, a
// failing disk): the count says what was deleted, the failure is told once
// in Dutch, the table is not packed and the rest of the run's table work
// is skipped.
TEST(Purge, ATableThatCannotBeWrittenIsToldAndNotCounted) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "/B" : "/D");
    TableFixture table;
    FillAroundCutOff(table.db());
    // The new records reach the file first: the marks are what cannot be
    // written.
    table.db().StoreWaitingRecords();
    console::ClearRunFailed();
    xbase::ArmFaults({xbase::FaultPlan::kDiskFull, 1, true});
    Captured output = Purge("010195", move);
    // Disarmed before the table is closed and read back, so that only the purge itself meets the
    // fault.
    xbase::DisarmFaults();
    const std::string moved = move ? "verplaatst" : "verwijderd";
    EXPECT_EQ(output.out, std::string(move ? "Verplaatsen" : "Verwijderen") +
                              " van records ouder dan: 01/01/1995\n0 Records " + moved + ".\n" +
                              kPacking + "\n*** Packen niet gelukt!!! ?\n")
        << output.err;
    // /D fails at the deletion mark, /B already where it makes the archive.
    const std::string told = move ? "BBSOLD.DBF.new kan niet worden gemaakt: "
                                  : "BBS.DBF kan niet worden geschreven: schijf vol.\n";
    const std::string skipped = "De rest van het werk aan de database wordt overgeslagen.\n";
    EXPECT_NE(output.err.find(told), std::string::npos) << output.err;
    // find gives the first occurrence, so equality with the last possible position proves that the
    // line is there once and that nothing follows it.
    EXPECT_EQ(output.err.find(skipped), output.err.size() - skipped.size()) << output.err;
    EXPECT_NE(table.db().Status, 0);
    EXPECT_TRUE(console::RunFailed());
    console::ClearRunFailed();
    table.Close();
    EXPECT_EQ(DbfRecords("BBS.DBF").size(), 4u);
  }
}

// Number and LAST_DATE of each record, of those whose mark is mark.
std::vector<std::string> Keys(const std::vector<std::string>& records, char mark) {
  // An undated record gives its number, a blank and eight blanks of date, which is how the undated
  // key in the next test is spelled.
  std::vector<std::string> keys;
  for (const std::string& record : records) {
    if (record[0] == mark)
      keys.push_back(Trimmed(BbsField(record, bbsfield::kTelefoonnr)) + " " +
                     BbsField(record, bbsfield::kLastDate));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A move that fails at any write, of the archive or of the table: no
// record leaves BBS.DBF, or is left marked for a later pack, without its
// copy on disk in BBSOLD.DBF; and where the archive could not be written
// no record of BBS.DBF is marked at all.
TEST(Purge, AMoveThatFailsAtAnyWriteLosesNoRecord) {
  const std::vector<std::string> older = {"010-1000002 19941231", "010-1000003         "};
  bool failed = true;
  // Fails the first write, then the second and so on, until a run ends without reaching the armed
  // write. If a move made 12 writes, passes 1 to 12 would fail and pass 13 would be the complete
  // one.
  for (long fail_at = 1; failed; ++fail_at) {
    SCOPED_TRACE("write " + std::to_string(fail_at));
    TableFixture table;
    FillAroundCutOff(table.db());
    console::ClearRunFailed();
    xbase::ArmFaults({xbase::FaultPlan::kWriteError, fail_at, true});
    Captured output = Purge("010195", true);
    failed = xbase::FaultTriggered();
    xbase::DisarmFaults();
    console::ClearRunFailed();
    table.Close();

    const std::vector<std::string> records = DbfRecords("BBS.DBF");
    std::vector<std::string> archived = Keys(DbfRecords("BBSOLD.DBF"), ' ');
    std::vector<std::string> active = Keys(records, ' ');
    for (const std::string& key : older) {
      // Being in both tables is allowed, as after a stop between copy and mark; being in neither,
      // or only twice in one, is not.
      const bool kept = std::count(active.begin(), active.end(), key) == 1;
      const bool copied = std::count(archived.begin(), archived.end(), key) == 1;
      EXPECT_TRUE(kept || copied) << key << " is gone\n" << output.err;
    }
    // A marked record still in the file would vanish at the next pack, so its copy must already be
    // in the archive.
    for (const std::string& key : Keys(records, '*')) {
      EXPECT_EQ(std::count(archived.begin(), archived.end(), key), 1) << key << "\n" << output.err;
    }
    const bool archive_failed = std::regex_search(output.err, std::regex("BBSOLD[.A-Z]* kan niet"));
    if (archive_failed) {
      EXPECT_EQ(Keys(records, '*'), std::vector<std::string>{}) << output.err;
    }
    // The last pass met no fault, so here the archive must hold exactly the two old records.
    if (!failed) {
      EXPECT_EQ(archived, older);
    }
  }
}

TEST(Purge, AnInvalidDateDeletesNothing) {
  TableFixture table;
  FillAroundCutOff(table.db());
  // Among these are wrong lengths, a day 32, 31 April, 29 February in 1995 and in 1900 (divisible
  // by 100 but not by 400), day 0, month 13, and a letter O in place of a zero.
  const char* texts[] = {"",         "0101",   "1-1-95", "320195",  "310495", "290295",
                         "29021900", "000195", "011395", "0101951", "01 195", "O10195"};
  for (const char* text : texts) {
    // Cleared for each text, so that each refusal has to set the flag itself.
    console::ClearRunFailed();
    Captured output = Purge(text, false);
    EXPECT_EQ(output.err, std::string("Ongeldige datum opgegeven: ") + text + "\n");
    EXPECT_EQ(output.out, "") << text;
    EXPECT_EQ(table.db().Status, 0) << text;
    EXPECT_TRUE(console::RunFailed()) << text << ": the purge did not do its work";
    output = Purge(text, true);
    EXPECT_EQ(output.out, "") << text;
  }
  // Checked after the move was tried with each text: the date is judged before any archive is
  // made.
  EXPECT_FALSE(FileExists("BBSOLD.DBF"));
  console::ClearRunFailed();
  Captured leap_day = Purge("290296", false);
  EXPECT_FALSE(console::RunFailed());
  EXPECT_TRUE(StartsWith(leap_day.out, "Verwijderen van records ouder dan: 29/02/1996\n"));
  EXPECT_EQ(table.Records().size(), 0u) << "the valid leap day purges them all";
}

TEST(Purge, AnArchiveOfAnotherLayoutIsNotUsed) {
  TableFixture table;
  {
    // CreateTable gets a bare pointer without a count, so the entry behind the last field, which
    // ends the list, is copied as well.
    std::vector<xbase::FieldSpec> fields(BbsFields, BbsFields + bbsfield::kFieldCount + 1);
    // Field numbers start at 1 and the vector at 0. One changed length is enough to make the
    // layout another one.
    fields[bbsfield::kFlagsNdl - 1].length = 31;
    xbase::Table archive(*LibraryContext);
    ASSERT_EQ(archive.CreateTable("BBSOLD.DBF", fields.data(), BbsTags), 0);
    ASSERT_EQ(archive.CloseTable(), 0);
  }
  // Taken once the archive is closed and before the purge, to show below that neither its table
  // nor its index was touched.
  std::string archive_bytes = ReadFile("BBSOLD.DBF");
  std::string archive_index = ReadFile("BBSOLD.MDX");
  FillAroundCutOff(table.db());

  Captured output = Purge("010195", true);
  EXPECT_EQ(output.out, "Verplaatsen van records ouder dan: 01/01/1995\n0 Records verplaatst.\n" +
                            kPacking + "\n*** Packen niet gelukt!!! ?\n");
  EXPECT_NE(table.db().Status, 0);
  std::vector<std::string> records = table.Records();
  ASSERT_EQ(records.size(), 4u);
  for (const std::string& record : records) EXPECT_EQ(record[0], ' ') << "nothing deleted";
  EXPECT_EQ(ReadFile("BBSOLD.DBF"), archive_bytes);
  EXPECT_EQ(ReadFile("BBSOLD.MDX"), archive_index);
}

}  // namespace
