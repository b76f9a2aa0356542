/*
 * Gives a test a private working folder, runs the importer in it and reads the resulting table
 * back as plain maps. A ScratchFolder must exist before the import, since its constructor makes
 * the LibraryContext the database works with and changes the current directory, against which the
 * relative file names resolve. Import leaves Database open, and ReadRecords closes it before it
 * parses the bytes of BBS.DBF.
 */
#include "lists/lists_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "lists/bbslijst.h"
#include "xbase/table.h"

namespace liststest {

// The line only grows, and a later text overwrites an earlier one where they overlap: {0,"ab"} and
// {5,"c"} give "ab   c", six characters.
std::string Columns(std::initializer_list<std::pair<int, std::string>> fields) {
  std::string line;
  for (const auto& [column, text] : fields) {
    if (line.size() < column + text.size()) line.resize(column + text.size(), ' ');
    line.replace(static_cast<std::size_t>(column), text.size(), text);
  }
  return line;
}

void SetLine(const std::string& line) {
  std::memset(LineBuffer, 0, sizeof LineBuffer);
  // At most 255 bytes are copied, so a longer line is cut and still ends in a NUL.
  std::memcpy(LineBuffer, line.data(), std::min<std::size_t>(line.size(), 255));
}

ScratchFolder::ScratchFolder() {
  char pattern[] = "/tmp/valkr_lists_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
  previous_ = std::filesystem::current_path().string();
  if (chdir(path_.c_str()) != 0) std::abort();
  // The settings the program makes before its work.
  LibraryContext = xbase::LibraryInit();
  xbase::AutoOpenIndex(*LibraryContext, false);
  xbase::ReportOpenFailure(*LibraryContext, false);
  xbase::SafeCreate(*LibraryContext, false);
  xbase::LockRetries(*LibraryContext, 2);
  console::ResetSpin();
}

void ScratchFolder::CloseDatabase() {
  // Deleting null does nothing, so a test may close the database and the destructor may do so
  // again.
  delete Database;
  Database = nullptr;
}

ScratchFolder::~ScratchFolder() {
  CloseDatabase();
  xbase::LibraryShutdown(LibraryContext);
  LibraryContext = nullptr;
  if (chdir(previous_.c_str()) != 0) return;
  // With an error code remove_all reports failure without throwing filesystem errors out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Import(const std::vector<std::string>& files, bool all_nodes, std::string* err) {
  CapturedOutput output;
  for (const std::string& file : files) ImportListFile(file.c_str(), all_nodes);
  output.Stop();
  if (err != nullptr) *err = output.err();
  return output.out();
}

namespace {

unsigned Little(const std::string& bytes, std::size_t at, int size) {
  unsigned value = 0;
  // Goes from the highest byte down, as the lowest is stored first: bytes 0x34 0x12 give 0x12 *
  // 256 + 0x34 = 4660.
  for (int i = size - 1; i >= 0; --i) {
    value = value * 256 + static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// Read straight from the file's bytes, so that the check does not go
// through the table library it checks.
std::vector<Record> ReadRecords(ScratchFolder& folder) {
  folder.CloseDatabase();
  std::string dbf = ReadFile("BBS.DBF");
  std::vector<Record> records;
  if (dbf.size() < 32) return records;
  unsigned count = Little(dbf, 4, 4);
  unsigned header = Little(dbf, 8, 2);
  unsigned width = Little(dbf, 10, 2);
  std::vector<std::pair<std::string, unsigned>> fields;
  // Field descriptors take 32 bytes each up to a 0x0D byte, so a header of 97 bytes holds two.
  for (std::size_t at = 32; at + 32 <= header && dbf[at] != '\x0d'; at += 32) {
    fields.emplace_back(std::string(dbf.c_str() + at), static_cast<unsigned char>(dbf[at + 16]));
  }
  for (unsigned r = 0; r < count; ++r) {
    std::size_t at = header + static_cast<std::size_t>(r) * width;
    if (at + width > dbf.size()) break;
    Record record;
    // Skips the deletion mark, so records marked deleted are returned too.
    std::size_t offset = at + 1;
    for (const auto& [name, length] : fields) {
      record[name] = TrimRight(dbf.substr(offset, length));
      offset += length;
    }
    records.push_back(record);
  }
  return records;
}

Record FindRecord(const std::vector<Record>& records, const std::string& number) {
  for (const Record& record : records) {
    if (record.at("TELEFOONNR") == number) return record;
  }
  return {};
}

}  // namespace liststest
