// Helpers of the list-import tests: lines built at fixed columns, a scratch
// folder with the table library set up as the program sets it up, captured
// standard output and error, and reading records back from BBS.DBF.
#ifndef VALKR_TESTS_LISTS_LISTS_UTIL_H_
#define VALKR_TESTS_LISTS_LISTS_UTIL_H_

#include "common/captured_output.h"
#include "common/file_bytes.h"
#include "common/run_command.h"
#include "common/shared_files.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace liststest {

// A line with every text at its 0-based column and blanks between.
std::string Columns(std::initializer_list<std::pair<int, std::string>> fields);

// Puts a line into LineBuffer as ReadLine would: NUL after its end.
void SetLine(const std::string& line);

using testcommon::FileExists;
using testcommon::ReadFile;
using testcommon::WriteFile;

// A fresh folder under /tmp as the current directory, with LibraryContext
// set up; the database object and the library are shut down on leaving.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // Closes Database so that every pending change reaches BBS.DBF.
  void CloseDatabase();

 private:
  std::string path_;
  std::string previous_;
};

using CapturedOutput = testcommon::CapturedOutput;

// Imports the files with their output captured; returns standard output.
std::string Import(const std::vector<std::string>& files, bool all_nodes = false,
                   std::string* err = nullptr);

// Every record of BBS.DBF in record order: field name to its text with
// trailing blanks removed.  Closes Database first.
using Record = std::map<std::string, std::string>;
std::vector<Record> ReadRecords(ScratchFolder& folder);
// The record of one telephone number, or an empty map.
Record FindRecord(const std::vector<Record>& records, const std::string& number);

// Runs a shell command; its standard output is returned in output.
using testcommon::RunCommand;

}  // namespace liststest

#endif  // VALKR_TESTS_LISTS_LISTS_UTIL_H_
