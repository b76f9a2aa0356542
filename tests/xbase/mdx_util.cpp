/*
 * Builds small tables for the index tests, runs outside programs on the finished files, and turns
 * a dump into the same Entries form that a walk of a tag gives, so a test can compare the two
 * lists directly. RunCommand serves both outside readers: IndexDump cuts its output into keys and
 * record numbers, while MdxCheckProblems hands it on as text when the exit status is not 0.
 * WriteMinimalDbf and DbfColumn write and read the same table layout by fixed byte offsets. The
 * list of scratch folders is filled during the tests and emptied from disk at program exit.
 */
#include "xbase/mdx_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "xbase/status.h"

namespace mdxtest {

namespace {

// The scratch folders of this test program, removed when it ends.
struct ScratchFolders {
  std::vector<std::string> paths;
  ~ScratchFolders() {
    for (const auto& path : paths) {
      // The overload with an error code reports a file system error without throwing; an exception
      // leaving a destructor would end the program.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

ScratchFolders scratch_folders;

}  // namespace

// mkdtemp overwrites the six X's in place, so the pattern is a writable array, and the result
// points into it until it is copied into the returned string. On failure the test is marked failed
// and /tmp is returned, but not listed, so the clean-up does not remove /tmp itself.
std::string ScratchDir() {
  char pattern[] = "/tmp/valkr_mdx_XXXXXX";
  const char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  if (made == nullptr) return "/tmp";
  scratch_folders.paths.push_back(made);
  return made;
}

std::string SharedPath(const std::string& relative) { return testcommon::SharedPath(relative); }

namespace {

void PutU16(std::string* bytes, std::size_t at, unsigned value) {
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Low byte first: 3000 is 0x0BB8 and is stored as B8 0B 00 00.
void PutU32(std::string* bytes, std::size_t at, unsigned long value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void WriteMinimalDbf(const std::string& path, const std::vector<DbfField>& fields,
                     const std::vector<std::string>& records) {
  // A 32-byte header, 32 bytes for each field and the closing 0x0D: four fields give 161. The
  // record length starts at 1 for the deletion flag.
  std::size_t header_length = 32 + 32 * fields.size() + 1;
  unsigned record_length = 1;
  for (const auto& field : fields) record_length += static_cast<unsigned>(field.length);
  std::string bytes(header_length, '\0');
  bytes[0] = 0x03;
  bytes[1] = 124;
  bytes[2] = 1;
  bytes[3] = 1;
  PutU32(&bytes, 4, records.size());
  PutU16(&bytes, 8, static_cast<unsigned>(header_length));
  PutU16(&bytes, 10, record_length);
  bytes[28] = 0x01;  // a production index belongs to the table
  bytes[29] = 0x1B;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t at = 32 + 32 * i;
    // At most 10 bytes of the name are copied, so the eleventh stays zero and ends the name for
    // DbfColumn.
    std::memcpy(&bytes[at], fields[i].name.data(),
                std::min<std::size_t>(fields[i].name.size(), 10));
    bytes[at + 11] = fields[i].type;
    bytes[at + 16] = static_cast<char>(fields[i].length);
  }
  bytes[header_length - 1] = 0x0D;
  for (const auto& record : records) {
    // The leading blank marks the record as not deleted. The resize pads or cuts each row to one
    // length, which finding record i by multiplication depends on.
    std::string row = " " + record;
    row.resize(record_length, ' ');
    bytes += row;
  }
  bytes += '\x1A';
  WriteFile(path, bytes);
}

// Reads to the end of the output before pclose waits for the command, and appends by count, so
// zero bytes survive. The status is -1 when the pipe can't be opened or the command did not exit
// normally.
std::string RunCommand(const std::string& command, int* exit_status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *exit_status = -1;
    return output;
  }
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int status = pclose(pipe);
  *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

Entries IndexDump(const std::string& mdx_path, const std::string& tag, int key_length) {
  int exit_status = 0;
  std::string output = RunCommand("index_dump '" + mdx_path + "' '" + tag + "' 2>&1", &exit_status);
  EXPECT_EQ(exit_status, 0) << output.substr(0, 400);
  // A line is the raw key, a blank, the record number; keys may hold any
  // byte, line feeds too, so the key is cut by its length.
  Entries entries;
  std::size_t at = 0;
  const std::size_t length = static_cast<std::size_t>(key_length);
  while (at < output.size()) {
    // The shortest line is the key, a blank and one more byte. With 16-byte keys, record 7 takes
    // 19 bytes: the blank at 16, the digit at 17, the line feed at 18.
    if (at + length + 2 > output.size() || output[at + length] != ' ') {
      ADD_FAILURE() << "index_dump line not understood at byte " << at << ": "
                    << output.substr(at, 80);
      break;
    }
    std::string key = output.substr(at, length);
    // The search starts behind the blank, so a line feed inside the key does not end the line.
    std::size_t end = output.find('\n', at + length + 1);
    if (end == std::string::npos) end = output.size();
    entries.emplace_back(
        key, static_cast<std::uint32_t>(std::strtoul(
                 output.substr(at + length + 1, end - at - length - 1).c_str(), nullptr, 10)));
    at = end + 1;
  }
  return entries;
}

// Empty also comes back when MdxCheckOrSkip says no, so the caller's comparison with "" then holds
// without a check.
std::string MdxCheckProblems(const std::string& dbf_path, const std::string& mdx_path) {
  if (!testcommon::MdxCheckOrSkip()) return std::string();
  int exit_status = 0;
  std::string output = RunCommand("/usr/bin/python3 '" + SharedPath("tools/mdxcheck.py") + "' '" +
                                      dbf_path + "' '" + mdx_path + "' 2>&1",
                                  &exit_status);
  return exit_status == 0 ? std::string() : output;
}

std::vector<std::string> DbfColumn(const std::string& dbf_path, const std::string& field) {
  std::string bytes = ReadFile(dbf_path);
  std::vector<std::string> values;
  if (bytes.size() < 32) return values;
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  std::size_t count = u16(4) | (u16(6) << 16);
  std::size_t header_length = u16(8);
  std::size_t record_length = u16(10);
  // Field data starts behind the deletion flag; the loop adds the lengths of the fields before the
  // wanted one.
  std::size_t offset = 1;
  std::size_t length = 0;
  bool found = false;
  for (std::size_t at = 32; at + 32 <= header_length && bytes[at] != 0x0D; at += 32) {
    std::string name(bytes.data() + at, strnlen(bytes.data() + at, 11));
    std::size_t field_length = static_cast<unsigned char>(bytes[at + 16]);
    if (strcasecmp(name.c_str(), field.c_str()) == 0) {
      length = field_length;
      found = true;
      break;
    }
    offset += field_length;
  }
  EXPECT_TRUE(found) << field << " in " << dbf_path;
  for (std::size_t i = 0; found && i < count; ++i) {
    std::size_t at = header_length + i * record_length + offset;
    // A file shorter than its record count gives a shorter column, so callers compare record
    // numbers with its size.
    if (at + length > bytes.size()) break;
    values.push_back(bytes.substr(at, length));
  }
  return values;
}

// Any status but kOk ends the walk, an error as well as the end, so a failed read shows as a list
// that is too short.
Entries Walk(xbase::MdxTag* tag) {
  Entries entries;
  xbase::MdxCursor cursor;
  for (int status = tag->First(&cursor); status == xbase::kOk; status = tag->Next(&cursor)) {
    entries.emplace_back(cursor.key, cursor.record);
  }
  return entries;
}

// Longer text is cut to length; "CHARLIE" at length 10 gets three blanks.
std::string PadKey(const std::string& text, int length) {
  std::string key = text.substr(0, static_cast<std::size_t>(length));
  key.resize(static_cast<std::size_t>(length), ' ');
  return key;
}

}  // namespace mdxtest
