// Helpers for the database tests: a scratch working directory, captured
// console streams, a library context set up as the program sets it up, and
// small file utilities.
#ifndef VALKR_TESTS_DATABASE_DATABASE_UTIL_H_
#define VALKR_TESTS_DATABASE_DATABASE_UTIL_H_

#include "common/captured_output.h"
#include "common/file_bytes.h"
#include "common/run_command.h"
#include "common/shared_files.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "database/bbsdatabase.h"
#include "xbase/table.h"

namespace testutil {

// Makes a fresh directory under /tmp and changes into it; goes back and
// removes it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

using CapturedOutput = testcommon::CapturedOutput;

// LibraryContext with the program's four settings; Database is destroyed
// and the library shut down on destruction (or by Close).
// Inline, so that test programs that never open a table do not need the
// table library.
class LibrarySession {
 public:
  LibrarySession() {
    LibraryContext = xbase::LibraryInit();
    if (LibraryContext == nullptr) std::abort();
    xbase::AutoOpenIndex(*LibraryContext, false);
    xbase::ReportOpenFailure(*LibraryContext, false);
    xbase::SafeCreate(*LibraryContext, false);
    xbase::LockRetries(*LibraryContext, 2);
  }
  ~LibrarySession() { Close(); }
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;
  void Close() {
    delete Database;
    Database = nullptr;
    if (LibraryContext != nullptr) xbase::LibraryShutdown(LibraryContext);
    LibraryContext = nullptr;
  }
};

using testcommon::FileExists;
using testcommon::ReadFile;
using testcommon::WriteFile;

// Runs a command through /bin/sh; returns its exit status and fills output
// with its standard output.
using testcommon::RunCommand;

// Debian's Python, which has dbfread (not the first python3 on PATH).
constexpr const char* kSystemPython = "/usr/bin/python3";

// The records of a .DBF file in file order, each with its deletion mark,
// read straight from the bytes (not through our table library).
std::vector<std::string> DbfRecords(const std::string& path);
// Field `number` (1-based, as in BbsFields) of a raw BBS record.  (This and
// StoreEntry are inline so that test programs which never open a table do
// not need the table library.)
inline std::string BbsField(const std::string& record, int number) {
  std::size_t offset = 1;
  for (int i = 0; i + 1 < number; ++i) offset += static_cast<std::size_t>(BbsFields[i].length);
  return record.substr(offset, static_cast<std::size_t>(BbsFields[number - 1].length));
}
// The field without its trailing blanks.
std::string Trimmed(const std::string& text);

// The BBS setters that take one text.
using Setter = void (BBSDATABASE::*)(const char*);
struct FieldText {
  Setter setter;
  std::string text;
};
// One list entry as a list reader stores it, with the list's date CCYYMMDD.
inline void StoreEntry(BBSDATABASE& database, long list_date, const std::string& number,
                       const std::vector<FieldText>& fields = {}) {
  xbase::AssignNumber(database.ImportDate, list_date);
  std::vector<char> text(number.begin(), number.end());
  text.push_back('\0');
  database.EndRecord();
  database.StartRecord(text.data());
  for (const FieldText& field : fields) (database.*field.setter)(field.text.c_str());
  database.EndRecord();
}

// A fresh BBS.DBF in a scratch directory, opened quietly as Database.
// Reopen() closes and opens it again (to read the files in between);
// Records() closes it and reads the records from the file.
class TableFixture {
 public:
  TableFixture() { Open(); }
  TableFixture(const TableFixture&) = delete;
  TableFixture& operator=(const TableFixture&) = delete;

  BBSDATABASE& db() { return *Database; }
  void Close() { session_.reset(); }
  void Open() {
    session_ = std::make_unique<LibrarySession>();
    CapturedOutput quiet;
    EnsureDatabase();
  }
  std::vector<std::string> Records() {
    Close();
    return DbfRecords("BBS.DBF");
  }

 private:
  ScratchDir dir_;
  std::unique_ptr<LibrarySession> session_;
};

// A record with this number appended as it stands, without the merge (which
// never makes two records of one number).
inline void AppendRaw(BBSDATABASE& database, const std::string& number, long last_date = 0) {
  xbase::Table& table = *database.table();
  if (table.AppendBlank() != 0) std::abort();
  xbase::AssignText(*table.FieldByNumber(1), number.c_str());
  if (last_date != 0) xbase::AssignNumber(*table.FieldByNumber(39), last_date);
  if (table.CommitRecord() != 0) std::abort();
}

// The text cut or padded with blanks to the width.
std::string Padded(const std::string& text, std::size_t width);

// What the listings print: the date of the run as in the title, one listing
// line of 79 columns, and the title block with its heading.
std::string Today();
std::string Line(const std::string& number, const std::string& name, const std::string& sysop,
                 const std::string& flags);
std::string TitleBlock(const std::string& title);

}  // namespace testutil

#endif  // VALKR_TESTS_DATABASE_DATABASE_UTIL_H_
