// The real program on prepared tables: the exact bytes of both streams for
// the full and local lists, the scans and the purge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/bbsdatabase.h"
#include "database/database_util.h"
#include "database/fields.h"

namespace {

using namespace testutil;
using DB = BBSDATABASE;

// Standard error starts with this line in each run checked here, before any message of the
// commands themselves.
const std::string kOpening = "Database \"BBS.DBF\" openen.\n";
const std::string kKlaar = "Klaar.\n";
const std::string kPacking = "Packen van de database, even geduld a.u.b...\n";

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

// Runs valkr in the current directory with both streams sent to files.
ProgramRun RunValkr(const std::string& arguments) {
  // Both streams of the program go to files, so the exit status printed by echo is all that
  // reaches RunCommand's output and atoi can read it as it stands. Input from /dev/null gives end
  // of file at once, so a run cannot wait for a key.
  std::string command = std::string(VALKR_BINARY) + " " + arguments +
                        " > stdout.txt 2> stderr.txt < /dev/null; echo $?";
  std::string status;
  RunCommand(command, &status);
  ProgramRun run{std::atoi(status.c_str()), ReadFile("stdout.txt"), ReadFile("stderr.txt")};
  std::remove("stdout.txt");
  std::remove("stderr.txt");
  return run;
}

// The text that opens standard output, taken from a run with /X instead of being spelled out here.
// The static keeps it, so the program is run for it once per process, in the directory of
// whichever test asks first.
std::string Banner() {
  static const std::string banner = RunValkr("/X").out;
  return banner;
}

// The spinner text of `count` turns, starting at phase `from`. The phase carries on from one step
// of a run to the next: after 6 turns the next step starts at 6 % 4 = 2, so its expected text is
// Spins(5, 2), which begins with the backslash.
std::string Spins(int count, int from = 0) {
  static const char* kSpinner[] = {"/\r", "-\r", "\\\r", "|\r"};
  std::string spins;
  for (int i = 0; i < count; ++i) spins += kSpinner[(from + i) % 4];
  return spins;
}

// A table made in-process, closed before the program runs on it.
class GoldenTest : public ::testing::Test {
 protected:
  void Fill() {
    // Both locals end with Fill, the capture first and then the session, which closes the table
    // before the program opens it.
    LibrarySession session;
    CapturedOutput quiet;
    BBSDATABASE& db = EnsureDatabase();
    StoreEntry(db, 19950301, "010-4000001",
               {{&DB::SetNAAM_BBSL, "Maasstad BBS"}, {&DB::SetSYSOP_BBSL, "Piet"}});
    StoreEntry(db, 19970201, "079-4000002",
               {{&DB::SetNAAM_NDL, "Zoetermeer Node"}, {&DB::SetSYSOP_NDL, "Klaas"}});
    StoreEntry(db, 19960601, "020-4000003",
               {{&DB::SetNAAM_ABN, "Amsterdam ABN"}, {&DB::SetNAAM_NNBL, "Mokum"}});
    StoreEntry(db, 19940101, "0172-400004", {{&DB::SetNAAM_AMIL, "Alphen Amiga"}});
    // AppendRaw bypasses the merge, which would have put this number into the first record. Fill
    // leaves six records, two of them made this way.
    AppendRaw(db, "010-4000001", 19930101);  // a duplicate the merge would not make
    AppendRaw(db, "0101234567", 19960101);   // no dash: invalid
  }

  ScratchDir dir_;
};

TEST_F(GoldenTest, FullList) {
  Fill();
  ProgramRun run = RunValkr("/L");
  EXPECT_EQ(run.status, 0);
  // Rows come in number order, not in the order of Fill. A dash sorts before a digit, so both
  // 010-4000001 rows precede 0101234567, and the raw records show blank names and no flags.
  EXPECT_EQ(run.out, Banner() + TitleBlock("Lijst van bbs'en gegenereerd op: " + Today()) +
                         Line("010-4000001", "Maasstad BBS", "Piet", "--B--") +
                         Line("010-4000001", "", "", "-----") +
                         Line("0101234567", "", "", "-----") +
                         Line("0172-400004", "Alphen Amiga", "", "----M") +
                         Line("020-4000003", "Amsterdam ABN", "", "A--N-") +
                         Line("079-4000002", "Zoetermeer Node", "Klaas", "-O---") +
                         "\nEr staan 6 bbs'en in deze lijst.\n");
  EXPECT_EQ(run.err, kOpening + "Lijst van bbs'en genereren.\n" + Spins(6) + kKlaar);
}

TEST_F(GoldenTest, LocalListsWithTheBuiltInAreas) {
  Fill();
  ProgramRun area010 = RunValkr("/N010");
  // The list for 010 takes both 010-4000001 records and the 079 one, but not 0101234567, which has
  // no dash after its area. The spinner still turns six times, once for each record looked at.
  EXPECT_EQ(area010.out,
            Banner() + TitleBlock("Lijst van lokale bbs'en voor 010 gegenereerd op: " + Today()) +
                Line("010-4000001", "Maasstad BBS", "Piet", "--B--") +
                Line("010-4000001", "", "", "-----") +
                Line("079-4000002", "Zoetermeer Node", "Klaas", "-O---") +
                "\nEr staan 3 lokale bbs'en in deze lijst.\n");
  EXPECT_EQ(area010.err, kOpening +
                             "Lijst van bbs'en in het basis tarief gebied van 010 genereren.\n" +
                             Spins(6) + kKlaar);

  ProgramRun area172 = RunValkr("/N0172");
  EXPECT_EQ(area172.out,
            Banner() + TitleBlock("Lijst van lokale bbs'en voor 0172 gegenereerd op: " + Today()) +
                Line("079-4000002", "Zoetermeer Node", "Klaas", "-O---") +
                "\nEr staan 1 lokale bbs'en in deze lijst.\n");

  // 21 is shown as 021 and refused. The refused command leaves no spinner turns, so those of the
  // full list start at phase 0.
  ProgramRun area21 = RunValkr("/N21 /L");
  EXPECT_EQ(area21.err, kOpening + "Ongeldig netnummer opgegeven: 021\n" +
                            "Lijst van bbs'en genereren.\n" + Spins(6) + kKlaar)
      << "the full list still runs";
  EXPECT_EQ(area21.out.substr(0, Banner().size() + 1), Banner() + "\n");
}

TEST_F(GoldenTest, ScansFindAndRemove) {
  Fill();
  ProgramRun found = RunValkr("/FD /FO");
  EXPECT_EQ(found.out,
            Banner() + "Vinden van records met gelijke telefoonnummers.\n\n" +
                "- 010-4000001     \n \n1 Dubbele records gevonden.\n" +
                "Vinden van records met ongeldige telefoonnummers.\n\n" +
                "- 0101234567      \n \n1 Records met ongeldige telefoonnummers gevonden.\n");
  // Two scans over six records give 12 turns in one unbroken sequence. The find commands change
  // nothing, so six records remain for the removal run.
  EXPECT_EQ(found.err, kOpening + Spins(12) + kKlaar);
  EXPECT_EQ(DbfRecords("BBS.DBF").size(), 6u);

  ProgramRun removed = RunValkr("/C /O");
  EXPECT_EQ(removed.out, Banner() + "Verwijderen van records met gelijke telefoonnummers.\n\n" +
                             "- 010-4000001     \n \n1 Dubbele records verwijderd.\n" + kPacking +
                             "Verwijderen van records met ongeldige telefoonnummers.\n\n" +
                             "- 0101234567      \n \n1 Records met ongeldige telefoonnummers "
                             "verwijderd.\n" +
                             kPacking);
  // The first scan sees six records and its pack drops the duplicate, so the second sees five and
  // starts at phase 2. Its own pack leaves four.
  EXPECT_EQ(removed.err, kOpening + Spins(6) + Spins(5, 2) + kKlaar);
  EXPECT_EQ(DbfRecords("BBS.DBF").size(), 4u);
}

TEST_F(GoldenTest, PurgeAndMove) {
  Fill();
  // The date is read as day, month, year: 010395 is 1 March 1995. The records of 1993 and 1994 go;
  // the one dated exactly 19950301 is not older and stays.
  ProgramRun purged = RunValkr("/D010395");
  EXPECT_EQ(purged.out, Banner() + "Verwijderen van records ouder dan: 01/03/1995\n" +
                            "2 Records verwijderd.\n" + kPacking);
  EXPECT_EQ(purged.err, kOpening + Spins(2) + kKlaar);
  ASSERT_EQ(DbfRecords("BBS.DBF").size(), 4u);

  // With 1 March 1996 as the limit, the records of 19950301 and 19960101 move to BBSOLD.DBF and
  // two remain. The move takes two turns, so the list that follows starts at phase 2.
  ProgramRun moved = RunValkr("/B010396 /L");
  EXPECT_EQ(moved.out, Banner() + "Verplaatsen van records ouder dan: 01/03/1996\n" +
                           "2 Records verplaatst.\n" + kPacking +
                           TitleBlock("Lijst van bbs'en gegenereerd op: " + Today()) +
                           Line("020-4000003", "Amsterdam ABN", "", "A--N-") +
                           Line("079-4000002", "Zoetermeer Node", "Klaas", "-O---") +
                           "\nEr staan 2 bbs'en in deze lijst.\n");
  // The literal is split after \x89 because a hex escape takes in every hex digit that follows,
  // and the next letter, e, is one.
  EXPECT_EQ(moved.err, kOpening +
                           "Database \"BBSOLD.DBF\" cre\x89"
                           "eren.\n" +
                           Spins(2) + "Lijst van bbs'en genereren.\n" + Spins(2, 2) + kKlaar);
  std::vector<std::string> archived = DbfRecords("BBSOLD.DBF");
  ASSERT_EQ(archived.size(), 2u);
  EXPECT_EQ(Trimmed(BbsField(archived[0], bbsfield::kTelefoonnr)), "010-4000001");
  EXPECT_EQ(Trimmed(BbsField(archived[0], bbsfield::kNaamBbsl)), "Maasstad BBS");
  // The archived record keeps its own date, not that of the move.
  EXPECT_EQ(BbsField(archived[0], bbsfield::kLastDate), "19950301");
  EXPECT_EQ(Trimmed(BbsField(archived[1], bbsfield::kTelefoonnr)), "0101234567");

  // Four digits do not make a date here: the purge is refused, the list still runs, and both
  // remaining records survive.
  ProgramRun typo = RunValkr("/D3101 /L");
  EXPECT_EQ(typo.err, kOpening + "Ongeldige datum opgegeven: 3101\n" +
                          "Lijst van bbs'en genereren.\n" + Spins(2) + kKlaar);
  EXPECT_EQ(DbfRecords("BBS.DBF").size(), 2u) << "a typo in the date deletes nothing";
}

}  // namespace
