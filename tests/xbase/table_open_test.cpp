// Opening tables: damaged and lying files, repair of the record count,
// and the lock that keeps a second process out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "table_util.h"
#include "xbase/table.h"

using tableutil::ScratchDir;

namespace {

// The record layout behind the offsets in these tests: NUMMER fills 6 bytes and DATUM 8. An entry
// with a null name ends each of these lists.
const xbase::FieldSpec kFields[] = {
    {"NUMMER", 'C', 6, 0}, {"DATUM", 'D', 8, 0}, {nullptr, 0, 0, 0}};
const xbase::FieldSpec kFieldsInLowerCase[] = {
    {"nummer", 'C', 6, 0}, {"datum", 'D', 8, 0}, {nullptr, 0, 0, 0}};
// Same names, types and order as kFields, with NUMMER one byte longer, so a comparison of names
// and types alone would accept it.
const xbase::FieldSpec kOtherFields[] = {
    {"NUMMER", 'C', 7, 0}, {"DATUM", 'D', 8, 0}, {nullptr, 0, 0, 0}};
// This list is a prefix of kFields, and kFields is a prefix of the next one. A comparison that
// stopped at the end of the shorter list would let both through.
const xbase::FieldSpec kOneFieldFewer[] = {{"NUMMER", 'C', 6, 0}, {nullptr, 0, 0, 0}};
const xbase::FieldSpec kOneFieldMore[] = {
    {"NUMMER", 'C', 6, 0}, {"DATUM", 'D', 8, 0}, {"NAAM", 'C', 1, 0}, {nullptr, 0, 0, 0}};
// The main header, one 32-byte descriptor for each of the two fields, and the closing 0x0D, which
// thus sits at offset 96.
constexpr int kHeaderLength = 32 + 2 * 32 + 1;  // 97
// The deletion flag comes first, then the two fields without separators.
constexpr int kRecordLength = 1 + 6 + 8;        // 15

// A good table of two records, as bytes.
std::string GoodTable(const ScratchDir& dir) {
  // The finished file is 128 bytes: 97 of header, 30 for two records and one end marker 0x1A. The
  // tests cut and patch a copy of these bytes. DATUM is never set.
  const std::string path = dir.File("GOOD.DBF");
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  EXPECT_EQ(table.CreateTable(path.c_str(), kFields, nullptr), 0);
  for (const char* number : {"111111", "222222"}) {
    EXPECT_EQ(table.AppendBlank(), 0);
    tableutil::SetField(table, 1, number);
    EXPECT_EQ(table.CommitRecord(), 0);
  }
  EXPECT_EQ(table.CloseTable(), 0);
  return tableutil::ReadFile(path);
}

// Stores the low byte first, as DBF headers do: 900 is 0x0384 and becomes 0x84, 0x03. The value
// must fit in 16 bits, and both bytes must already exist in the string.
void Put16(std::string* bytes, std::size_t offset, unsigned value) {
  (*bytes)[offset] = static_cast<char>(value & 0xFF);
  (*bytes)[offset + 1] = static_cast<char>(value >> 8);
}

struct BadFile {
  const char* what;
  // Takes the good bytes by value, so a case may change them without spoiling the next one. A
  // plain function pointer means the lambdas cannot capture anything.
  std::string (*make)(std::string good);
  const char* cause;  // part of the message
};

const BadFile kBadFiles[] = {
    {"empty", [](std::string) { return std::string(); }, "empty"},
    {"shorter than a header", [](std::string good) { return good.substr(0, 20); }, "too short"},
    {"cut inside the descriptors", [](std::string good) { return good.substr(0, 60); },
     "header length"},
    {"dBASE II version byte",
     [](std::string good) {
       good[0] = 0x02;
       return good;
     },
     "version"},
    {"header length not 32n+1",
     [](std::string good) {
       Put16(&good, 8, 96);
       return good;
     },
     "header length 96"},
    {"header length past the end",
     [](std::string good) {
       // 6401 has the valid form 32n+1, so the form cannot be the reason for refusal; only the
       // comparison with the 128 bytes of the file can.
       Put16(&good, 8, 32 * 200 + 1);
       return good;
     },
     "past the end"},
    {"no 0x0D after the descriptors",
     [](std::string good) {
       good[kHeaderLength - 1] = ' ';
       return good;
     },
     "0x0D"},
    {"0x0D before the header length says",
     [](std::string good) {
       // Offset 64 is where the second descriptor starts, so the list ends after one field while
       // the header length still says 97.
       good[64] = 0x0D;
       return good;
     },
     "descriptors end"},
    {"record length lies",
     [](std::string good) {
       Put16(&good, 10, 900);
       return good;
     },
     "record length in header (900) does not match the fields (15)"},
    {"record count far past the end",
     [](std::string good) {
       // Offset 4 is the low byte of the record count. A hundred records would need 97 + 100 * 15
       // = 1597 bytes.
       good[4] = 100;
       return good;
     },
     "counts 100 records"},
    {"field of length 0",
     [](std::string good) {
       // The first descriptor starts at 32; within it the name takes bytes 0 to 10, the type is at
       // 11 and the length at 16.
       good[32 + 16] = 0;
       return good;
     },
     "length 0"},
    {"unknown field type",
     [](std::string good) {
       good[32 + 11] = 'Z';
       return good;
     },
     "unknown type"},
    {"field without a name",
     [](std::string good) {
       std::memset(&good[32], 0, 11);
       return good;
     },
     "no name"},
    {"garbage",
     [](std::string) {
       // The fixed seed gives the same bytes on every run, so a failure can be repeated. Which
       // check refuses them is left open: the empty cause is found in any message.
       std::mt19937 random(7);
       std::string bytes(3000, '\0');
       for (char& c : bytes) c = static_cast<char>(random());
       bytes[0] = 0x03;
       return bytes;
     },
     ""},
};

TEST(TableOpen, DamagedFilesGiveANegativeStatusAndSayWhy) {
  ScratchDir dir;
  const std::string good = GoodTable(dir);
  const std::string path = dir.File("BAD.DBF");
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.what);
    const std::string bytes = bad.make(good);
    tableutil::WriteFile(path, bytes);
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    tableutil::CapturedErr err;
    EXPECT_LT(table.OpenTable(path.c_str()), 0);
    const std::string message = err.Stop();
    EXPECT_NE(message.find("BAD.DBF: "), std::string::npos) << message;
    EXPECT_NE(message.find(bad.cause), std::string::npos) << message;
    EXPECT_FALSE(table.IsOpen());
    EXPECT_EQ(tableutil::ReadFile(path), bytes) << "a refused file is left as it was";
  }
}

TEST(TableOpen, MissingFileIsNotOpenedSilentlyWhenAskedTo) {
  ScratchDir dir;
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  tableutil::CapturedErr err;
  EXPECT_EQ(table.OpenTable(dir.File("NONE.DBF").c_str()), xbase::kNotOpened);
  EXPECT_EQ(err.Stop(), "");
  // The setting changes only what is printed; the status stays kNotOpened.
  xbase::ReportOpenFailure(program.context, true);
  tableutil::CapturedErr loud;
  EXPECT_EQ(table.OpenTable(dir.File("NONE.DBF").c_str()), xbase::kNotOpened);
  EXPECT_NE(loud.Stop().find("NONE.DBF: "), std::string::npos);
}

struct CountCase {
  const char* what;
  unsigned header_count;
  // A hex escape takes in every hex digit after it, so the cut record is written as two adjoining
  // literals; joined in one, the digits 3333 would become part of the escape.
  std::string tail;  // what follows the two good records
  // Twenty zero bytes are longer than one record of 15, yet that case still expects 2: length
  // alone does not make a record.
  long expected;
  std::string tail_kept;  // by an open for writing that changes nothing
};

TEST(TableOpen, RecordCountIsRepairedFromTheWholeRecords) {
  const CountCase cases[] = {
      {"count never updated after two appends", 0, "\x1A", 2, "\x1A"},
      {"count one short, no end marker", 1, "", 2, ""},
      // Other programs would read it as a third record.
      {"last record cut short", 3,
       "\x20"
       "3333",
       2, "\x1A"},
      {"count includes a record that never came", 3, "\x1A", 2, "\x1A"},
      {"bytes after the end marker are not records", 2, std::string("\x1A") + std::string(40, 'x'),
       2, std::string("\x1A") + std::string(40, 'x')},
      {"zeros of an append that stopped", 2, std::string(20, '\0'), 2, "\x1A"},
  };
  ScratchDir dir;
  const std::string good = GoodTable(dir);
  // Leaves off the end marker, so that each case supplies everything after byte 127 itself.
  const std::string records = good.substr(0, kHeaderLength + 2 * kRecordLength);
  const std::string path = dir.File("COUNT.DBF");
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = records + c.tail;
    bytes[4] = static_cast<char>(c.header_count);
    tableutil::WriteFile(path, bytes);
    tableutil::ProgramContext program;
    xbase::Table table(program.context);
    // A caller that wants other fields gets a table nothing was repaired in.
    for (const xbase::FieldSpec* wanted : {kOtherFields, kOneFieldFewer, kOneFieldMore}) {
      // The requirement stays in the context for later opens until another call replaces it.
      xbase::RequireFields(program.context, wanted);
      tableutil::CapturedErr err;
      // The qualified name is the library's status, not the field list of the same name above.
      EXPECT_EQ(table.OpenTable(path.c_str()), xbase::kOtherFields);
      EXPECT_EQ(err.Stop(), "");
      EXPECT_FALSE(table.IsOpen());
      EXPECT_EQ(tableutil::ReadFile(path), bytes);
    }
    // Field names match whatever their case, so this list is accepted and the repair goes ahead.
    xbase::RequireFields(program.context, kFieldsInLowerCase);
    ASSERT_EQ(table.OpenTable(path.c_str()), 0);
    ASSERT_EQ(table.CloseTable(), 0);
    xbase::RequireFields(program.context, nullptr);
    const std::string kept = tableutil::ReadFile(path);
    EXPECT_EQ(kept[4], 2);
    // Byte 4 is skipped because the repair may change it; the rest of the header and both records
    // must come through untouched.
    EXPECT_EQ(kept.substr(0, 4), records.substr(0, 4));
    EXPECT_EQ(kept.substr(5), records.substr(5) + c.tail_kept);

    // The open above has already repaired the file, so the damaged bytes are put back for the
    // append to start from.
    tableutil::WriteFile(path, bytes);
    ASSERT_EQ(table.OpenTable(path.c_str()), 0);
    EXPECT_EQ(table.RecordCount(), c.expected);
    ASSERT_EQ(table.GoTo(2), 0);
    EXPECT_EQ(tableutil::FieldText(table, 1), "222222");
    ASSERT_EQ(table.AppendBlank(), 0);
    tableutil::SetField(table, 1, "333333");
    // The new record was not committed, so closing has to write it.
    ASSERT_EQ(table.CloseTable(), 0);
    const std::string after = tableutil::ReadFile(path);
    // 97 + 45 + 1 = 143 bytes whatever the tail was. With the marker and 40 stray bytes the file
    // began at 168, so it must also shrink.
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kHeaderLength + 3 * kRecordLength + 1));
    EXPECT_EQ(after[4], 3);
    EXPECT_EQ(after.substr(kHeaderLength + 2 * kRecordLength, 7), " 333333");
    EXPECT_EQ(after.back(), '\x1A');
  }
}

// Runs body in a child process and returns its exit status.
template <typename Body>
int InChild(Body body) {
  const pid_t child = ::fork();
  // _exit runs no destructors of the parent's objects copied by the fork and flushes no inherited
  // stdio buffers. Only the low 8 bits of the result survive, so body should return 0 to 255.
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 stands for a child that did not exit normally, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TableOpen, ASecondProcessIsLockedOutAfterOneRetryAndTouchesNothing) {
  ScratchDir dir;
  const std::string path = dir.File("PHONES.DBF");
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  ASSERT_EQ(table.CreateTable(path.c_str(), tableutil::kPhoneFields, tableutil::kPhoneTags), 0);
  ASSERT_EQ(table.AppendBlank(), 0);
  tableutil::SetField(table, 1, "010-1234567");
  ASSERT_EQ(table.CommitRecord(), 0);
  ASSERT_EQ(table.GoTop(), 0);
  // Taken while the table is still open here, after this process's last change, so a later
  // difference would come from the child.
  const std::string dbf_before = tableutil::ReadFile(path);
  const std::string mdx_before = tableutil::ReadFile(dir.File("PHONES.MDX"));

  const auto start = std::chrono::steady_clock::now();
  const int status = InChild([&] {
    tableutil::ProgramContext other;
    xbase::Table second(other.context);
    return tableutil::OpenWithIndex(second, path, tableutil::kPhoneTags);
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, xbase::kLocked);
  EXPECT_LE(waited, std::chrono::milliseconds(2500)) << "one retry, after the second changes";
  EXPECT_EQ(tableutil::ReadFile(path), dbf_before);
  EXPECT_EQ(tableutil::ReadFile(dir.File("PHONES.MDX")), mdx_before);

  ASSERT_EQ(table.CloseTable(), 0);
  // The same open succeeds once the table is closed, which shows that the open table caused the
  // refusal.
  EXPECT_EQ(InChild([&] {
              tableutil::ProgramContext other;
              xbase::Table second(other.context);
              return tableutil::OpenWithIndex(second, path, tableutil::kPhoneTags);
            }),
            0);
}

TEST(TableOpen, ShutdownClosesEveryTableStillOpen) {
  ScratchDir dir;
  xbase::Context* context = xbase::LibraryInit();
  ASSERT_NE(context, nullptr);
  xbase::SafeCreate(*context, false);
  // Held by pointer so that the test can destroy the table after its context.
  auto table = std::make_unique<xbase::Table>(*context);
  ASSERT_EQ(table->CreateTable(dir.File("T.DBF").c_str(), kFields, nullptr), 0);
  ASSERT_EQ(table->AppendBlank(), 0);
  // Left uncommitted, so the shutdown must write the record as well as close the file.
  tableutil::SetField(*table, 1, "999999");
  xbase::LibraryShutdown(context);
  EXPECT_FALSE(table->IsOpen());
  // The destructor runs with a dangling context, so a table closed by the shutdown must not use it
  // again.
  table.reset();  // after the context is gone
  const std::string bytes = tableutil::ReadFile(dir.File("T.DBF"));
  // 97 + 15 + 1 = 113 bytes: the header, the one record and the end marker.
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(kHeaderLength + kRecordLength + 1));
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[14], 0);
}

}  // namespace
