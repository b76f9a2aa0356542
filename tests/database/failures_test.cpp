// The Dutch words for a failure of the table library: what failed, by its
// status, and why, by the system's error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "database/bbsdatabase.h"
#include "database/database_util.h"
#include "xbase/file.h"

namespace {

using namespace testutil;

// Checks the Dutch failure texts in two ways: hand-made failures go straight through FailureText,
// and then a real close is made to fail by an armed fault, so that the same wording has to appear
// on standard error. The second test works with state that outlives it, the fault plan and the
// run-failed mark, and puts both back before it ends.
TEST(FailureText, SaysWhatFailedAndWhyInDutch) {
  ScratchDir dir;
  // The MAP.DBF case carries no system error, so its reason has to come from the disk: this folder
  // must exist before the loop runs, while GEEN.DBF must stay absent.
  ASSERT_EQ(::mkdir("MAP.DBF", 0755), 0);
  struct Case {
    xbase::Failure failure;
    std::string text;
  };
  // Each failure lists file, status, system error and a detail text. ENOSPC and EDQUOT share one
  // wording, an errno without a wording of its own is shown by number (200), and the English
  // detail of the GEEN.DBF case must not appear in the result.
  const Case cases[] = {
      {{"BBS.DBF", xbase::kErrorWrite, ENOSPC, ""},
       "BBS.DBF kan niet worden geschreven: schijf vol."},
      {{"BBS.MDX", xbase::kErrorWrite, EDQUOT, ""},
       "BBS.MDX kan niet worden geschreven: schijf vol."},
      {{"BBS.DBF", xbase::kErrorWrite, EFBIG, ""},
       "BBS.DBF kan niet worden geschreven: bestand te groot."},
      {{"BBSOLD.DBF.new", xbase::kErrorCreate, EACCES, ""},
       "BBSOLD.DBF.new kan niet worden gemaakt: geen toestemming."},
      {{"BBS.DBF", xbase::kErrorRead, EIO, ""},
       "BBS.DBF kan niet worden gelezen: lees- of schrijffout van de schijf."},
      {{"BBS.DBF", xbase::kErrorSync, EROFS, ""},
       "BBS.DBF kan niet op de schijf worden vastgelegd: alleen te lezen."},
      {{"BBS.MDX", xbase::kErrorRename, ENOSPC, ""},
       "BBS.MDX kan niet op zijn plaats worden gezet: schijf vol."},
      {{"BBS.DBF", xbase::kLocked, EWOULDBLOCK, ""},
       "BBS.DBF is in gebruik door een ander programma."},
      {{"BBS.DBF", xbase::kErrorOpen, EMFILE, ""},
       "BBS.DBF kan niet worden geopend: te veel open bestanden."},
      {{"BBS.MDX", xbase::kErrorIndexFormat, 0, ""}, "De index BBS.MDX is beschadigd."},
      {{"BBS.MDX", xbase::kErrorKeyExpression, 0, ""}, "De index BBS.MDX heeft een ongeldige tag."},
      {{"BBS.DBF", xbase::kErrorDataFormat, 0, ""},
       "BBS.DBF is beschadigd of geen dBASE IV-tabel."},
      {{"BBS.DBF", xbase::kTagNotFound, 0, ""},
       "De index van BBS.DBF heeft geen tag NUMMER (verwijder BBS.MDX, dan maakt de "
       "volgende run hem opnieuw)."},
      {{"BBSOLD.DBF", xbase::kOtherFields, 0, ""},
       "De velden van \"BBSOLD.DBF\" zijn niet die van de BBS-database; het bestand wordt niet "
       "gebruikt."},
      {{"BBS.DBF", xbase::kOutOfMemory, 0, ""}, "Te weinig geheugen voor BBS.DBF."},
      {{"BBS.DBF", xbase::kErrorRead, ESPIPE, ""},
       "BBS.DBF kan niet worden gelezen: het is geen gewoon bestand."},
      {{"BBS.DBF", xbase::kErrorWrite, 200, ""},
       "BBS.DBF kan niet worden geschreven: systeemfout 200."},
      // Without a system error the file itself is asked, opened as the
      // library opens it.
      {{"MAP.DBF", xbase::kNotOpened, 0, ""}, "MAP.DBF kan niet worden geopend: het is een map."},
      {{"GEEN.DBF", xbase::kErrorWrite, 0, "the table is open for reading only"},
       "GEEN.DBF kan niet worden geschreven: het bestand bestaat niet."},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureText(c.failure), c.text) << c.failure.file;
}

// The header and the index reach the file at the close: a close that
// fails is told (the driver closes before "Klaar."), and fails the run.
TEST(Close, AFailedCloseIsToldAndFailsTheRun) {
  TableFixture table;
  // Stored before the fault is armed, so the entry itself succeeds and the first failing write
  // falls inside Close.
  StoreEntry(table.db(), 19960101, "010-1234567");
  // The mark is shared by the whole process; cleared here, it can only be set by the close below.
  console::ClearRunFailed();
  xbase::ArmFaults({xbase::FaultPlan::kDiskFull, 1, true});
  CapturedOutput captured;
  table.db().Close();
  captured.Stop();
  // Disarmed before the checks, so that no later write in this process meets the fault.
  xbase::DisarmFaults();
  EXPECT_EQ(captured.out(), "");
  EXPECT_EQ(captured.err(), "BBS.DBF kan niet worden geschreven: schijf vol.\n");
  EXPECT_EQ(captured.err().find("overgeslagen"), std::string::npos) << "no work is left to skip";
  EXPECT_NE(table.db().Status, 0);
  EXPECT_TRUE(console::RunFailed());
  console::ClearRunFailed();
}

}  // namespace
