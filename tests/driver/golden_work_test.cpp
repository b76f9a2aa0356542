// The real program doing work in a scratch folder: the fixed order of the
// steps, the list files it takes, and the files it leaves behind.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "driver/build_settings.h"
#include "driver/driver_util.h"

namespace {

using driver_test::ReadFile;
using driver_test::RunResult;
using driver_test::RunValkr;
using driver_test::RunValkrCombined;
using driver_test::ScratchDir;
using driver_test::TodayAsListed;

const std::string kBanner = std::string("Valkor ") + VALKR_SETTING_COPYRIGHT +
                            "\n"
                            "Version: 2.1  Revision: 27\n"
                            "\n";
const std::string kCreated =
    "Database \"BBS.DBF\" cre\x89"
    "eren.\n";
const std::string kOpened = "Database \"BBS.DBF\" openen.\n";

std::string Padded(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// The title block of the full list, with today's date.
std::string FullListTitle() {
  return "\nLijst van bbs'en gegenereerd op: " + TodayAsListed() + "\n\n" +
         Padded("Telefoonnummer", 15) + Padded("BBS-naam", 31) + Padded("Sysop-naam", 28) +
         "AOBNM\n" + std::string(79, '-') + "\n\n";
}

// A nodelist with a zone line whose own number is not Dutch, and two Dutch
// nodes under a Dutch host: three entries, three new records.
const char kNodelist[] =
    ";A FidoNet nodelist\n"
    "Zone,2,Europe,Somewhere,Zone_Coordinator,44-1-2345678,9600,CM\n"
    "Host,280,Netherlands,Amsterdam,Host_Sysop,31-20-1111111,9600,CM\n"
    ",1,De_Eerste_BBS,Rotterdam,Jan_Jansen,31-10-1234567,9600,CM,XA\n"
    ",2,De_Tweede_BBS,Utrecht,Piet_Pietersen,31-30-7654321,14400,V32B\n";

// Where each text first occurs, in the order given; npos when missing or
// out of order.
std::vector<std::size_t> Positions(const std::string& text, const std::vector<std::string>& parts) {
  std::vector<std::size_t> positions;
  std::size_t from = 0;
  for (const std::string& part : parts) {
    std::size_t at = from == std::string::npos ? std::string::npos : text.find(part, from);
    positions.push_back(at);
    from = at == std::string::npos ? at : at + part.size();
  }
  return positions;
}

void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  const std::vector<std::size_t> positions = Positions(text, parts);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_NE(positions[i], std::string::npos) << "\"" << parts[i] << "\" missing or out of order";
  }
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The order on the command line does not change the order of the work:
// duplicate scan, import, full list.
TEST(GoldenWorkTest, ScanImportListWhateverTheArgumentOrder) {
  ScratchDir dir;
  dir.Write("LIJST.TXT", "");
  const RunResult run = RunValkrCombined(dir, {"/L", "LIJST.TXT", "/C"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kBanner + kCreated +
                         "Verwijderen van records met gelijke telefoonnummers.\n\n"
                         " \n0 Dubbele records verwijderd.\n"
                         "Packen van de database, even geduld a.u.b...\n"
                         "Inlezen: LIJST.TXT\n"
                         "0 BBS'n ingelezen, 0 nieuwe.\n"
                         "Lijst van bbs'en genereren.\n" +
                         FullListTitle() + "\nEr staan 0 bbs'en in deze lijst.\nKlaar.\n");
  EXPECT_TRUE(dir.Has("BBS.DBF"));
  EXPECT_TRUE(dir.Has("BBS.MDX"));

  // Lower case and longer words: /clean is /C, /Lijst is /L.
  ScratchDir again;
  again.Write("LIJST.TXT", "");
  EXPECT_EQ(RunValkrCombined(again, {"/clean", "LIJST.TXT", "/Lijst"}).out, run.out);
}

TEST(GoldenWorkTest, ImportedEntriesReachTheListAndTheTable) {
  ScratchDir dir;
  dir.Write("NODELIST.123", kNodelist);
  const RunResult run = RunValkrCombined(dir, {"/L", "/FD", "NODELIST.123"});
  EXPECT_EQ(run.exit_code, 0);
  ExpectInOrder(run.out,
                {kBanner, kCreated, "Vinden van records met gelijke telefoonnummers.",
                 "0 Dubbele records gevonden.\n", "Inlezen: NODELIST.123\n", "NODELIST herkend\n",
                 "3 BBS'n ingelezen, 3 nieuwe.\n", "Lijst van bbs'en genereren.\n", "010-1234567",
                 "020-1111111", "030-7654321", "Er staan 3 bbs'en in deze lijst.\n", "Klaar.\n"});

  // An independent reader sees the same three numbers.
  // The leak checker of a sanitized build cannot run under a tracer.
  const std::string command = "cd '" + dir.path() +
                              "' && /usr/bin/python3 -c \"import dbfread; "
                              "print(sorted(r['TELEFOONNR'] for r in dbfread.DBF('BBS.DBF')))\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe.get()), nullptr);
  EXPECT_STREQ(line, "['010-1234567', '020-1111111', '030-7654321']\n");
}

// A pasted absolute path is a list file, whatever option its first letters
// spell: /O..., /D... and /L... here would have removed, purged or listed.
TEST(GoldenWorkTest, AnAbsolutePathIsReadAsAListFile) {
  ScratchDir dir;
  ScratchDir lists;
  const std::string nodelist = lists.Path("NODELIST.123");
  lists.Write("NODELIST.123", kNodelist);
  ASSERT_EQ(nodelist.compare(0, 5, "/tmp/"), 0) << "the scratch folders are under /tmp";
  ASSERT_EQ(RunValkr(dir, {nodelist}).exit_code, 0);
  const std::string table = ReadFile(dir.Path("BBS.DBF"));

  for (const std::string& path : {std::string("/opt/lijsten/bbsl0297.lst"),
                                  std::string("/lists/nnbl80.lst"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const RunResult run = RunValkr(dir, {path});
    EXPECT_EQ(run.out, kBanner + "Inlezen: " + path + "\n0 BBS'n ingelezen, 0 nieuwe.\n");
    EXPECT_EQ(ReadFile(dir.Path("BBS.DBF")), table) << "no record removed, the table not packed";
  }
  const RunResult run = RunValkr(dir, {nodelist});
  EXPECT_EQ(run.out, kBanner + "Inlezen: " + nodelist + "\n3 BBS'n ingelezen, 0 nieuwe.\n");
}

// valkr * in the database folder: the program's own files, by whatever
// name or link they are given, are never read as lists (one was taken for
// an Amiga list and its bytes stored over real records).
TEST(GoldenWorkTest, TheProgramsOwnFilesAreNeverReadAsLists) {
  ScratchDir dir;
  ScratchDir elsewhere;
  dir.Write("NODELIST.123", kNodelist);
  ASSERT_EQ(RunValkr(dir, {"NODELIST.123"}).exit_code, 0);
  dir.Write("BBSOLD.DBF", ReadFile(dir.Path("BBS.DBF")));
  dir.Write("BBSOLD.MDX", ReadFile(dir.Path("BBS.MDX")));
  dir.Write("PTTBASIS.DAT", "");
  dir.Write("BBS.DBF.new", "een tabel in aanmaak");
  ASSERT_EQ(symlink("BBS.DBF", dir.Path("koppeling.lst").c_str()), 0);
  ASSERT_EQ(link(dir.Path("BBS.DBF").c_str(), dir.Path("bbs.dbf").c_str()), 0);
  // A new link changes the table's inode time, and the next open builds
  // the index afresh; the link to the index is made to the one that stays.
  ASSERT_EQ(RunValkr(dir, {"NODELIST.123"}).exit_code, 0);
  ASSERT_EQ(link(dir.Path("BBS.MDX").c_str(), elsewhere.Path("index.lst").c_str()), 0);
  const std::string table = ReadFile(dir.Path("BBS.DBF"));

  // Every name in the folder, as the shell makes of *, and other names of
  // the same files.
  std::vector<std::string> arguments = dir.Names();
  for (const std::string& name :
       {std::string("./BBS.DBF"), std::string("../") + dir.path().substr(5) + "/BBS.MDX",
        dir.Path("BBSOLD.DBF"), elsewhere.Path("index.lst")}) {
    arguments.push_back(name);
  }
  const struct {
    const char* name;
    const char* own;
  } refused[] = {
      {"BBS.DBF", "BBS.DBF"},       {"BBS.DBF.new", "BBS.DBF.new"},
      {"BBS.MDX", "BBS.MDX"},       {"BBSOLD.DBF", "BBSOLD.DBF"},
      {"BBSOLD.MDX", "BBSOLD.MDX"}, {"PTTBASIS.DAT", "PTTBASIS.DAT"},
      {"bbs.dbf", "BBS.DBF"},       {"koppeling.lst", "BBS.DBF"},
      {"./BBS.DBF", "BBS.DBF"},     {nullptr, "BBS.MDX"},
      {nullptr, "BBSOLD.DBF"},      {nullptr, "BBS.MDX"},
  };
  const RunResult run = RunValkr(dir, arguments);
  std::vector<std::string> expected_err = {kOpened};
  std::size_t refusal = 0;
  for (const std::string& argument : arguments) {
    if (argument == "NODELIST.123") continue;
    ASSERT_LT(refusal, std::size(refused));
    if (refused[refusal].name != nullptr) {
      EXPECT_EQ(argument, refused[refusal].name);
    }
    expected_err.push_back("Lijst \"" + argument + "\" niet ingelezen: het is " +
                           refused[refusal].own + ", een bestand van het programma zelf.\n");
    ++refusal;
  }
  expected_err.push_back("Klaar.\n");
  EXPECT_EQ(refusal, std::size(refused));
  ExpectInOrder(run.err, expected_err);
  EXPECT_EQ(Occurrences(run.err, "niet ingelezen"), std::size(refused));
  // Refusing them is no failure: every list among the files was read.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Inlezen: NODELIST.123\n3 BBS'n ingelezen, 0 nieuwe.\n"),
            std::string::npos);
  EXPECT_EQ(Occurrences(run.out, "0 BBS'n ingelezen, 0 nieuwe.\n"), std::size(refused));
  // The nodelist's entries are stored again as they were: no byte of the
  // records changes.
  EXPECT_TRUE(ReadFile(dir.Path("BBS.DBF")) == table);
}

// Up to twenty list files, in command-line order; the same file twice is
// read twice, -C is a file name, the twenty-first and later ones are named
// as not read.
TEST(GoldenWorkTest, TwentyListFilesAreReadAndTheRestAreNamed) {
  ScratchDir dir;
  std::vector<std::string> arguments;
  for (int i = 1; i <= 19; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "L%02d.LST", i == 3 ? 2 : i);
    arguments.push_back(name);
    dir.Write(name, "");
  }
  arguments.push_back("-C");
  dir.Write("-C", "");
  arguments.push_back("L21.LST");
  arguments.push_back("L22.LST");
  dir.Write("L21.LST", "");
  const RunResult run = RunValkr(dir, arguments);
  std::string expected = kBanner;
  for (int i = 0; i < 20; ++i) {
    expected += "Inlezen: " + arguments[i] + "\n0 BBS'n ingelezen, 0 nieuwe.\n";
  }
  EXPECT_EQ(run.out, expected);
  const std::string too_many =
      "\" niet ingelezen: er worden niet meer dan 20 lijsten per keer "
      "ingelezen.\n";
  EXPECT_EQ(run.err,
            kCreated + "Lijst \"L21.LST" + too_many + "Lijst \"L22.LST" + too_many + "Klaar.\n");
}

TEST(GoldenWorkTest, LocalListComesBeforeTheFullList) {
  ScratchDir dir;
  dir.Write("NODELIST.123", kNodelist);
  const RunResult run = RunValkrCombined(dir, {"/L", "/N010", "NODELIST.123"});
  ExpectInOrder(run.out, {"NODELIST herkend",
                          "Lijst van bbs'en in het basis tarief gebied van 010 genereren.",
                          "Lijst van lokale bbs'en voor 010 gegenereerd op: " + TodayAsListed(),
                          "lokale bbs'en in deze lijst.", "Lijst van bbs'en genereren.",
                          "Er staan 3 bbs'en in deze lijst.", "Klaar."});
  // /N0, /N alone and /Nabc ask for no local list.
  const RunResult none = RunValkr(dir, {"/N0", "/N", "/Nabc"});
  EXPECT_EQ(none.out, kBanner);
  EXPECT_EQ(none.err, "Klaar.\n");
}

// /C and /FD give one scan, in report mode; /O and /FO likewise; /D and /B
// one purge, with move, on the date text of the last of them.
TEST(GoldenWorkTest, EachScanAndThePurgeRunOnce) {
  ScratchDir dir;
  const RunResult run = RunValkr(dir, {"/FO", "/C", "/D010197", "/O", "/FD", "/B020297"});
  EXPECT_EQ(Occurrences(run.out, "records met gelijke telefoonnummers"), 1u);
  EXPECT_EQ(Occurrences(run.out, "Vinden van records met gelijke telefoonnummers."), 1u);
  EXPECT_EQ(Occurrences(run.out, "records met ongeldige telefoonnummers"), 1u);
  EXPECT_EQ(Occurrences(run.out, "Vinden van records met ongeldige telefoonnummers."), 1u);
  EXPECT_EQ(Occurrences(run.out, "records ouder dan"), 1u);
  EXPECT_EQ(Occurrences(run.out, "Verplaatsen van records ouder dan: 02/02/1997\n"), 1u);
  ExpectInOrder(run.out, {"gelijke", "ongeldige", "Verplaatsen"});
  EXPECT_TRUE(dir.Has("BBSOLD.DBF"));
}

// Every open builds the index from the records: a BBS.MDX that is well
// formed but wrong (a key changed by hand) is never trusted, neither by the
// duplicate scan nor by an import, which would otherwise append a number it
// holds already.  The run that changes records writes the index anew.
TEST(GoldenWorkTest, AWellFormedButWrongIndexIsNeverTrusted) {
  ScratchDir dir;
  dir.Write("NODELIST.123", kNodelist);
  ASSERT_EQ(RunValkr(dir, {"NODELIST.123"}).exit_code, 0);
  std::string index = driver_test::ReadFile(dir.Path("BBS.MDX"));
  const std::size_t key = index.find("010-1234567");
  ASSERT_NE(key, std::string::npos);
  index[key + 4] = '9';
  dir.Write("BBS.MDX", index);
  const RunResult scan = RunValkr(dir, {"/FD"});
  EXPECT_EQ(scan.out, kBanner +
                          "Vinden van records met gelijke telefoonnummers.\n\n"
                          " \n0 Dubbele records gevonden.\n");
  EXPECT_EQ(scan.err, kOpened + "/\r-\r\\\rKlaar.\n");
  EXPECT_EQ(driver_test::ReadFile(dir.Path("BBS.MDX")), index)
      << "a run that changes nothing writes nothing";
  ASSERT_EQ(RunValkr(dir, {"NODELIST.123"}).exit_code, 0);
  if (!testcommon::MdxCheckOrSkip()) return;
  const std::string check = "/usr/bin/python3 " VALKR_SHARED_DIR "/tools/mdxcheck.py '" +
                            dir.Path("BBS.DBF") + "' '" + dir.Path("BBS.MDX") + "' >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0);
  const std::string table = driver_test::ReadFile(dir.Path("BBS.DBF"));
  EXPECT_EQ(Occurrences(table, "010-1234567"), 1u);
}

// Five thousand spinner turns into redirected streams cost a handful of
// write calls, not one each; the bytes are the same as written one by one.
TEST(GoldenWorkTest, RedirectedRunWritesInBlocks) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  ScratchDir dir;
  std::string nodelist = "Zone,2,Europe,Somewhere,Zone_Coordinator,44-1-2345678,9600,CM\n";
  const int kNodes = 5000;  // none of them Dutch: each turns the spinner
  for (int i = 1; i <= kNodes; ++i) {
    nodelist +=
        "," + std::to_string(i) + ",BBS,Plaats,Sysop,44-1-" + std::to_string(i) + ",9600,CM\n";
  }
  dir.Write("NODELIST.001", nodelist);
  const std::string command =
      "cd '" + dir.path() +
      "' && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=write -o TRACE '" VALKR_BINARY
      "' NODELIST.001 >OUT 2>ERR";
  const int status = std::system(command.c_str());
  const std::string calls = ReadFile(dir.Path("TRACE"));
  if (status != 0) GTEST_SKIP() << "strace cannot trace here";
  EXPECT_LE(Occurrences(calls, "write("), 6u);

  std::string spinner;
  for (int i = 0; i <= kNodes; ++i) spinner += std::string(1, "/-\\|"[i % 4]) + "\r";
  EXPECT_EQ(driver_test::ReadFile(dir.Path("ERR")),
            kCreated + "NODELIST herkend\n" + spinner + "Klaar.\n");
  EXPECT_EQ(driver_test::ReadFile(dir.Path("OUT")),
            kBanner + "Inlezen: NODELIST.001\n0 BBS'n ingelezen, 0 nieuwe.\n");
}

// A reader that has gone (valkr ... 2>&1 | head) takes nothing more, but
// the work goes on to its end: the spinner of a long import fills the
// streams' buffer long before the import is done.
TEST(GoldenWorkTest, AReaderThatHasGoneDoesNotEndTheRun) {
  ScratchDir dir;
  std::string nodelist = "Zone,2,Europe,Amsterdam,Zone_Coordinator,31-20-1000000,9600,CM\n";
  for (int i = 0; i < 40000; ++i) {
    nodelist += ",1,BBS,Plaats,Sysop,31-10-" + std::to_string(1000000 + i) + ",9600,CM\n";
  }
  dir.Write("NODELIST.001", nodelist);
  EXPECT_EQ(driver_test::RunValkrIntoClosedPipe(dir, {"NODELIST.001", "/L"}).exit_code, 0);
  const RunResult listed = RunValkr(dir, {"/L"});
  EXPECT_NE(listed.out.find("Er staan 40001 bbs'en in deze lijst.\n"), std::string::npos);
}

// A redirected run broken off leaves what an unbuffered one would have
// written by then: here everything up to the spinner of the last line read.
TEST(GoldenWorkTest, ARunBrokenOffLeavesWhatItHadWritten) {
  std::string lines = "Zone,2,Europe,Amsterdam,Zone_Coordinator,31-20-1000000,9600,CM\n";
  for (int i = 0; i < 5; ++i) {
    lines += ",1,BBS,Plaats,Sysop,31-10-" + std::to_string(1000000 + i) + ",9600,CM\n";
  }
  ScratchDir whole;
  whole.Write("LIJST", lines);
  const std::string written = driver_test::RunValkrCombined(whole, {"LIJST"}).out;
  const std::size_t summary = written.find("6 BBS'n ingelezen");
  ASSERT_NE(summary, std::string::npos) << written;

  ScratchDir dir;
  const RunResult stopped =
      driver_test::RunValkrStoppedWhileReading(dir, "LIJST", lines, {"LIJST"});
  EXPECT_EQ(stopped.exit_code, 128 + SIGTERM);
  EXPECT_EQ(stopped.out, written.substr(0, summary));
}

// Started without standard output, the program must not let a table file
// take descriptor 1: the listing would then be written into BBS.DBF.
TEST(GoldenWorkTest, WithoutStandardOutputTheTableStaysIntact) {
  ScratchDir dir;
  std::string nodelist = "Zone,2,Europe,Amsterdam,Zone_Coordinator,31-20-1000000,9600,CM\n";
  for (int i = 1000; i <= 3000; ++i) {  // a listing of more than one buffer
    nodelist +=
        "," + std::to_string(i) + ",BBS,Plaats,Sysop,31-10-123" + std::to_string(i) + ",9600,CM\n";
  }
  dir.Write("NODELIST.001", nodelist);
  ASSERT_EQ(RunValkr(dir, {"NODELIST.001"}).exit_code, 0);
  const std::string table = driver_test::ReadFile(dir.Path("BBS.DBF"));
  const std::string index = driver_test::ReadFile(dir.Path("BBS.MDX"));

  const RunResult run = driver_test::RunValkrWithoutOutput(dir, {"/L"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err.substr(0, kOpened.size()), kOpened);
  EXPECT_TRUE(driver_test::ReadFile(dir.Path("BBS.DBF")) == table) << "BBS.DBF was changed";
  EXPECT_TRUE(driver_test::ReadFile(dir.Path("BBS.MDX")) == index) << "BBS.MDX was changed";
}

}  // namespace
