// Merging list entries into records by telephone number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "database/bbsdatabase.h"
#include "database/database_util.h"
#include "database/fields.h"

namespace {

using namespace testutil;
using DB = BBSDATABASE;

// A fresh BBS.DBF in a scratch directory; Records() closes it and reads the
// file back.
class MergeTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the scratch directory and the session are in
  // place when the database is created. The capture lasts only for the constructor and keeps the
  // creation message out of the test output.
  MergeTest() {
    CapturedOutput quiet;
    database_ = &EnsureDatabase();
  }

  // The session is closed first so that the file is complete when it is read. The tests take
  // NewCount and Status from db() before they call this.
  std::vector<std::string> Records() {
    session_.Close();
    return DbfRecords("BBS.DBF");
  }

  BBSDATABASE& db() { return *database_; }

  // Members are destroyed in reverse order: the session goes before the directory that holds its
  // files, so keep dir_ declared first.
  ScratchDir dir_;
  LibrarySession session_;
  BBSDATABASE* database_;
};

TEST_F(MergeTest, TheSameNumberFromTwoListsGathersInOneRecord) {
  StoreEntry(db(), 19950601, "010-1234567", {{&DB::SetNAAM_BBSL, "Uit de BBSLijst"}});
  EXPECT_EQ(db().NewCount, 1);
  // Set back to 0, so that a count of 0 after the second entry proves that it was merged and not
  // added.
  db().NewCount = 0;
  StoreEntry(db(), 19960101, "010-1234567",
             {{&DB::SetNAAM_NNBL, "Uit de NNBLijst"}, {&DB::SetSYSOP_NNBL, "Jan"}});
  EXPECT_EQ(db().NewCount, 0);
  EXPECT_EQ(db().Status, 0);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kTelefoonnr)), "010-1234567");
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kNaamBbsl)), "Uit de BBSLijst");
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kNaamNnbl)), "Uit de NNBLijst");
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kSysopNnbl)), "Jan");
  // The second list is the newer one, so the date moves on from 19950601.
  EXPECT_EQ(BbsField(records[0], bbsfield::kLastDate), "19960101");
  // The first byte of a dBASE record is its deletion mark; a blank means in use.
  EXPECT_EQ(records[0][0], ' ');
}

// A record marked deleted (by another program, or by an archive whose pack
// failed) that a list names again is in use: left marked, the next pack
// would drop the number.
TEST_F(MergeTest, ARecordMarkedDeletedThatAListNamesAgainIsInUse) {
  StoreEntry(db(), 19950601, "010-1234567", {{&DB::SetNAAM_BBSL, "Oud"}});
  // This marks the record that StoreEntry has just left current, and the commit writes the mark to
  // the table before the number is stored again.
  ASSERT_EQ(db().table()->DeleteRecord(), 0);
  ASSERT_EQ(db().table()->CommitRecord(), 0);
  db().NewCount = 0;
  StoreEntry(db(), 19970201, "010-1234567", {{&DB::SetNAAM_NNBL, "Nieuw"}});
  EXPECT_EQ(db().NewCount, 0);
  EXPECT_EQ(db().Status, 0);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][0], ' ');
  // Taking the record back keeps its old columns: only the mark, the new name and the date change.
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kNaamBbsl)), "Oud");
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kNaamNnbl)), "Nieuw");
  EXPECT_EQ(BbsField(records[0], bbsfield::kLastDate), "19970201");
}

TEST_F(MergeTest, AnOlderListOverwritesItsColumnsButNotTheDate) {
  StoreEntry(db(), 19970201, "020-7654321", {{&DB::SetNAAM_BBSL, "Nieuw"}});
  // For a column the last import wins, whatever its date: "Oud" replaces "Nieuw", while the
  // record's date stays at the later 19970201.
  StoreEntry(db(), 19950101, "020-7654321", {{&DB::SetNAAM_BBSL, "Oud"}});
  // An entry without fields leaves the columns as they are and adds no record.
  StoreEntry(db(), 19970201, "020-7654321");  // the same list again
  EXPECT_EQ(db().NewCount, 1);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kNaamBbsl)), "Oud");
  EXPECT_EQ(BbsField(records[0], bbsfield::kLastDate), "19970201");
}

TEST_F(MergeTest, AShorterNumberFindsALongerOneButAnExactMatchComesFirst) {
  StoreEntry(db(), 19960101, "030-12345", {{&DB::SetNAAM_ABN, "Lang"}});
  // No record holds 030-1234 itself, so the entry goes into 030-12345, the stored number that
  // starts with it.
  StoreEntry(db(), 19960101, "030-1234", {{&DB::SetSYSOP_BBSL, "Kort"}});
  StoreEntry(db(), 19960101, "040-1111", {{&DB::SetNAAM_ABN, "Eerst kort"}});
  // The rule does not work the other way: 040-11112 is longer than the stored 040-1111 and gets a
  // record of its own.
  StoreEntry(db(), 19960101, "040-11112", {{&DB::SetNAAM_ABN, "Dan lang"}});
  // Both 040 numbers now fit this text; the exact one has to be chosen, which the sysop fields
  // below show.
  StoreEntry(db(), 19960101, "040-1111", {{&DB::SetSYSOP_BBSL, "Weer kort"}});
  StoreEntry(db(), 19960101, "040-11112", {{&DB::SetSYSOP_BBSL, "Weer lang"}});
  // Six entries make three records: 030-12345, 040-1111 and 040-11112.
  EXPECT_EQ(db().NewCount, 3);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 3u);
  // The merge with the shorter number leaves the stored telephone number at its full length.
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kTelefoonnr)), "030-12345");
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kSysopBbsl)), "Kort");
  EXPECT_EQ(Trimmed(BbsField(records[1], bbsfield::kTelefoonnr)), "040-1111");
  EXPECT_EQ(Trimmed(BbsField(records[1], bbsfield::kNaamAbn)), "Eerst kort");
  EXPECT_EQ(Trimmed(BbsField(records[1], bbsfield::kSysopBbsl)), "Weer kort");
  EXPECT_EQ(Trimmed(BbsField(records[2], bbsfield::kTelefoonnr)), "040-11112");
  EXPECT_EQ(Trimmed(BbsField(records[2], bbsfield::kNaamAbn)), "Dan lang");
  EXPECT_EQ(Trimmed(BbsField(records[2], bbsfield::kSysopBbsl)), "Weer lang");
}

// A stored number that goes on with a byte below the blank (a tab a list
// left in its number column) sorts before the blank-padded key of the
// number itself: the entry of the number still goes into its own record.
TEST(Merge, AnExactMatchIsTakenBeforeANumberThatGoesOnWithAByteBelowTheBlank) {
  // A tab, 0x01 and 0x1f all lie below the blank, 0x20. The last literal is split because a hex
  // escape takes in the hex digits that follow it, so the 9 would become part of the character.
  for (const std::string longer : {"030-1234\t5", "030-1234\x01",
                                   "030-1234\x1f"
                                   "9"}) {
    SCOPED_TRACE(longer);
    // Each number needs an empty table, so directory and session are made anew in each round; the
    // session is declared second and therefore ends first.
    ScratchDir dir;
    LibrarySession session;
    CapturedOutput quiet;
    BBSDATABASE& database = EnsureDatabase();
    StoreEntry(database, 19960101, "030-1234", {{&DB::SetNAAM_ABN, "Kort"}});
    StoreEntry(database, 19960101, longer, {{&DB::SetNAAM_ABN, "Lang"}});
    // The later date and the sysop tell which of the two records took this entry.
    StoreEntry(database, 19970101, "030-1234", {{&DB::SetSYSOP_BBSL, "Weer kort"}});
    EXPECT_EQ(database.NewCount, 2);
    session.Close();
    std::vector<std::string> records = DbfRecords("BBS.DBF");
    ASSERT_EQ(records.size(), 2u);
    // DbfRecords gives the records in the order they were stored, not in key order, so the short
    // number is the first one.
    EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kSysopBbsl)), "Weer kort");
    EXPECT_EQ(BbsField(records[0], bbsfield::kLastDate), "19970101");
    EXPECT_EQ(Trimmed(BbsField(records[1], bbsfield::kTelefoonnr)), longer);
    EXPECT_EQ(Trimmed(BbsField(records[1], bbsfield::kSysopBbsl)), "");
    EXPECT_EQ(BbsField(records[1], bbsfield::kLastDate), "19960101");
  }
}

TEST_F(MergeTest, BlanksAreRemovedAndLongNumbersCut) {
  // An array and not a literal, because StartRecord removes the blanks in the caller's own text.
  char spaced[] = " 010 - 12 34 56 ";
  db().StartRecord(spaced);
  EXPECT_STREQ(spaced, "010-123456") << "the caller's text loses its blanks";
  db().EndRecord();
  // The same number without blanks must find the record made above, so it adds nothing to the
  // count.
  StoreEntry(db(), 19960101, "010-123456");
  // Cut to the 16 characters of the field this is 0123-45678901234. The next two entries come down
  // to the same key, so these three share one record.
  StoreEntry(db(), 19960101, "0123-45678901234567");  // 19 characters
  StoreEntry(db(), 19960101, "0123-45678901234");     // its first 16
  StoreEntry(db(), 19960101, "0123-456789012349");    // differs after 16
  StoreEntry(db(), 19960101, "010\t1234567");         // a tab is not a blank
  EXPECT_EQ(db().NewCount, 3);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 3u);
  // The field is padded with blanks to its width of 16.
  EXPECT_EQ(BbsField(records[0], bbsfield::kTelefoonnr), "010-123456      ");
  EXPECT_EQ(BbsField(records[1], bbsfield::kTelefoonnr), "0123-45678901234");
  EXPECT_EQ(BbsField(records[2], bbsfield::kTelefoonnr), "010\t1234567     ");
}

TEST_F(MergeTest, AnEmptyNumberStoresNothing) {
  StoreEntry(db(), 19960101, "010-1234567", {{&DB::SetNAAM_BBSL, "Bestaand"}});
  db().NewCount = 0;
  // A number of blanks alone is empty once they are removed, so it must be treated like the "" of
  // the next entry.
  StoreEntry(db(), 19990101, "  ", {{&DB::SetNAAM_BBSL, "Zonder nummer"}});
  StoreEntry(db(), 19990101, "", {{&DB::SetSYSOP_NDL, "Niemand"}});
  // A setter and an EndRecord called directly after the empty number must not reach the existing
  // record either; its control date is checked to be blank below.
  db().SetKONTR_NNBL("01/01/99");
  EXPECT_EQ(db().EndRecord(), 0);
  EXPECT_EQ(db().Status, 0);
  EXPECT_EQ(db().NewCount, 0);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kNaamBbsl)), "Bestaand");
  EXPECT_EQ(Trimmed(BbsField(records[0], bbsfield::kSysopNdl)), "");
  EXPECT_EQ(BbsField(records[0], bbsfield::kKontrNnbl), "        ");
  // Neither of the 1999 entries may move the date of the stored record.
  EXPECT_EQ(BbsField(records[0], bbsfield::kLastDate), "19960101");
}

TEST_F(MergeTest, ControlDatesAreReadDayMonthYear) {
  struct Case {
    const char* number;
    const char* text;
    const char* stored;
  };
  // Day, month and year are taken by position, so any separator will do, and the century is always
  // 19. A missing year counts as 00: 15/03 gives 19000315. A blank within a number counts as a
  // zero: in "1 /3 /95" the day becomes 10 and the month 30, and the result, 19953010, is stored
  // without a check of the calendar. A blank or empty text leaves the field blank.
  const Case cases[] = {
      {"010-1000001", "15/03/95", "19950315"}, {"010-1000002", "        ", "        "},
      {"010-1000003", "01/01/00", "19000101"}, {"010-1000004", "15*03*95", "19950315"},
      {"010-1000005", "15/03", "19000315"},    {"010-1000006", "", "        "},
      {"010-1000007", "1 /3 /95", "19953010"},
  };
  for (const Case& c : cases) StoreEntry(db(), 19960101, c.number, {{&DB::SetKONTR_NNBL, c.text}});
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), std::size(cases));
  // The cases have different numbers and are stored in turn, so record i belongs to case i.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(BbsField(records[i], bbsfield::kKontrNnbl), cases[i].stored)
        << "\"" << cases[i].text << "\"";
  }
}

TEST_F(MergeTest, EverySetterFillsItsOwnFieldCutToWidth) {
  struct Case {
    Setter setter;
    int field;
  };
  // Field numbers count from 1. The gaps are the control date, which has its own test, and the
  // OPME fields, whose setters take an extra index and are called separately below.
  const Case cases[] = {
      {&DB::SetNAAM_NNBL, 2},   {&DB::SetNAAM_ABN, 3},    {&DB::SetNAAM_BBSL, 4},
      {&DB::SetNAAM_AMIL, 5},   {&DB::SetNAAM_NDL, 6},    {&DB::SetLOCAT_NDL, 7},
      {&DB::SetSYSOP_BBSL, 8},  {&DB::SetSYSOP_NNBL, 9},  {&DB::SetSYSOP_AMIL, 10},
      {&DB::SetSYSOP_NDL, 11},  {&DB::SetNODEN_ABN, 12},  {&DB::SetNODEN_BBSL, 13},
      {&DB::SetNODEN_NDL, 14},  {&DB::SetSOORT_ABN, 15},  {&DB::SetSOORT_NNBL, 16},
      {&DB::SetSOORT_BBSL, 17}, {&DB::SetCODE_ABN, 18},   {&DB::SetCODE_BBSL, 19},
      {&DB::SetOTIJD_ABN, 20},  {&DB::SetOTIJD_NNBL, 21}, {&DB::SetLIJNN_NNBL, 22},
      {&DB::SetLIJNN_AMIL, 23}, {&DB::SetSPECI_NNBL, 32}, {&DB::SetCDROM_ABN, 33},
      {&DB::SetMODEM_ABN, 34},  {&DB::SetMODEM_BBSL, 35}, {&DB::SetMODEM_NNBL, 36},
      {&DB::SetMODEM_AMIL, 37}, {&DB::SetFLAGS_NDL, 38},
  };
  // Each field gets a text one longer than the widest field, starting with a
  // blank and marked with its field number.
  auto text_for = [](int field) {
    // The field number in the text shows up a setter that fills another's field: field 12 gets "
    // 12abc..." and field 13 " 13abc...".
    std::string text = " " + std::to_string(field) + "abcdefghijklmnopqrstuvwxyz";
    text.resize(61, 'x');
    return text;
  };
  // StoreEntry is not used here, so the import date is set by hand and all setters run between one
  // StartRecord and one EndRecord.
  xbase::AssignNumber(db().ImportDate, 19960101);
  char number[] = "010-1234567";
  db().StartRecord(number);
  for (const Case& c : cases) (db().*c.setter)(text_for(c.field).c_str());
  // The index picks one of several like fields: 0 to 3 are fields 25 to 28 for ABN, and 0 to 2 are
  // fields 29 to 31 for BBSL.
  for (std::int16_t i = 0; i < 4; ++i) db().SetOPME_ABN(text_for(25 + i).c_str(), i);
  for (std::int16_t i = 0; i < 3; ++i) db().SetOPME_BBSL(text_for(29 + i).c_str(), i);
  EXPECT_EQ(db().EndRecord(), 0);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u);
  for (int field = 2; field <= 38; ++field) {
    if (field == bbsfield::kKontrNnbl) continue;
    // The stored field must equal the first characters of its text, as many as the field is wide,
    // with the leading blank kept.
    EXPECT_EQ(BbsField(records[0], field),
              text_for(field).substr(0, static_cast<std::size_t>(BbsFields[field - 1].length)))
        << BbsFields[field - 1].name;
  }
}

TEST_F(MergeTest, AnIndependentReaderSeesTheMergedRecords) {
  StoreEntry(db(), 19950601, "010-1234567",
             {{&DB::SetNAAM_BBSL, "Eerste"}, {&DB::SetKONTR_NNBL, "15/03/95"}});
  StoreEntry(db(), 19970201, "0172-123456", {{&DB::SetNAAM_NDL, "Tweede"}});
  StoreEntry(db(), 19960101, "010-1234567", {{&DB::SetSYSOP_AMIL, "Piet"}});
  // The reader is a separate process, so the files have to be closed before it starts.
  session_.Close();
  std::string output;
  ASSERT_EQ(RunCommand(std::string(kSystemPython) +
                           " -c \"import dbfread\nfor r in dbfread.DBF('BBS.DBF', "
                           "char_decode_errors='replace'):\n print('|'.join(str(r[k]) for k in "
                           "('TELEFOONNR','NAAM_BBSL','NAAM_NDL','SYSOP_AMIL','KONTR_NNBL',"
                           "'LAST_DATE')))\"",
                       &output),
            0);
  // The first record keeps its place and combines both lists, with the later of its two dates. The
  // second has no control date, which dbfread reports as None.
  EXPECT_EQ(output,
            "010-1234567|Eerste||Piet|1995-03-15|1996-01-01\n"
            "0172-123456||Tweede||None|1997-02-01\n");
}

// A disk that fills up during an import, made here by a limit on the size
// of files (with SIGXFSZ ignored, writes past it fail with EFBIG) in a child
// process: the import stops with the error, and the count of new records
// it prints is the number of records the table holds afterwards.
TEST(MergeOnAFullDisk, TheNewCountIsWhatTheTableHolds) {
  ScratchDir dir;
  // The child has its own copy of the memory, so its count and status come back through a pipe.
  int counts[2];
  ASSERT_EQ(::pipe(counts), 0);
  // Text still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is 2097152 bytes. At 919 bytes a record the table alone can hold fewer than 2300
    // records, so the 20000 entries of the loop are sure to reach it.
    const rlimit limit{2u << 20, 2u << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    long reported[2] = {-1, 0};
    {
      // _exit runs no destructors, so this inner block ends first and with it the session and the
      // capture.
      CapturedOutput quiet;
      LibrarySession session;
      BBSDATABASE& db = EnsureDatabase();
      for (int i = 0; i < 20000 && db.Status == 0; ++i)
        StoreEntry(db, 19960101, "010-" + std::to_string(1000000 + i));
      // Copied while the session is still open, since the values are sent only after it has ended.
      reported[0] = db.NewCount;
      reported[1] = db.Status;
    }
    ::_exit(::write(counts[1], reported, sizeof reported) == sizeof reported ? 0 : 1);
  }
  ::close(counts[1]);
  long reported[2] = {-1, 0};
  // The parent has closed its own writing end, so a child that dies early gives a short read here
  // and not an endless wait.
  ASSERT_EQ(::read(counts[0], reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
  ::close(counts[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit code 2 means that the limit could not be set, 1 that the result was not fully sent.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(reported[1], 0) << "the limit was never reached";
  {
    // The next run takes in what the stopped one left.
    CapturedOutput quiet;
    // The limit held for the child only, so this open can write what it needs; the session ends
    // with the block, before the records are counted.
    LibrarySession session;
    ASSERT_EQ(EnsureDatabase().Status, 0);
  }
  EXPECT_EQ(static_cast<long>(DbfRecords("BBS.DBF").size()), reported[0]);
}

}  // namespace
