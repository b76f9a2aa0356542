// Files that are not lists, or lists gone wrong: none may crash, hang or
// change a record that its entry's number does not select.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "lists/lists_util.h"

namespace {

using liststest::Columns;
using liststest::FindRecord;
using liststest::Import;
using liststest::ReadRecords;
using liststest::Record;
using liststest::ScratchFolder;

// The standard fixes the sequence mt19937 yields for a seed, so a failing round can be repeated
// from its seed alone.
std::string RandomBytes(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(random() & 0xff);
  return bytes;
}

// A valid entry line in the layout the importer reports as "BBSLijst (02/97)". It carries no line
// end, so a test can lengthen the line, and its number differs from the one in the fixture's
// record, so storing it adds a record.
std::string Entry0297() {
  return Columns({{0, "aV34"}, {35, "FNieuw"}, {62, "070-1111111"}, {76, "Sysop"}});
}

// Starts each test with a table of exactly one good record, so that both a lost record and a
// changed one show up after the bad input.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    liststest::WriteFile(
        "goed.lst",
        Columns(
            {{0, "2400"}, {10, "FDe Blauwe Kater"}, {37, "  010-4567890"}, {51, "Jan Katerman"}}) +
            "\n");
    Import({"goed.lst"});
    before_ = ReadRecords(folder_);
    // ExpectOldRecordKept reads before_[0], so a test must not go on without this record.
    ASSERT_EQ(before_.size(), 1u);
  }

  // The one record from before is as it was.
  void ExpectOldRecordKept(const std::vector<Record>& records, const char* what) {
    // Compares the whole record, so a change in a field other than the number fails too.
    EXPECT_EQ(FindRecord(records, "010-4567890"), before_[0]) << what;
  }

  ScratchFolder folder_;
  std::vector<Record> before_;
};

TEST_F(BadInput, FilesWithoutEntriesImportNothing) {
  // A directory with a list's name, imported at the end of the test: it must give no entry rather
  // than an error.
  mkdir("map.lst", 0755);
  struct Case {
    const char* what;
    std::string bytes;
    bool make_file;
  };
  const std::string entry = Entry0297();
  // The entry behind ctrl-z is valid, so importing nothing shows that reading stopped at that
  // character. The lengths 255 and 256 lie on either side of the piece size in which long lines
  // are read.
  const Case cases[] = {
      {"missing", "", false},
      {"empty", "", true},
      {"nul bytes", std::string(5000, '\0'), true},
      {"ctrl-z first", "\x1a" + entry + "\n", true},
      {"no recognisable line", "Dit is geen lijst.\nNog een regel.\n\n   \n", true},
      {"255 characters", std::string(255, 'a') + "\n", true},
      {"256 characters", std::string(256, ' ') + "\n", true},
      {"10000 characters", std::string(10000, '-') + "\n", true},
      {"10000 commas", "Zone," + std::string(10000, ',') + "\n", true},
  };
  for (const Case& c : cases) {
    const std::string name = c.make_file ? "lijst.lst" : "ontbreekt.lst";
    if (c.make_file) liststest::WriteFile(name, c.bytes);
    std::string out = Import({name});
    std::string summary = "0 BBS'n ingelezen, 0 nieuwe.\n";
    // "Inlezen: " is nine characters and the line end one, hence 10 plus the name. Only the start
    // and end of the output are compared, leaving room for lines between them.
    EXPECT_EQ(out.substr(0, 10 + name.size()), "Inlezen: " + name + "\n") << c.what;
    EXPECT_EQ(out.substr(out.size() - summary.size()), summary) << c.what;
    std::vector<Record> records = ReadRecords(folder_);
    EXPECT_EQ(records.size(), 1u) << c.what;
    ExpectOldRecordKept(records, c.what);
  }
  EXPECT_EQ(Import({"map.lst"}), "Inlezen: map.lst\n0 BBS'n ingelezen, 0 nieuwe.\n");
}

TEST_F(BadInput, LongLinesArriveInPiecesThatAreTestedOnTheirOwn) {
  // An entry line of 10,000 characters: its first 255 are the entry, the
  // rest is read as more lines, none of which is one.
  std::string line = Entry0297();
  // Fills the line to exactly 10,000 characters, whatever the length of the entry itself.
  line += std::string(10000 - line.size(), 'x');
  liststest::WriteFile("lijst.lst", line + "\r\n" + Entry0297() + "\r\n");
  std::string out = Import({"lijst.lst"});
  // Both lines hold the same number: the first adds a record, the second finds it, so two are read
  // and one is new.
  EXPECT_NE(out.find("\n2 BBS'n ingelezen, 1 nieuwe.\n"), std::string::npos) << out;
  std::vector<Record> records = ReadRecords(folder_);
  EXPECT_EQ(records.size(), 2u);
  // The "F" before the name in the list line is not stored as part of it.
  EXPECT_EQ(FindRecord(records, "070-1111111")["NAAM_BBSL"], "Nieuw");
  ExpectOldRecordKept(records, "long line");
}

TEST_F(BadInput, RandomBytesLeaveAConsistentTable) {
  // Random bytes, and random bytes after each layout's entry line so that
  // the importer of that layout gets them.
  const std::string heads[] = {
      "", Entry0297(), "Zone,2,Europe,Here,Sysop,31-10-4000000,9600,CM",
      Columns({{0, "Naam"}, {28, "F"}, {30, "A030 - 1234567"}, {46, " "}})};
  // The seed runs on across the heads, so four heads of four rounds use sixteen different byte
  // strings, seeds 1 to 16.
  unsigned seed = 1;
  for (const std::string& head : heads) {
    for (int round = 0; round < 4; ++round, ++seed) {
      liststest::WriteFile("lijst.lst", head + "\n" + RandomBytes(seed, 20000));
      // Odd rounds pass true, so each head meets both settings twice. The table is not reset in
      // between; whatever the rounds store piles up for the checks below.
      std::string out = Import({"lijst.lst"}, round % 2 == 1);
      EXPECT_NE(out.find(" BBS'n ingelezen, "), std::string::npos);
    }
  }
  std::vector<Record> records = ReadRecords(folder_);
  ExpectOldRecordKept(records, "random bytes");
  // Whatever the random bytes added, no record may be stored without a telephone number.
  for (const Record& record : records) EXPECT_FALSE(record.at("TELEFOONNR").empty());

  if (!testcommon::MdxCheckOrSkip()) return;
  std::string report;
  int status = liststest::RunCommand(
      "/usr/bin/python3 " VALKR_SHARED_DIR "/tools/mdxcheck.py BBS.DBF BBS.MDX 2>&1", &report);
  EXPECT_EQ(status, 0) << report;
}

// The list is still read to its end, but its summary counts what was
// stored: nothing.
TEST(BrokenTable, NoEntryIsCountedWhenTheTableCannotBeOpened) {
  // Stands outside the fixture because BBS.DBF must be unusable before the first import.
  ScratchFolder folder;
  liststest::WriteFile("BBS.DBF", "geen tabel");
  liststest::WriteFile("lijst.lst", Entry0297() + "\n" + Entry0297() + "\n");
  std::string out = Import({"lijst.lst"});
  // The layout is still recognised, yet neither of the two valid entries may be counted.
  EXPECT_NE(
      out.find("Inlezen: lijst.lst\nBBSLijst (02/97) herkend\n0 BBS'n ingelezen, 0 nieuwe.\n"),
      std::string::npos)
      << out;
  // The file that could not be opened as a table must keep its bytes and not be replaced by a new,
  // empty table.
  EXPECT_EQ(liststest::ReadFile("BBS.DBF"), "geen tabel");
}

}  // namespace
