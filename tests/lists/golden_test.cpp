// The real program on the sample lists: both streams byte for byte against
// the files in golden/, and the table it leaves read back by readers we did
// not write (dbfread, index_dump, mdxcheck.py).  Run with
// VALKR_UPDATE_GOLDEN=1 to write the golden files anew after a deliberate
// change, and read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "lists/lists_util.h"

namespace {

using liststest::ReadFile;
using liststest::RunCommand;
using liststest::WriteFile;

const std::string kExamples = std::string(VALKR_SOURCE_DIR) + "/examples/";
const std::string kGolden = std::string(VALKR_SOURCE_DIR) + "/tests/lists/golden/";
const char* const kSampleLists[] = {"abn.lst",      "bbslijst.lst", "bbsl0694.lst", "bbsl0395.lst",
                                    "bbsl0196.lst", "bbsl0297.lst", "nnbl132.lst",  "nnbl80.lst",
                                    "nnbl132n.lst", "amiga.lst",    "amig0196.lst", "nodelist.123"};

// The banner and the listing's date are the driver's and the day's; what
// this program part prints starts at the first "Inlezen: " line.
std::string FromFirstReading(std::string out) {
  std::size_t at = out.find("Inlezen: ");
  if (at != std::string::npos) out.erase(0, at);
  char today[11];
  std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%d/%m/%Y", std::localtime(&now));
  for (std::size_t found; (found = out.find(today)) != std::string::npos;) {
    out.replace(found, 10, "DD/MM/CCYY");
  }
  return out;
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  if (std::getenv("VALKR_UPDATE_GOLDEN") != nullptr) WriteFile(kGolden + name, actual);
  EXPECT_EQ(actual, ReadFile(kGolden + name)) << name;
}

class Golden : public ::testing::Test {
 protected:
  // The sample lists, each dated 14 February 1997, in the scratch folder.
  void CopySamples() {
    for (const char* file : kSampleLists) {
      WriteFile(file, ReadFile(kExamples + file));
      ASSERT_EQ(RunCommand(std::string("touch -d '1997-02-14 12:00' ") + file, nullptr), 0);
    }
  }

  std::string SampleArguments() {
    std::string arguments;
    for (const char* file : kSampleLists) arguments += std::string(" ") + file;
    return arguments;
  }

  int Run(const std::string& arguments, const std::string& redirection, std::string* output) {
    return RunCommand(std::string(VALKR_BINARY) + arguments + " " + redirection, output);
  }

  liststest::ScratchFolder folder_;
};

TEST_F(Golden, SampleListsImportAndListMerged) {
  CopySamples();
  ASSERT_EQ(Run(SampleArguments() + " /L", ">out.txt 2>err.txt", nullptr), 0);
  ExpectGolden("samples.out", FromFirstReading(ReadFile("out.txt")));
  ExpectGolden("samples.err", ReadFile("err.txt"));

  // A second import of the same lists finds every number stored.
  std::string again;
  ASSERT_EQ(Run(SampleArguments(), "2>/dev/null", &again), 0);
  std::size_t summaries = 0;
  for (std::size_t at = 0; (at = again.find(", 0 nieuwe.\n", at)) != std::string::npos; ++at) {
    ++summaries;
  }
  EXPECT_EQ(summaries, std::size(kSampleLists)) << again;

  std::string records;
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import dbfread\n"
                       "for r in dbfread.DBF('BBS.DBF', encoding='cp437'):\n"
                       "  print(r['TELEFOONNR'], r['LAST_DATE'], r['NAAM_BBSL'], r['NAAM_NDL'],"
                       " r['NODEN_NDL'], r['OPME1_BBSL'], sep='|')\"",
                       &records),
            0);
  ExpectGolden("samples.dbfread", records);
  std::string keys;
  ASSERT_EQ(RunCommand("index_dump BBS.MDX NUMMER", &keys), 0);
  ExpectGolden("samples.index", keys);
  if (!testcommon::MdxCheckOrSkip()) return;
  std::string check;
  EXPECT_EQ(
      RunCommand("/usr/bin/python3 " VALKR_SHARED_DIR "/tools/mdxcheck.py BBS.DBF BBS.MDX 2>&1",
                 &check),
      0)
      << check;
}

TEST_F(Golden, BothStreamsInOneFileKeepTheirOrder) {
  CopySamples();
  ASSERT_EQ(Run(" bbsl0297.lst nodelist.123 abn.lst /ALLNL", ">both.txt 2>&1", nullptr), 0);
  ExpectGolden("allnodes.both", FromFirstReading(ReadFile("both.txt")));
}

TEST_F(Golden, FilesThatAreNoListsGiveOnlyTheirTwoLines) {
  CopySamples();
  WriteFile("leeg.lst", "");
  WriteFile("binair.lst", std::string("\x00\x1a\xff\x0d\x0a", 5) + std::string(300, '\xc4'));
  ASSERT_EQ(RunCommand("mkdir map.lst", nullptr), 0);
  // The two that cannot be read fail the run.
  ASSERT_EQ(
      Run(" leeg.lst ontbreekt.lst map.lst binair.lst abn.lst", ">out.txt 2>err.txt", nullptr), 1);
  EXPECT_EQ(FromFirstReading(ReadFile("out.txt")),
            "Inlezen: leeg.lst\n0 BBS'n ingelezen, 0 nieuwe.\n"
            "Inlezen: ontbreekt.lst\n0 BBS'n ingelezen, 0 nieuwe.\n"
            "Inlezen: map.lst\n0 BBS'n ingelezen, 0 nieuwe.\n"
            "Inlezen: binair.lst\n0 BBS'n ingelezen, 0 nieuwe.\n"
            "Inlezen: abn.lst\nABNLijst herkend\n5 BBS'n ingelezen, 5 nieuwe.\n");
  // The two that cannot be read say why, one line each.
  const std::string err = ReadFile("err.txt");
  EXPECT_NE(err.find("Kan lijst \"ontbreekt.lst\" niet lezen: het bestand bestaat niet.\n"
                     "Kan lijst \"map.lst\" niet lezen: het is een map.\n"),
            std::string::npos)
      << err;
}

}  // namespace
