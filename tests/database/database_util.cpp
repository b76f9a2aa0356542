/*
 * Prepares the place the database tests run in and rebuilds the text they expect. ScratchDir moves
 * the whole process into a new directory, so relative names such as BBS.DBF land there until its
 * destructor goes back. DbfRecords slices a table file by the numbers in its header, and Line
 * builds a listing row from Padded columns.
 */
#include "database/database_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "xbase/table.h"

namespace testutil {

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/valkr_database_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
  previous_ = std::filesystem::current_path().string();
  if (chdir(path_.c_str()) != 0) std::abort();
}

ScratchDir::~ScratchDir() {
  // The process must leave the directory before it is removed; if the way back fails, nothing is
  // removed.
  if (chdir(previous_.c_str()) != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> DbfRecords(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<std::string> records;
  if (bytes.size() < 32) return records;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  // Header numbers are little-endian: bytes 6, 0, 0, 0 at offset 4 give a count of 6. The loop
  // below also stops at the first record that the file does not hold whole.
  std::size_t count =
      byte(4) | byte(5) << 8 | byte(6) << 16 | static_cast<std::size_t>(byte(7)) << 24;
  std::size_t header = byte(8) | byte(9) << 8;
  std::size_t width = byte(10) | byte(11) << 8;
  for (std::size_t i = 0; i < count && header + (i + 1) * width <= bytes.size(); ++i) {
    records.push_back(bytes.substr(header + i * width, width));
  }
  return records;
}

std::string Trimmed(const std::string& text) {
  std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string Padded(const std::string& text, std::size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  return padded;
}

std::string Today() {
  xbase::Date today;
  xbase::DateToday(today);
  return xbase::DateFormat(today, "DD/MM/CCYY");
}

std::string Line(const std::string& number, const std::string& name, const std::string& sysop,
                 const std::string& flags) {
  // 14 + 1 + 30 + 1 + 27 + 1 columns and five flags make 79, the length of the dashed rule in
  // TitleBlock.
  return Padded(number, 14) + " " + Padded(name, 30) + " " + Padded(sysop, 27) + " " + flags + "\n";
}

std::string TitleBlock(const std::string& title) {
  return "\n" + title + "\n\n" +
         "Telefoonnummer BBS-naam                       Sysop-naam                  AOBNM\n" +
         std::string(79, '-') + "\n\n";
}

}  // namespace testutil
