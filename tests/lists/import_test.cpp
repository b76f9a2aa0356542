// Whole list files through the detection chain into BBS.DBF: for every
// layout the columns that reach the record, the lines that are skipped and
// the layout's special cases.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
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

// Opens a remark line: the byte 0xC4, a > and a blank. The remark text starts three columns after
// the arrow, so at 27 for an arrow at column 24 and at 33 for one at column 30.
const std::string kArrow = "\xc4> ";
// It is 64 characters long, so that a remark field has something to cut. A field of 60 keeps it up
// to "ein" and loses "dXYZ"; the 50 of the ABN remarks end at "tot a". Shortening this text to 60
// or less would leave the cut at 60 untested.
const std::string k60 = "Zestig tekens opmerking, en dan nog wat meer tot aan het eindXYZ";

// One record the table must hold after the import. The number is written as it is stored, not as
// it stands in the list: "  023-56 789" in a line becomes "023-56789" here.
struct Expected {
  std::string number;
  Record fields;  // only these fields are checked
};

// A list file and what its import must give. Since the table starts empty, the size of records
// serves both as the number of new entries announced and as the number of records in the table, so
// a case has to name every number it stores, even when it checks few of the fields.
struct LayoutCase {
  const char* what;
  std::vector<std::string> lines;
  std::string announcement;  // on standard output, after "Inlezen: "
  // The entries read, as the summary line gives them. Lines that are skipped and remark lines are
  // not counted: bbslijst_0196_remarks has nine lines and two entries.
  int entries;
  std::vector<Expected> records;
};

// Ends every line with CR LF, the last one included. TheLastLineNeedsNoLineEnd relies on that when
// it takes exactly two bytes off the end.
std::string DosLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Each case runs through both TEST_P bodies below, so a new LayoutCase is also tried with its last
// line cut short. That makes the choice of the last line matter: in most cases it is an entry or a
// remark whose loss would show in the record.
class Layout : public ::testing::TestWithParam<LayoutCase> {};

// The file as bytes, imported into a table of its own.
void ExpectImported(const LayoutCase& c, const std::string& bytes) {
  // Comes first because the list and BBS.DBF are written under relative names and must land in
  // this folder. A folder for each call also means an empty table each time, so every number
  // counts as new again.
  ScratchFolder folder;
  liststest::WriteFile("lijst.lst", bytes);
  std::string out = Import({"lijst.lst"});
  // The whole output is compared, so an extra message fails the case as well. For bbslijst_first
  // it is "Inlezen: lijst.lst", "BBSLijst herkend" and "2 BBS'n ingelezen, 2 nieuwe.", each on its
  // own line.
  EXPECT_EQ(out, "Inlezen: lijst.lst\n" + c.announcement + "\n" + std::to_string(c.entries) +
                     " BBS'n ingelezen, " + std::to_string(c.records.size()) + " nieuwe.\n");
  std::vector<Record> records = ReadRecords(folder);
  // A failed ASSERT leaves only this function. The test that called it goes on, so the second line
  // ending is still tried after the first has failed.
  ASSERT_EQ(records.size(), c.records.size());
  for (const Expected& expected : c.records) {
    Record record = FindRecord(records, expected.number);
    // An empty record means that the number is not in the table. Stopping here gives one clear
    // message with the number instead of a failure for each of its fields.
    ASSERT_FALSE(record.empty()) << expected.number;
    for (const auto& [field, text] : expected.fields) {
      EXPECT_EQ(record[field], text) << expected.number << " " << field;
    }
  }
}

// A case shows as its name in the test output.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

TEST_P(Layout, StoresTheColumnsOfEveryEntry) {
  ExpectImported(GetParam(), DosLines(GetParam().lines));
}

// A list cut short by an editor or a download: its last line counts as
// much without its line end, also with the Ctrl-Z of a DOS file right
// after it.
TEST_P(Layout, TheLastLineNeedsNoLineEnd) {
  // Only the final CR LF goes; the line ends between the entries stay as they are.
  std::string bytes = DosLines(GetParam().lines);
  bytes.resize(bytes.size() - 2);
  // The Ctrl-Z must not end up in the last field either, since the fields are compared in full.
  // For abn_blocks that is the remark "F A038 - 4433223", taken from the very last line.
  for (const std::string& ending : {std::string(), std::string("\x1a")}) {
    SCOPED_TRACE(ending.empty() ? "at the end of the file" : "before a Ctrl-Z");
    ExpectImported(GetParam(), bytes + ending);
  }
}

// Texts longer than their field show where it is cut: the node number 2:280/1.12345678 is stored
// as 2:280/1.123456. In the 01/96 case a remark before the first entry is dropped, a skipped
// legend line does not part later remarks from their entry, and a fourth remark is lost. In the
// ABN case a blank line uses up its remark field, so "vier" goes to OPME4_ABN while OPME3_ABN
// stays empty. There the line after an entry is always its node line, even if it looks like an
// entry, so four such lines give three records.
INSTANTIATE_TEST_SUITE_P(
    Lists, Layout,
    ::testing::Values(
        LayoutCase{"bbslijst_first",
                   {"BBSLijst Nederland",
                    Columns({{0, ";400"}, {10, "FNiet"}, {37, "  010-1111111"}, {51, "x"}}),
                    Columns({{0, "14k4 V32b"},
                             {10, "FDe Blauwe Kater met een h"},
                             {37, "  010-4567890"},
                             {51, "Jan Katerman"},
                             {72, "2:280/1.12345678"}}),
                    Columns({{0, "2400"}, {10, "MPolder"}, {37, " 0455-12345"}, {51, "Anna"}})},
                   "BBSLijst herkend",
                   2,
                   {{"010-4567890",
                     {{"MODEM_BBSL", "14k4 V32b"},
                      {"CODE_BBSL", "F"},
                      {"NAAM_BBSL", "De Blauwe Kater met een h"},
                      {"SYSOP_BBSL", "Jan Katerman"},
                      {"NODEN_BBSL", "2:280/1.123456"}}},
                    {"0455-12345", {{"NAAM_BBSL", "Polder"}, {"NODEN_BBSL", ""}}}}},
        LayoutCase{"bbslijst_0694",
                   {"Uitgave 06/94",
                    Columns({{0, "xV32"}, {13, "FGeen"}, {40, "  020-1111111"}, {54, "Weg"}}),
                    Columns({{0, "aV32bis"},
                             {13, "FDe Blauwe Kater"},
                             {40, "  010-4567890"},
                             {54, "Jan Katerman en zijn lange naam"}})},
                   "BBSLijst (nieuw 06/94) herkend",
                   1,
                   {{"010-4567890",
                     {{"MODEM_BBSL", "aV32bis"},
                      {"CODE_BBSL", "F"},
                      {"NAAM_BBSL", "De Blauwe Kater"},
                      {"SYSOP_BBSL", "Jan Katerman en zijn"},
                      {"NODEN_BBSL", ""}}}}},
        LayoutCase{"bbslijst_0395",
                   {Columns({{0, "aV34"}, {29, "XLegenda"}, {56, " 0455-1234567"}, {90, " "}}),
                    Columns({{0, ".V32bis V42bis"},
                             {29, "MDuinpan"},
                             {56, "  023-56 789"},
                             {70, "Wim"},
                             {91, "2:280/300.1 en 2:280/301"}})},
                   "BBSLijst (nieuw 03/95) herkend",
                   1,
                   {{"023-56789",
                     {{"MODEM_BBSL", ".V32bis V42bis"},
                      {"CODE_BBSL", "M"},
                      {"NAAM_BBSL", "Duinpan"},
                      {"SYSOP_BBSL", "Wim"},
                      {"NODEN_BBSL", "2:280/300.1 en"}}}}},
        LayoutCase{
            "bbslijst_0196_remarks",
            {Columns({{24, kArrow + "voor de eerste BBS"}}),
             Columns({{0, "aV34"}, {29, "FKater"}, {56, "010-4567890"}, {70, "Jan"}, {90, " "}}),
             Columns({{24, kArrow + k60}}), Columns({{24, kArrow + "tweede"}}),
             Columns({{0, "aV34"}, {29, "XLegenda"}, {56, "010-1234567"}, {90, " "}}),
             Columns({{24, kArrow + "derde, na een overgeslagen regel"}}),
             Columns({{24, kArrow + "vierde valt weg"}}),
             Columns({{0, ".V32"},
                      {29, "MKanaal"},
                      {56, "0570-654321"},
                      {70, "Gert"},
                      {91, "2:283/40"}}),
             Columns({{24, kArrow + "laatste"}})},
            "BBSLijst (nieuw 01/96) herkend",
            2,
            {{"010-4567890",
              {{"NAAM_BBSL", "Kater"},
               {"OPME1_BBSL", k60.substr(0, 60)},
               {"OPME2_BBSL", "tweede"},
               {"OPME3_BBSL", "derde, na een overgeslagen regel"}}},
             {"0570-654321",
              {{"MODEM_BBSL", ".V32"},
               {"NODEN_BBSL", "2:283/40"},
               {"OPME1_BBSL", "laatste"},
               {"OPME2_BBSL", ""}}}}},
        LayoutCase{"bbslijst_0297_type_and_remarks",
                   {Columns({{0, "aV34+ V32bis"},
                             {35, "FDe Blauwe Kater"},
                             {62, "010-4567890"},
                             {76, "Jan Katerman"},
                             {97, "2:280/1.1234"},
                             {108, "Fido, Internet e-mail, spellen en nog veel meer"}}),
                    Columns({{0, "willekeurig"}, {30, kArrow + k60}}),
                    Columns({{0, ".ISDN"}, {35, "MGracht"}, {62, "020 - 623456"}, {76, "Bram"}})},
                   "BBSLijst (02/97) herkend",
                   2,
                   {{"010-4567890",
                     {{"MODEM_BBSL", "aV34+ V32bis"},
                      {"CODE_BBSL", "F"},
                      {"NAAM_BBSL", "De Blauwe Kater"},
                      {"SYSOP_BBSL", "Jan Katerman"},
                      {"NODEN_BBSL", "2:280/1.123"},
                      {"SOORT_BBSL", "Fido, Internet e-mail, spellen en no"},
                      {"OPME1_BBSL", k60.substr(0, 60)}}},
                    {"020-623456", {{"NAAM_BBSL", "Gracht"}, {"SOORT_BBSL", ""}}}}},
        LayoutCase{
            "nnblijst_132",
            {"Naam                           Ln Telefoon",
             Columns({{0, "De Blauwe Kater"},
                      {31, " 2"},
                      {34, "010-4567890"},
                      {50, "V32bis"},
                      {60, "24u"},
                      {66, "Fido"},
                      {81, "Files"},
                      {94, "Jan Katerman"},
                      {122, "15*03*95"}}),
             Columns({{0, "Zonder datumteken"}, {34, "071-1212121"}, {93, " "}, {122, "15-03-95"}}),
             Columns({{0, "Kort jaartal"}, {34, "0513-987654"}, {122, "28/02/"}})},
            "NNBLijst 132 koloms formaat herkend",
            2,
            {{"010-4567890",
              {{"NAAM_NNBL", "De Blauwe Kater"},
               {"LIJNN_NNBL", " 2"},
               {"MODEM_NNBL", "V32bis"},
               {"OTIJD_NNBL", "24u"},
               {"SOORT_NNBL", "Fido"},
               {"SPECI_NNBL", "Files"},
               {"SYSOP_NNBL", "Jan Katerman"},
               {"KONTR_NNBL", "19950315"}}},
             {"0513-987654", {{"NAAM_NNBL", "Kort jaartal"}}}}},
        LayoutCase{"nnblijst_80",
                   {Columns({{0, "Geen nul"}, {31, "10-4567890"}, {60, " x"}}),
                    Columns({{0, "De Blauwe Kater"},
                             {31, "010-4567890"},
                             {45, "V32b"},
                             {55, "24u"},
                             {61, "Jan Katerman, met een heel lange naam erachter"}})},
                   "NNBLijst 80 koloms formaat herkend",
                   1,
                   {{"010-4567890",
                     {{"NAAM_NNBL", "De Blauwe Kater"},
                      {"MODEM_NNBL", "V32b"},
                      {"OTIJD_NNBL", "24u"},
                      {"SYSOP_NNBL", "Jan Katerman, met een heel"},
                      {"LIJNN_NNBL", ""},
                      {"KONTR_NNBL", ""}}}}},
        LayoutCase{"nnblijst_132_nieuw",
                   {Columns({{0, "Het Grachtenhuis"},
                             {31, " 3"},
                             {34, "020-6234567"},
                             {50, "HST"},
                             {94, "Bram Grachtman met een lange naam"},
                             {118, "2 x CD-ROM, Simtel en Garbo"}}),
                    Columns({{0, "Zeebries"}, {31, " 1"}, {34, "0118-415263"}, {94, "Lotte"}})},
                   "NNBLijst 132 koloms (nieuw 06/94) formaat herkend",
                   2,
                   {{"020-6234567",
                     {{"SYSOP_NNBL", "Bram Grachtman met een"},
                      {"CDROM_ABN", "2 x CD-ROM, Simt"},
                      {"KONTR_NNBL", ""}}},
                    {"0118-415263", {{"SYSOP_NNBL", "Lotte"}, {"CDROM_ABN", ""}}}}},
        LayoutCase{
            "abn_blocks",
            {"ABN BBS-lijst", "",
             Columns({{0, "De Blauwe Kater"},
                      {28, "F"},
                      {30, "A010 - 4567890"},
                      {47, "V32bis"},
                      {60, "24 uur per dag, alle dagen"}}),
             Columns({{0, "Fido: 2:280/1"}, {28, "Grote bestandsgebieden"}}),
             Columns({{28, "tweede"}}), "",
             Columns({{0, "Hanzestad"}, {28, "M"}, {30, "B038 -4433221"}, {47, "V34"}}),
             Columns({{0, "Geen node"}, {28, "een"}}), Columns({{28, "twee"}}),
             std::string(40, ' '), Columns({{28, "vier"}}),
             Columns({{0, "Na vijf regels"}, {28, "F"}, {30, "A038 - 4433222"}, {47, "V32"}}),
             Columns({{0, "Fido Net: 2:280/9"}, {28, k60}}),
             Columns({{0, "Direct erna"}, {28, "F"}, {30, "A038 - 4433223"}})},
            "ABNLijst herkend",
            3,
            {{"010-4567890",
              {{"NAAM_ABN", "De Blauwe Kater"},
               {"SOORT_ABN", "F"},
               {"CODE_ABN", "A"},
               {"MODEM_ABN", "V32bis"},
               {"OTIJD_ABN", "24 uur per dag, a"},
               {"NODEN_ABN", "2:280/1"},
               {"OPME1_ABN", "Grote bestandsgebieden"},
               {"OPME2_ABN", "tweede"},
               {"OPME3_ABN", ""}}},
             {"038-4433221",
              {{"NODEN_ABN", ""},
               {"OPME1_ABN", "een"},
               {"OPME2_ABN", "twee"},
               {"OPME3_ABN", ""},
               {"OPME4_ABN", "vier"}}},
             // The entry line right after it is its node and remark line.
             {"038-4433222",
              {{"NAAM_ABN", "Na vijf regels"},
               {"NODEN_ABN", "2:280/9"},
               {"OPME1_ABN", k60.substr(0, 50)},
               {"OPME2_ABN", "F A038 - 4433223"}}}}},
        LayoutCase{
            "amiga_first",
            {"Amiga BBS Lijst", Columns({{0, "Zonder streep"}, {25, "020     7777777"}, {64, " "}}),
             Columns({{0, "Amiga Haven met een lange naam"},
                      {25, "010   - 4567890"},
                      {44, "Jan Katerman"},
                      {65, "V32bis V42bis"}})},
            "Amiga BBS Lijst herkend",
            1,
            {{"010-4567890",
              {{"NAAM_AMIL", "Amiga Haven met een lange"},
               {"SYSOP_AMIL", "Jan Katerman"},
               {"MODEM_AMIL", "V32bis V42bi"},
               {"LIJNN_AMIL", ""}}}}},
        LayoutCase{"amiga_0196",
                   {Columns({{0, "Guru"},
                             {26, "0345-678901"},
                             {38, "3"},
                             {44, "Ria Guru"},
                             {65, "ISDN X.75 V34+ V32"}}),
                    Columns({{0, "Verkeerd"}, {26, "0101234567"}, {64, " "}})},
                   "Amiga BBS Lijst (nieuw 01/96) herkend",
                   1,
                   {{"0345-678901",
                     {{"NAAM_AMIL", "Guru"},
                      {"LIJNN_AMIL", "3"},
                      {"SYSOP_AMIL", "Ria Guru"},
                      {"MODEM_AMIL", "ISDN X.75 V34"}}}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.what; });

// The check date of the 132-column NNBLijst is stored only when it is a
// real date of the calendar; anything else is stored blank, so that every
// reader of the table can read the field.
TEST(NnbLijst132, ACheckDateThatIsNoDateIsStoredBlank) {
  ScratchFolder folder;
  // Only the date differs from case to case. Each has its two marks at columns 124 and 127, so
  // each line is taken as an entry of the layout with the check date, and a bad date costs the
  // field but not the record.
  struct Case {
    std::string date;  // from column 122 to the end of the line
    const char* stored;
  };
  // The century is always 19, so the year 00 gives 1900. A blank before a single digit is
  // accepted, as in " 1/ 3/95", but a blank after the 9 of the year is not. February is tried on
  // both sides of a leap year: the 29th exists in 1996 and not in 1995. The last case has a NUL at
  // column 129: the length 8 keeps it in the string, and the 5 is added apart because "\05" would
  // be read as one octal escape.
  const Case cases[] = {
      {"15/03/95", "19950315"},
      {"15*03*95", "19950315"},
      {"29/02/96", "19960229"},
      {"31/12/99", "19991231"},
      {"01/01/00", "19000101"},
      {" 1/ 3/95", "19950301"},
      {"15/03/95 nagekeken", "19950315"},
      {"31/02/95", ""},
      {"29/02/95", ""},
      {"31/04/95", ""},
      {"15/13/95", ""},
      {"00/00/00", ""},
      {"00/03/95", ""},
      {"15/00/95", ""},
      {"xx/03/95", ""},
      {"15/03/9x", ""},
      {"15/03/9 ", ""},
      {"15/03/9", ""},  // the line cut at column 129
      {"15/03/", ""},   // and at column 128
      {"  /  /  ", ""},
      {std::string("15/03/9\0", 8) + "5", ""},
  };
  std::string bytes;
  // The index goes into the telephone number, so every case has a record of its own: case 10 is
  // stored under 010-1000010. The second loop finds it again by building the same number. The
  // first line already has slashes, and it is the one that settles the layout for the file.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    bytes += Columns({{0, "Datum " + std::to_string(i)},
                      {34, "010-" + std::to_string(1000000 + i)},
                      {93, " "},
                      {122, cases[i].date}}) +
             "\r\n";
  }
  liststest::WriteFile("nnbl132.lst", bytes);
  // Checks first that no line was skipped because of its date. Otherwise a missing record further
  // on could be mistaken for a fault in the date itself.
  EXPECT_NE(Import({"nnbl132.lst"}).find(std::to_string(std::size(cases)) + " BBS'n ingelezen"),
            std::string::npos);
  const std::vector<Record> records = ReadRecords(folder);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Record record = FindRecord(records, "010-" + std::to_string(1000000 + i));
    ASSERT_FALSE(record.empty()) << cases[i].date;
    // Blank is compared as an empty string, so a field with some part of the bad date left in it
    // would fail.
    EXPECT_EQ(record["KONTR_NNBL"], cases[i].stored) << cases[i].date;
  }
  // A reader we did not write takes every date of the table.
  std::string output;
  // Building the list makes dbfread parse every record, and it raises an error on a date field it
  // cannot convert. With 2>&1 that error ends up in output and so in the failure message.
  EXPECT_EQ(liststest::RunCommand("/usr/bin/python3 -c \"import dbfread; "
                                  "print(len(list(dbfread.DBF('BBS.DBF'))))\" 2>&1",
                                  &output),
            0)
      << output;
  EXPECT_EQ(output, std::to_string(std::size(cases)) + "\n");
}

// gtest makes a new fixture object for each test, so each starts in a fresh scratch folder with no
// table from the test before.
class Merge : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(Merge, SampleListsMergeIntoOneRecordPerNumber) {
  // An absolute path, since the current folder is the scratch folder during the test. The table is
  // written there, and the examples are only read.
  const std::string examples = std::string(VALKR_SOURCE_DIR) + "/examples/";
  const char* files[] = {"abn.lst",      "bbslijst.lst", "bbsl0694.lst", "bbsl0395.lst",
                         "bbsl0196.lst", "bbsl0297.lst", "nnbl132.lst",  "nnbl80.lst",
                         "nnbl132n.lst", "amiga.lst",    "amig0196.lst", "nodelist.123"};
  std::vector<std::string> paths;
  for (const char* file : files) paths.push_back(examples + file);
  std::string err;
  std::string out = Import(paths, false, &err);
  // In the order of the files above, because the search below only moves forward. There are eleven
  // for twelve files: the nodelist announces itself on the error stream and is checked apart.
  const char* announcements[] = {"ABNLijst herkend",
                                 "BBSLijst herkend",
                                 "BBSLijst (nieuw 06/94) herkend",
                                 "BBSLijst (nieuw 03/95) herkend",
                                 "BBSLijst (nieuw 01/96) herkend",
                                 "BBSLijst (02/97) herkend",
                                 "NNBLijst 132 koloms formaat herkend",
                                 "NNBLijst 80 koloms formaat herkend",
                                 "NNBLijst 132 koloms (nieuw 06/94) formaat herkend",
                                 "Amiga BBS Lijst herkend",
                                 "Amiga BBS Lijst (nieuw 01/96) herkend"};
  std::size_t at = 0;
  for (const char* announcement : announcements) {
    // The line ends on both sides make it match a whole line. Once an announcement is missing, at
    // is npos and every later search fails too, so the first failure reported is the one to look
    // at.
    at = out.find(std::string("\n") + announcement + "\n", at);
    EXPECT_NE(at, std::string::npos) << announcement;
  }
  EXPECT_NE(err.find("NODELIST herkend\n"), std::string::npos);

  std::vector<Record> records = ReadRecords(folder_);
  // This number stands in lists of all five kinds, and each kind has its own name field in the
  // record. All five filled in one record shows that a later import adds to the record and does
  // not replace what an earlier one stored.
  Record kater = FindRecord(records, "010-4567890");
  for (const char* field : {"NAAM_ABN", "NAAM_BBSL", "NAAM_NNBL", "NAAM_AMIL", "NAAM_NDL"}) {
    EXPECT_FALSE(kater[field].empty()) << field;
  }
  EXPECT_EQ(kater["NODEN_NDL"], "2:280/1");
  std::set<std::string> numbers;
  for (const Record& record : records) {
    // The insert reports false for a number seen before, so two records with the same number fail
    // here.
    EXPECT_TRUE(numbers.insert(record.at("TELEFOONNR")).second) << record.at("TELEFOONNR");
  }
}

// A signed 16-bit count ends at 32767, and 33000 would come out as -32536. The entries use the
// 02/97 columns, with the name at 35 and the number at 62.
TEST_F(Merge, CountsDoNotWrapAt16Bits) {
  std::string bytes;
  const int kEntries = 33000;
  for (int i = 0; i < kEntries; ++i) {
    // The numbers run from 070-1000000 to 070-1032999 without a repeat, so the count of new
    // entries must reach 33000 as well. These lines end in a bare LF, unlike those of DosLines.
    bytes +=
        Columns(
            {{0, "a"}, {35, "FBBS"}, {62, "070-" + std::to_string(1000000 + i)}, {76, "Sysop"}}) +
        "\n";
  }
  liststest::WriteFile("groot.lst", bytes);
  std::string out = Import({"groot.lst"});
  // The line end in front makes sure that 33000 is the whole count and not the tail of a longer or
  // negative number.
  EXPECT_NE(out.find("\n33000 BBS'n ingelezen, 33000 nieuwe.\n"), std::string::npos) << out;
}

}  // namespace
