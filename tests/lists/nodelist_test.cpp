// The FidoNet nodelist: addresses from the structure lines, the Dutch
// test, the national form of the number, /ALLNL, and which lines turn the
// spinner.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "console/console.h"
#include "database/bbsdatabase.h"
#include "lists/formats.h"
#include "lists/lists_util.h"
#include "xbase/file.h"

namespace {

using liststest::FindRecord;
using liststest::Import;
using liststest::ReadRecords;
using liststest::Record;
using liststest::ScratchFolder;

class Nodelist : public ::testing::Test {
 protected:
  // Imports the lines as NODELIST.123 and returns standard error.
  std::string ImportNodelist(const std::vector<std::string>& lines, bool all_nodes,
                             std::string* out = nullptr) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    liststest::WriteFile("NODELIST.123", bytes + "\x1a");
    std::string err;
    std::string printed = Import({"NODELIST.123"}, all_nodes, &err);
    if (out != nullptr) *out = printed;
    return err;
  }

  std::vector<Record> Records() { return ReadRecords(folder_); }

  ScratchFolder folder_;
};

const std::vector<std::string> kStructure = {
    ";A FidoNet Nodelist for Friday, May 2, 1997 -- Day number 123 : 12345",
    "Zone,2,Europe,Somewhere,Zone_Coordinator,31-10-4000000,9600,CM",
    "Region,28,Netherlands,Amsterdam,Regio_Coordinator,49-20-5551234,9600,CM",
    ",1,Regio_BBS,Amsterdam,Regio_Sysop,31-20-1111111,9600,CM",
    "Host,280,Net_Rotterdam,Rotterdam,Net_Host,31-10-4123456,9600,CM,XA",
    ",1,De_Blauwe_Kater,Rotterdam,Jan_Katerman,31-10-4567890,9600,CM,XA,V32B,V42B,V32T,ZYX",
    "Hub,100,Hub_Rotterdam,Rotterdam,Hub_Man,31-10-4555555,9600,CM",
    ",2,Na_de_hub,Rotterdam,Piet,31-10-4222222,9600,",
    "Pvt,3,Prive,Schiedam,Piet_Prive,-Unpublished-,300,",
    "Hold,4,Even_Weg,Vlaardingen,Ria_Rust,31-10-4343434,2400,",
    "Down,5,Buiten_Dienst,Delft,Dirk_Down,31-15-2222222,2400,",
    "Host,2401,Berlin,Berlin,Host_Berlin,49-30-7654321,9600,CM",
    ",1,Spree,Berlin,Hans,49-30-1111111,9600,CM",
    ",2,Grenzland,Kleve,Grenz,31-24-3999999,9600,CM",
};

TEST_F(Nodelist, StoresDutchNodesUnderTheirAddress) {
  std::string out;
  std::string err = ImportNodelist(kStructure, false, &out);
  EXPECT_EQ(out, "Inlezen: NODELIST.123\n7 BBS'n ingelezen, 7 nieuwe.\n");
  EXPECT_NE(err.find("NODELIST herkend\n"), std::string::npos);
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 7u);
  struct Case {
    const char* number;
    const char* address;
  };
  for (Case c :
       {Case{"010-4000000", "2:2/0"}, Case{"020-1111111", "2:28/1"}, Case{"010-4123456", "2:280/0"},
        Case{"010-4567890", "2:280/1"}, Case{"010-4555555", ""}, Case{"010-4222222", "2:280/2"},
        Case{"010-4343434", "2:280/4"}, Case{"024-3999999", "2:2401/2"}}) {
    Record record = FindRecord(records, c.number);
    if (c.address[0] == '\0') {
      EXPECT_TRUE(record.empty()) << c.number << " comes from a hub line";
    } else {
      ASSERT_FALSE(record.empty()) << c.number;
      EXPECT_EQ(record["NODEN_NDL"], c.address) << c.number;
    }
  }
  Record kater = FindRecord(records, "010-4567890");
  EXPECT_EQ(kater["NAAM_NDL"], "De Blauwe Kater");
  EXPECT_EQ(kater["LOCAT_NDL"], "Rotterdam");
  EXPECT_EQ(kater["SYSOP_NDL"], "Jan Katerman");
  EXPECT_EQ(kater["FLAGS_NDL"], "9600,CM,XA,V32B,V42B,V32T,ZYX");
}

// The last node is stored without its line end too, also with the Ctrl-Z
// of a DOS file right after it.
TEST_F(Nodelist, TheLastNodeNeedsNoLineEnd) {
  std::string bytes;
  for (const std::string& line : kStructure) bytes += line + "\r\n";
  bytes.resize(bytes.size() - 2);
  int new_records = 7;
  for (const char* ending : {"", "\x1a"}) {
    liststest::WriteFile("NODELIST.123", bytes + ending);
    EXPECT_EQ(Import({"NODELIST.123"}), "Inlezen: NODELIST.123\n7 BBS'n ingelezen, " +
                                            std::to_string(new_records) + " nieuwe.\n")
        << "ending \"" << ending << "\"";
    new_records = 0;
  }
  EXPECT_EQ(FindRecord(Records(), "024-3999999")["NODEN_NDL"], "2:2401/2");
}

TEST_F(Nodelist, SpinnerTurnsForEveryHandledLine) {
  // Zone, region, three nodes, host, pvt, hold, host and two nodes: 11
  // lines; the hub, down and comment lines are not handled.
  console::ResetSpin();
  std::string err = ImportNodelist(kStructure, false);
  const std::string announcement = "NODELIST herkend\n";
  std::size_t at = err.find(announcement);
  ASSERT_NE(at, std::string::npos);
  std::string spinner = err.substr(at + announcement.size());
  EXPECT_EQ(spinner.size(), 2u * 11u) << spinner;
  EXPECT_EQ(spinner.substr(0, 8), "/\r-\r\\\r|\r");
}

TEST_F(Nodelist, AllNodesKeepsForeignNumbersAndConvertsDutchOnes) {
  std::string out;
  ImportNodelist(kStructure, true, &out);
  std::vector<Record> records = Records();
  EXPECT_EQ(FindRecord(records, "49-30-1111111")["NODEN_NDL"], "2:2401/1");
  EXPECT_EQ(FindRecord(records, "49-20-5551234")["NODEN_NDL"], "2:28/0");
  EXPECT_EQ(FindRecord(records, "-Unpublished-")["NAAM_NDL"], "Prive");
  EXPECT_EQ(FindRecord(records, "010-4567890")["NODEN_NDL"], "2:280/1");
  EXPECT_EQ(out, "Inlezen: NODELIST.123\n11 BBS'n ingelezen, 11 nieuwe.\n");
}

TEST_F(Nodelist, OddLinesTouchNothingOutsideThemselves) {
  ImportNodelist(
      {
          "Zone,2,Europe,Somewhere,Zone_Coordinator,31-10-4000000,9600,CM",
          "Host,280,Net,Rotterdam,Host,31-10-4123456,9600,CM",
          // Fewer than six commas: skipped whole, the net stays 280.
          "Host,999,Kapot,Rotterdam,31-10-9999999",
          ",7,Te_Kort",
          ",",
          "Host,",
          // An empty telephone field under /ALLNL: counted, stored nowhere.
          ",8,Geen_Nummer,Rotterdam,Sysop,,9600,CM",
          // Numbers beyond 16 bits keep their low 16 bits; long addresses
          // are cut to 14 characters.
          "Zone,32767,Big,Here,Sysop,1-1,9600",
          "Region,-32768,Big,Here,Sysop,1-2,9600",
          ",70000,Big,Here,Sysop,1-3,9600",
          "Host, +12x,Big,Here,Sysop,1-4,9600",
          ",99999999999999999999,Big,Here,Sysop,1-5,9600",
          ",9,Na_Alles,Rotterdam,Sysop,31-10-4999999,9600",
      },
      true);
  std::vector<Record> records = Records();
  EXPECT_TRUE(FindRecord(records, "010-9999999").empty());
  EXPECT_EQ(FindRecord(records, "010-4123456")["NODEN_NDL"], "2:280/0");
  EXPECT_EQ(FindRecord(records, "1-1")["NODEN_NDL"], "32767:32767/0");
  EXPECT_EQ(FindRecord(records, "1-2")["NODEN_NDL"], "32767:-32768/0");
  EXPECT_EQ(FindRecord(records, "1-3")["NODEN_NDL"], "32767:-32768/4");
  EXPECT_EQ(FindRecord(records, "1-4")["NODEN_NDL"], "32767:12/0");
  // strtol stops at LONG_MAX, whose low 16 bits are all ones.
  EXPECT_EQ(FindRecord(records, "1-5")["NODEN_NDL"], "32767:12/-1");
  EXPECT_EQ(FindRecord(records, "010-4999999")["NODEN_NDL"], "32767:12/9");
  for (const Record& record : records) {
    EXPECT_NE(record.at("NAAM_NDL"), "Geen Nummer");
    EXPECT_FALSE(record.at("TELEFOONNR").empty());
  }
}

TEST_F(Nodelist, UnderscoresBecomeBlanksAndFlagsAreCut) {
  ImportNodelist({"Zone,2,Europe,Somewhere,Zone_Coordinator,31-10-4000000,9600,CM",
                  ",1,A_B_C,Den_Haag,Jan_de_Vries,31-70-1234567,9600,U_X,CM,XA,V32B,V42B,V32T,ZYX"},
                 false);
  Record record = FindRecord(Records(), "070-1234567");
  EXPECT_EQ(record["NAAM_NDL"], "A B C");
  EXPECT_EQ(record["LOCAT_NDL"], "Den Haag");
  EXPECT_EQ(record["SYSOP_NDL"], "Jan de Vries");
  EXPECT_EQ(record["FLAGS_NDL"], "9600,U X,CM,XA,V32B,V42B,V32T,");
}

// Runs of underscores of every length from one to nine, so that they start
// and end at each place of the eight-byte steps the line is changed in,
// and one as the line's last character.
TEST_F(Nodelist, EveryUnderscoreUpToTheLinesEndBecomesABlank) {
  std::vector<std::string> lines = {
      "Zone,2,Europe,Somewhere,Zone_Coordinator,31-10-4000000,9600,CM"};
  std::vector<std::string> names;
  for (int run = 1; run <= 9; ++run) {
    for (int shift = 0; shift < 8; ++shift) {
      const std::string name = std::string(static_cast<std::size_t>(shift), 'a') +
                               std::string(static_cast<std::size_t>(run), '_') + "z";
      const std::string number = std::to_string(1000000 + run * 10 + shift);
      lines.push_back(",1," + name + ",L,S,31-70-" + number + ",_9_" +
                      std::string(static_cast<std::size_t>(shift), '_') + "6_");
      names.push_back(name);
    }
  }
  ImportNodelist(lines, false);
  const std::vector<Record> records = Records();
  std::size_t line = 0;
  for (int run = 1; run <= 9; ++run) {
    for (int shift = 0; shift < 8; ++shift, ++line) {
      Record record = FindRecord(records, "070-" + std::to_string(1000000 + run * 10 + shift));
      std::string blanked = names[line];
      for (char& c : blanked) c = c == '_' ? ' ' : c;
      EXPECT_EQ(record["NAAM_NDL"], blanked);
      EXPECT_EQ(record["FLAGS_NDL"],
                " 9 " + std::string(static_cast<std::size_t>(shift), ' ') + "6");
    }
  }
}

// A large nodelist is read and cut on a thread of its own ahead of the
// entries being stored.  Both ways must give the same bytes on both streams
// and the same table: every kind of line, long lines that arrive in pieces,
// lines too short to store, repeated numbers, empty and blank numbers, and
// runs of lines that only turn the spinner longer than a slot holds.
std::string RandomNodelist(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const kinds[] = {"", "Host,", "Region,", "Pvt,", "Hold,", "Zone,", "Hub,", "Down,"};
  const char* const countries[] = {"31-", "49-", "1-", "44-"};
  std::string bytes = "Zone,2,Europe,Somewhere,Zone_Coordinator,31-10-4000000,9600,CM\r\n";
  for (int line = 0; line < 40000; ++line) {
    const int shape = pick(100);
    std::string text;
    if (line % 10000 < 5000 && line > 20000) {
      // A long run of foreign nodes: only spinner turns without /ALLNL.
      text = "," + std::to_string(line) + ",Ver_Weg,Elders,Iemand,49-30-" +
             std::to_string(line % 50) + ",9600,CM";
    } else if (shape < 3) {
      text = ";S comment " + std::to_string(line);
    } else if (shape < 5) {
      text = ",7,Te_kort,31-20-1234567";  // fewer than six commas
    } else if (shape < 7) {
      text = "," + std::to_string(line) + "," + std::string(250 + pick(300), 'n') +
             ",Lang,Sysop,31-70-" + std::to_string(pick(500)) + ",9600,XA";
    } else {
      const char* kind = kinds[pick(8)];
      std::string number =
          countries[pick(4)] + std::to_string(pick(90) + 10) + "-" + std::to_string(pick(3000));
      if (shape < 9) number = shape == 7 ? "" : " 31 - 20 ";
      text = std::string(kind) + std::to_string(pick(70000) - 2000) + ",Naam_" +
             std::to_string(pick(1000)) + ",Plaats_" + std::to_string(line) + ",Sys_op," + number +
             ",9600," + std::string(static_cast<std::size_t>(pick(40)), '_') + "CM";
    }
    bytes += text + (pick(2) == 0 ? "\r\n" : "\n");
  }
  return bytes + "\x1a";
}

// A record marked deleted that the list names again is in use.
TEST(NodelistImport, ARecordMarkedDeletedThatTheListNamesIsInUseAgain) {
  {
    ScratchFolder folder;
    liststest::WriteFile("NODELIST.123", RandomNodelist(1997));
    Import({"NODELIST.123"});
    xbase::Table& table = *Database->table();
    long marked = 0;
    for (int r = table.GoTop(); r == 0; r = table.Skip(1), ++marked) {
      ASSERT_EQ(table.DeleteRecord(), 0);
    }
    ASSERT_GT(marked, 1000);
    Import({"NODELIST.123"});
    folder.CloseDatabase();
    const std::string dbf = liststest::ReadFile("BBS.DBF");
    const std::size_t header = testcommon::DbfHeaderLength(dbf);
    const std::size_t width = testcommon::DbfRecordLength(dbf);
    ASSERT_GT(width, 0u);
    long still_marked = 0;
    for (std::size_t at = header; at + width <= dbf.size(); at += width) {
      if (dbf[at] == '*') ++still_marked;
    }
    EXPECT_EQ(still_marked, 0);
  }
}

// A full disk from some append on: the table must still agree with its
// index, key for record, and keep every record written before the failure.
TEST(NodelistImport, AFullDiskHalfwayLeavesAnIndexThatAgreesWithTheTable) {
  for (long fail_at : {30L, 700L, 4000L}) {
    ScratchFolder folder;
    liststest::WriteFile("NODELIST.123", RandomNodelist(1997));
    xbase::ArmFaults({xbase::FaultPlan::kDiskFull, fail_at, true});
    std::string err;
    Import({"NODELIST.123"}, true, &err);
    const bool triggered = xbase::FaultTriggered();
    xbase::DisarmFaults();
    folder.CloseDatabase();
    EXPECT_TRUE(triggered) << fail_at;
    const std::size_t records = ReadRecords(folder).size();
    EXPECT_GT(records, 0u) << fail_at;
    if (!testcommon::MdxCheckOrSkip()) continue;
    std::string problems;
    const int status = liststest::RunCommand("/usr/bin/python3 " + std::string(VALKR_SHARED_DIR) +
                                                 "/tools/mdxcheck.py BBS.DBF BBS.MDX 2>&1",
                                             &problems);
    EXPECT_EQ(status, 0) << fail_at << ": " << problems;
  }
}

}  // namespace
