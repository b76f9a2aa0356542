// The reader of one list file: DOS text-mode lines into LineBuffer, the
// file's date, the counting, and the lines it prints before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "lists/bbslijst.h"
#include "lists/lists_util.h"
#include "xbase/value.h"

namespace {

using liststest::CapturedOutput;
using liststest::ScratchFolder;
using liststest::WriteFile;

struct ReadResult {
  std::vector<std::string> lines;  // every line ReadLine answered true for
  std::string left_in_buffer;      // LineBuffer after the read that answered false
};

// The bytes of the line in the buffer up to the last non-NUL byte, so that
// NUL bytes inside a line show.
std::string BufferedLine() {
  int length = 255;
  while (length > 0 && LineBuffer[length - 1] == '\0') --length;
  return std::string(LineBuffer, static_cast<std::size_t>(length));
}

ReadResult ReadAll(const std::string& bytes) {
  WriteFile("list.txt", bytes);
  CapturedOutput quiet;
  BBSLIJST lijst("list.txt");
  ReadResult result;
  while (lijst.ReadLine()) result.lines.push_back(BufferedLine());
  result.left_in_buffer = BufferedLine();
  EXPECT_FALSE(lijst.ReadLine());
  return result;
}

// DOS text mode as a plain model: CR dropped, Ctrl-Z ends the file, pieces
// of at most 255 characters (a full piece is answered without a line feed),
// a last line without line feed answered like every other.
ReadResult ModelWithNuls(const std::string& bytes) {
  ReadResult result;
  std::string line;
  auto answer_full_piece = [&] {
    if (line.size() == 255) {
      result.lines.push_back(line);
      line.clear();
    }
  };
  for (char c : bytes) {
    if (c == '\x1a') break;
    if (c == '\r') continue;
    answer_full_piece();
    if (c == '\n') {
      result.lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  answer_full_piece();
  if (!line.empty()) result.lines.push_back(line);
  return result;
}

// NUL bytes at a line's end cannot be told from the buffer's own, so the
// model drops them too.
ReadResult Model(const std::string& bytes) {
  ReadResult result = ModelWithNuls(bytes);
  for (std::string& line : result.lines) line.erase(line.find_last_not_of('\0') + 1);
  return result;
}

class Reader : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(Reader, ReadsLinesInTextMode) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string c255(255, 'c');
  const Case cases[] = {
      {"line ends", "een\ntwee\r\n\ndrie\n", {"een", "twee", "", "drie"}},
      {"carriage returns anywhere", "e\ren\r\r\n\rtw\ree\n", {"een", "twee"}},
      {"last line without line feed", "een\ntwee", {"een", "twee"}},
      {"last line then ctrl-z", "een\ntwee\x1a", {"een", "twee"}},
      {"last line then carriage return", "een\ntwee\r", {"een", "twee"}},
      {"ctrl-z ends the file",
       "een\ntw\x1a"
       "ee\ndrie\n",
       {"een", "tw"}},
      {"ctrl-z at the start",
       "\x1a"
       "een\n",
       {}},
      {"empty file", "", {}},
      {"nul bytes stay in the line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"255 characters then an empty line", c255 + "\n", {c255, ""}},
      {"256 characters in two pieces", c255 + "d\n", {c255, "d"}},
      {"carriage return does not count", c255 + "\r\n", {c255, ""}},
      {"255 characters then the end", c255, {c255}},
      {"255 characters then ctrl-z", c255 + "\x1a", {c255}},
      {"256 characters then the end", c255 + "d", {c255, "d"}},
  };
  for (const Case& c : cases) {
    ReadResult modelled = ModelWithNuls(c.bytes);
    EXPECT_EQ(modelled.lines, c.lines) << "model: " << c.what;
  }
  for (const Case& c : cases) {
    ReadResult result = ReadAll(c.bytes);
    EXPECT_EQ(result.lines, c.lines) << c.what;
    EXPECT_EQ(result.left_in_buffer, "") << "the read that answers false clears the buffer";
  }
}

TEST_F(Reader, LongLineArrivesInPiecesOf255) {
  std::string line;
  for (int i = 0; i < 10000; ++i) line += static_cast<char>('a' + i % 26);
  ReadResult result = ReadAll(line + "\n");
  ASSERT_EQ(result.lines.size(), 40u);
  for (std::size_t i = 0; i < 39; ++i) EXPECT_EQ(result.lines[i], line.substr(i * 255, 255));
  EXPECT_EQ(result.lines[39], line.substr(39 * 255));
}

TEST_F(Reader, MatchesTheTextModeModelAcrossBlockBoundaries) {
  // Over a megabyte of short and long lines, carriage returns and NUL
  // bytes, so that lines straddle the reader's blocks everywhere.
  std::mt19937 random(4711);
  std::string bytes;
  const char kAlphabet[] = "ab \r\n\0";
  while (bytes.size() < 1200000) {
    std::size_t length = random() % 8 == 0 ? random() % 700 : random() % 90;
    for (std::size_t i = 0; i < length; ++i) bytes += kAlphabet[random() % 6];
    bytes += random() % 2 == 0 ? "\r\n" : "\n";
  }
  ReadResult expected = Model(bytes);
  ReadResult result = ReadAll(bytes);
  ASSERT_EQ(result.lines.size(), expected.lines.size());
  for (std::size_t i = 0; i < expected.lines.size(); ++i) {
    ASSERT_EQ(result.lines[i], expected.lines[i]) << "line " << i;
  }
  EXPECT_EQ(result.left_in_buffer, "");
}

TEST_F(Reader, ClearsTheWholeBufferBeforeEveryRead) {
  WriteFile("list.txt", std::string(200, 'x') + "\nkort\n");
  CapturedOutput quiet;
  BBSLIJST lijst("list.txt");
  ASSERT_TRUE(lijst.ReadLine());
  std::memset(LineBuffer, 'z', sizeof LineBuffer);  // as if a parser wrote all over it
  ASSERT_TRUE(lijst.ReadLine());
  EXPECT_STREQ(LineBuffer, "kort");
  for (int i = 4; i < 256; ++i) ASSERT_EQ(LineBuffer[i], '\0') << i;
  EXPECT_FALSE(lijst.ReadLine());
  for (char c : LineBuffer) ASSERT_EQ(c, '\0');
}

TEST_F(Reader, StampsTheFileDateAndPrintsItsLines) {
  WriteFile("lijst.lst", "een\n");
  std::tm local{};
  local.tm_year = 97;
  local.tm_mon = 10;
  local.tm_mday = 13;
  local.tm_hour = 23;
  local.tm_min = 30;
  local.tm_isdst = -1;
  utimbuf times{std::mktime(&local), std::mktime(&local)};
  ASSERT_EQ(utime("lijst.lst", &times), 0);

  CapturedOutput output;
  {
    BBSLIJST lijst("lijst.lst");
    ASSERT_NE(Database, nullptr);
    EXPECT_EQ(std::string(Database->ImportDate.Data(), 8), "19971113");
    EXPECT_EQ(Database->NewCount, 0);
    lijst.CountEntry();
    lijst.CountEntry();
    EXPECT_EQ(lijst.EntryCount, 2);
  }
  output.Stop();
  EXPECT_EQ(output.out(), "Inlezen: lijst.lst\n2 BBS'n ingelezen, 0 nieuwe.\n");
  EXPECT_NE(output.err().find("/\r-\r"), std::string::npos) << output.err();
}

// A file that cannot be read keeps its two lines on standard output and
// says on standard error, in one line, which file and why; the run has
// failed.  The date of the file before it stays.
TEST_F(Reader, AFileThatCannotBeReadIsNamedWithItsCause) {
  ASSERT_EQ(mkdir("map.lst", 0755), 0);
  WriteFile("gewoon.lst", "een\n");
  ASSERT_EQ(symlink("lus.lst", "lus.lst"), 0);
  const std::string long_name(256, 'x');
  struct Case {
    std::string name;
    std::string cause;
    bool opens;  // and so stamps its date
  };
  const Case cases[] = {
      {"ontbreekt.lst", "het bestand bestaat niet", false},
      {"map.lst", "het is een map", false},
      {"map.lst/", "het is een map", false},
      {"gewoon.lst/een", "een deel van de naam is geen map", false},
      {"lus.lst", "te veel symbolische koppelingen achter elkaar", false},
      {long_name, "de naam is te lang", false},
      // Opens, but its first read fails.
      {"/proc/self/mem", "lees- of schrijffout van de schijf", true},
  };
  EnsureDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xbase::AssignNumber(Database->ImportDate, 19960101);
    console::ClearRunFailed();
    CapturedOutput output;
    {
      BBSLIJST lijst(c.name.c_str());
      EXPECT_FALSE(lijst.ReadLine());
      EXPECT_EQ(LineBuffer[0], '\0');
      EXPECT_FALSE(lijst.good());
    }
    output.Stop();
    EXPECT_EQ(output.out(), "Inlezen: " + c.name + "\n0 BBS'n ingelezen, 0 nieuwe.\n");
    EXPECT_EQ(output.err(), "Kan lijst \"" + c.name + "\" niet lezen: " + c.cause + ".\n");
    EXPECT_TRUE(console::RunFailed());
    EXPECT_EQ(std::string(Database->ImportDate.Data(), 8) == "19960101", !c.opens);
  }
  console::ClearRunFailed();
}

TEST_F(Reader, AFileWithoutReadPermissionIsNamedWithItsCause) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  WriteFile("geheim.lst", "een\n");
  ASSERT_EQ(chmod("geheim.lst", 0), 0);
  CapturedOutput output;
  {
    BBSLIJST lijst("geheim.lst");
    EXPECT_FALSE(lijst.good());
    EXPECT_FALSE(lijst.ReadLine());
  }
  output.Stop();
  EXPECT_EQ(output.out(), "Inlezen: geheim.lst\n0 BBS'n ingelezen, 0 nieuwe.\n");
  EXPECT_EQ(output.err(), "Kan lijst \"geheim.lst\" niet lezen: geen toestemming.\n");
  console::ClearRunFailed();
}

// A file that is read says nothing on standard error but its spinner, and
// the run has not failed.
TEST_F(Reader, AFileThatIsReadIsNoFailure) {
  WriteFile("lijst.lst", "een\n");
  EnsureDatabase();
  console::ClearRunFailed();
  CapturedOutput output;
  {
    BBSLIJST lijst("lijst.lst");
    while (lijst.ReadLine()) {
    }
  }
  output.Stop();
  EXPECT_EQ(output.err(), "");
  EXPECT_FALSE(console::RunFailed());
}

}  // namespace
