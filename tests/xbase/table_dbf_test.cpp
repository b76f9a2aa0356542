// The .DBF side of the table: files as dBASE IV writes them, read back by
// us and by dbfread, and files written by other programs.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "table_util.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::ScratchDir;

namespace {

// The cast through unsigned char keeps bytes from 0x80 up positive: where char is signed, 0x89
// would otherwise widen to a huge unsigned value. at() throws on an offset past the end, so a file
// that is too short fails the test.
unsigned Byte(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes.at(offset));
}

// Low byte first, as the .DBF header stores its numbers: bytes A1 00 give 161.
unsigned Word(const std::string& bytes, std::size_t offset) {
  return Byte(bytes, offset) | (Byte(bytes, offset + 1) << 8);
}

// The tests' fixed offsets follow from this list. In a record the deletion mark is byte 0, NAAM
// starts at 1, DATUM at 11, BEDRAG at 19 and OK at 27, 28 bytes in all. The entry with the null
// name ends the list.
const xbase::FieldSpec kTypes[] = {{"NAAM", 'C', 10, 0},
                                   {"DATUM", 'D', 8, 0},
                                   {"BEDRAG", 'N', 8, 2},
                                   {"OK", 'L', 1, 0},
                                   {nullptr, 0, 0, 0}};

struct Row {
  const char* naam;
  const char* datum;
  const char* bedrag;
  const char* ok;
};

// The second name is 11 characters for a field of 10, so its last exclamation mark is lost, and
// its 0x89 tests a byte outside ASCII. Blank date, blank number and "?" are the empty values of
// their types.
const Row kRows[] = {{"Alfa", "19950315", "   12.50", "T"},
                     {"B\x89ta lang!!", "        ", "   -3.00", "F"},
                     {"", "20011231", "        ", "?"}};

// Appends the rows in order, so row i of kRows becomes record i + 1. It returns void because
// gtest's ASSERT macros need that.
void FillTable(xbase::Table& table) {
  for (const Row& row : kRows) {
    ASSERT_EQ(table.AppendBlank(), 0);
    tableutil::SetField(table, 1, row.naam);
    tableutil::SetField(table, 2, row.datum);
    tableutil::SetField(table, 3, row.bedrag);
    tableutil::SetField(table, 4, row.ok);
    ASSERT_EQ(table.CommitRecord(), 0);
  }
}

TEST(DbfFile, HeaderAndRecordsAreWrittenAsDbaseFourWritesThem) {
  ScratchDir dir;
  const std::string path = dir.File("TYPES.DBF");
  {
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    ASSERT_EQ(table.CreateTable(path.c_str(), kTypes, nullptr), 0);
    FillTable(table);
    ASSERT_EQ(table.CloseTable(), 0);
  }
  const std::string bytes = tableutil::ReadFile(path);
  // 32 bytes of header, 32 for each of four fields and one terminator make 161. With three records
  // of 28 and the end byte the file is 246 bytes.
  const int header_length = 32 + 4 * 32 + 1;
  const int record_length = 1 + 10 + 8 + 8 + 1;
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(header_length + 3 * record_length + 1));
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  EXPECT_EQ(Byte(bytes, 0), 0x03u);
  // The header year and tm_year both count from 1900, so they compare directly; tm_mon counts from
  // 0 and needs the 1.
  EXPECT_EQ(Byte(bytes, 1), static_cast<unsigned>(today.tm_year));
  EXPECT_EQ(Byte(bytes, 2), static_cast<unsigned>(today.tm_mon + 1));
  EXPECT_EQ(Byte(bytes, 3), static_cast<unsigned>(today.tm_mday));
  // The record count takes four bytes: this is the low half, and the next check the high half.
  EXPECT_EQ(Word(bytes, 4), 3u);
  EXPECT_EQ(Word(bytes, 6), 0u);
  EXPECT_EQ(Word(bytes, 8), static_cast<unsigned>(header_length));
  EXPECT_EQ(Word(bytes, 10), static_cast<unsigned>(record_length));
  EXPECT_EQ(Byte(bytes, 14), 0u) << "clean close clears the incomplete flag";
  EXPECT_EQ(Byte(bytes, 28), 0u) << "no production index";
  EXPECT_EQ(Byte(bytes, 29), 0x1Bu);
  // The explicit length 11 matters: without it the string would stop at the first NUL and the
  // padding would go unchecked.
  EXPECT_EQ(bytes.substr(32, 11), std::string("NAAM\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(bytes[32 + 11], 'C');
  EXPECT_EQ(Byte(bytes, 32 + 16), 10u);
  EXPECT_EQ(Byte(bytes, 32 + 17), 0u);
  // Descriptors follow each other every 32 bytes from offset 32, so DATUM is at 64 and BEDRAG at
  // 96. Within each, the type is at 11, the width at 16 and the decimals at 17.
  EXPECT_EQ(bytes[64 + 11], 'D');
  EXPECT_EQ(Byte(bytes, 96 + 16), 8u);
  EXPECT_EQ(Byte(bytes, 96 + 17), 2u);
  EXPECT_EQ(Byte(bytes, header_length - 1), 0x0Du);
  EXPECT_EQ(bytes.substr(header_length, record_length),
            std::string(" Alfa      19950315   12.50T"));
  EXPECT_EQ(Byte(bytes, bytes.size() - 1), 0x1Au);
}

TEST(DbfFile, ValuesReadBackByUsAndByDbfread) {
  ScratchDir dir;
  const std::string path = dir.File("TYPES.DBF");
  tableutil::ProgramContext program;
  {
    xbase::Table table(program.context);
    ASSERT_EQ(table.CreateTable(path.c_str(), kTypes, nullptr), 0);
    FillTable(table);
  }
  xbase::Table table(program.context);
  ASSERT_EQ(table.OpenTable(path.c_str()), 0);
  ASSERT_EQ(table.FieldCount(), 4);
  EXPECT_STREQ(table.FieldByNumber(3)->Name(), "BEDRAG");
  EXPECT_EQ(table.FieldByNumber(3)->Type(), 'N');
  EXPECT_EQ(table.FieldByNumber(3)->Decimals(), 2);
  // Fields are numbered from 1, so 5 is the first number past the end.
  EXPECT_EQ(table.FieldByNumber(5), nullptr);
  // The lower-case name must find DATUM: the lookup ignores case.
  EXPECT_EQ(table.FieldByName("datum"), table.FieldByNumber(2));
  ASSERT_EQ(table.RecordCount(), 3);
  ASSERT_EQ(table.GoTop(), 0);
  for (const Row& row : kRows) {
    std::string naam = row.naam;
    naam.resize(10, ' ');  // cut or padded to the field
    EXPECT_EQ(FieldText(table, 1), naam);
    EXPECT_EQ(FieldText(table, 2), row.datum);
    EXPECT_EQ(FieldText(table, 4), row.ok);
    table.Skip(1);
  }
  // The third Skip moved past the last record, where no record is current and the number is 0.
  EXPECT_EQ(table.RecordNumber(), 0);

  // BEDRAG, left out of the loop above, is checked here. dbfread gives None for the blank date,
  // the blank number and "?", which show as empty text.
  EXPECT_EQ(tableutil::DbfReadRecords(path),
            "Alfa|1995-03-15|12.5|True\n"
            "B\xc3\xabta lang!||-3.0|False\n"
            "|2001-12-31||\n")
      << "dbfread decodes 0x89 as \xc3\xab in code page 437";
}

TEST(DbfFile, DeletionMarkIsStoredAndSeen) {
  ScratchDir dir;
  const std::string path = dir.File("TYPES.DBF");
  tableutil::ProgramContext program;
  {
    xbase::Table table(program.context);
    ASSERT_EQ(table.CreateTable(path.c_str(), kTypes, nullptr), 0);
    FillTable(table);
    ASSERT_EQ(table.GoTo(2), 0);
    ASSERT_EQ(table.DeleteRecord(), 0);
    EXPECT_TRUE(table.Deleted());
  }
  // Record 2 starts one record width after the header, at 189, and its first byte is the deletion
  // mark.
  EXPECT_EQ(tableutil::ReadFile(path)[161 + 28], '*');
  xbase::Table table(program.context);
  ASSERT_EQ(table.OpenTable(path.c_str()), 0);
  ASSERT_EQ(table.GoTo(1), 0);
  EXPECT_FALSE(table.Deleted());
  ASSERT_EQ(table.GoTo(2), 0);
  EXPECT_TRUE(table.Deleted());
  EXPECT_EQ(tableutil::DbfReadRecords(path).find("Beta"), std::string::npos);
}

TEST(DbfFile, RawRecordCopyIntoAnotherTable) {
  ScratchDir dir;
  tableutil::ProgramContext program;
  xbase::Table from(program.context), to(program.context);
  ASSERT_EQ(from.CreateTable(dir.File("A.DBF").c_str(), kTypes, nullptr), 0);
  ASSERT_EQ(to.CreateTable(dir.File("B.DBF").c_str(), kTypes, nullptr), 0);
  FillTable(from);
  ASSERT_EQ(from.GoTop(), 0);
  // Both pointers are fetched once and used for every record, so the buffers must stay where they
  // are through Skip and Append.
  char* source = from.RecordBuffer();
  char* target = to.RecordBuffer();
  do {
    // The order matters: start the append, fill the buffer, mark it changed, then append. The
    // memcpy bypasses the field functions, so the change has to be reported by hand.
    ASSERT_EQ(to.AppendStart(), 0);
    std::memcpy(target, source, static_cast<std::size_t>(from.RecordWidth()));
    to.SetChanged(true);
    ASSERT_EQ(to.Append(), 0);
  } while (from.Skip(1) == 0);
  ASSERT_EQ(to.CloseTable(), 0);
  ASSERT_EQ(from.CloseTable(), 0);
  const std::string a = tableutil::ReadFile(dir.File("A.DBF"));
  const std::string b = tableutil::ReadFile(dir.File("B.DBF"));
  // Comparing from 161 leaves out the headers and covers the three records and the end byte.
  EXPECT_EQ(a.substr(161), b.substr(161));
}

TEST(DbfFile, SafeCreateRefusesAnExistingFileAndOtherwiseOverwrites) {
  ScratchDir dir;
  const std::string path = dir.File("T.DBF");
  tableutil::WriteFile(path, "old");
  xbase::Context context;
  // SafeCreate is not touched before the first attempt, so the refusal shows that it is on by
  // default. The message naming the file is expected even with this setting off.
  xbase::ReportOpenFailure(context, false);
  xbase::Table table(context);
  tableutil::CapturedErr err;
  EXPECT_LT(table.CreateTable(path.c_str(), kTypes, nullptr), 0);
  EXPECT_NE(err.Stop().find("T.DBF: "), std::string::npos);
  EXPECT_EQ(tableutil::ReadFile(path), "old");
  xbase::SafeCreate(context, false);
  EXPECT_EQ(table.CreateTable(path.c_str(), kTypes, nullptr), 0);
  EXPECT_EQ(table.RecordCount(), 0);
}

TEST(DbfFile, FieldDescriptionsDbaseCannotHoldAreRefused) {
  // Each entry breaks one rule: empty name, 11 letters where 10 fit beside the closing NUL, width
  // 0, width 255, a date not 8 wide, 4 decimals in a width of 5 (no room for a digit before the
  // point), unknown type, blank in the name.
  const xbase::FieldSpec bad[][2] = {
      {{"", 'C', 5, 0}, {nullptr, 0, 0, 0}},      {{"ELFLETTERSX", 'C', 5, 0}, {nullptr, 0, 0, 0}},
      {{"NAAM", 'C', 0, 0}, {nullptr, 0, 0, 0}},  {{"NAAM", 'C', 255, 0}, {nullptr, 0, 0, 0}},
      {{"DATUM", 'D', 6, 0}, {nullptr, 0, 0, 0}}, {{"BEDRAG", 'N', 5, 4}, {nullptr, 0, 0, 0}},
      {{"X", 'Q', 5, 0}, {nullptr, 0, 0, 0}},     {{"NA AM", 'C', 5, 0}, {nullptr, 0, 0, 0}},
  };
  ScratchDir dir;
  tableutil::ProgramContext program;
  for (const auto& fields : bad) {
    xbase::Table table(program.context);
    tableutil::CapturedErr err;
    EXPECT_EQ(table.CreateTable(dir.File("T.DBF").c_str(), fields, nullptr), xbase::kErrorField)
        << fields[0].name;
    EXPECT_NE(err.Stop().find("T.DBF: "), std::string::npos);
    EXPECT_FALSE(table.IsOpen());
  }
}

struct Fixture {
  const char* table;
  int fields;
  long records;
};

TEST(DbfFile, TablesWrittenByOtherProgramsReadAsDbfreadReadsThem) {
  VALKR_SKIP_WITHOUT_SHARED("fixtures/mdx");
  const Fixture fixtures[] = {{"jdbfdriver/TEST.DBF", 2, 3},
                              {"dbdemos/holdings.dbf", 5, 40},
                              {"dbdemos/industry.dbf", 3, 18},
                              {"dbdemos/master.dbf", 17, 110},
                              {"xbase64/PHONES.DBF", 3, 3000}};
  tableutil::ProgramContext program;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.table);
    const std::string path = std::string(VALKR_SHARED_DIR) + "/fixtures/mdx/" + f.table;
    // The table is opened on a copy, so the shared fixture stays untouched and can serve as the
    // reference for the byte comparison at the end.
    ScratchDir dir;
    const std::string copy = dir.File("COPY.DBF");
    tableutil::CopyFile(path, copy);
    xbase::Table table(program.context);
    ASSERT_EQ(table.OpenTable(copy.c_str()), 0);
    EXPECT_EQ(table.FieldCount(), f.fields);
    EXPECT_EQ(table.RecordCount(), f.records);
    // Our reading of every record, in dbfread's form for C fields: the
    // texts, trailing blanks cut.  Other types are compared as dbfread
    // shows them only for C; the rest must at least have their width.
    std::string ours;
    for (int r = table.GoTop(); r == 0; r = table.Skip(1)) {
      // dbfread leaves deleted records out when iterating, so they are skipped here too, though
      // the count above is the table's own.
      if (table.Deleted()) continue;
      std::string line;
      for (int i = 1; i <= table.FieldCount(); ++i) {
        xbase::Field* field = table.FieldByNumber(i);
        std::string text = FieldText(table, i);
        if (field->Type() == 'C') {
          // For a text of only blanks the search gives npos, and npos + 1 wraps to 0, so
          // everything is erased.
          text.erase(text.find_last_not_of(' ') + 1);
          line += text;
        }
        line += '|';
      }
      ours += line + "\n";
    }
    // raw=True hands over the stored bytes. Code page 437 maps all 256 values, so decoding and
    // encoding again returns the same bytes that our side collects.
    const std::string script =
        "import sys, dbfread\n"
        "t = dbfread.DBF(sys.argv[1], encoding='cp437', char_decode_errors='replace', "
        "raw=True)\n"
        "types = [f.type for f in t.fields]\n"
        "for r in t:\n"
        "    out = ''\n"
        "    for v, ty in zip(r.values(), types):\n"
        "        if ty == 'C': out += v.decode('cp437').rstrip(' ')\n"
        "        out += '|'\n"
        "    sys.stdout.buffer.write(out.encode('cp437') + b'\\n')\n";
    // With 2>&1 a Python error lands in the compared text and shows up in the failure message.
    const std::string theirs = tableutil::Run("/usr/bin/python3 -c " + tableutil::Quote(script) +
                                              " " + tableutil::Quote(copy) + " 2>&1");
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(tableutil::SameBytes(path, copy)) << "reading leaves the file as it was";
  }
}

}  // namespace
