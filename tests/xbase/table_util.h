// Helpers for the table tests: scratch folders, whole-file reads and
// writes, captured standard error, and the independent readers (Python's
// dbfread, Perl's index_dump) run as programs.
#ifndef VALKR_TESTS_XBASE_TABLE_UTIL_H_
#define VALKR_TESTS_XBASE_TABLE_UTIL_H_

#include <cstddef>
#include <string>

#include "common/file_bytes.h"
#include "common/shared_files.h"
#include "xbase/table.h"

namespace tableutil {

// A fresh folder under /tmp, removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using testcommon::FileExists;
using testcommon::ReadFile;
using testcommon::WriteFile;
// The header length a .DBF's bytes 8-9 give (while a table is open, its
// file may run on past its records, so the file size does not tell it).
std::size_t HeaderLength(const std::string& dbf_bytes);
bool SameBytes(const std::string& a_path, const std::string& b_path);
void CopyFile(const std::string& from, const std::string& to);

// Runs a shell command; returns its standard output, *status its exit status.
std::string Run(const std::string& command, int* status = nullptr);
std::string Quote(const std::string& text);

// Each record of the table as dbfread reads it: the field values joined by
// "|", one line per record (deleted ones left out, as dbfread does).
std::string DbfReadRecords(const std::string& path, const char* encoding = "cp437");
// What index_dump prints for the tag: one "key record" line per entry.
std::string IndexDump(const std::string& mdx_path, const std::string& tag);

// Standard error of the library while it lives.
class CapturedErr {
 public:
  CapturedErr();
  ~CapturedErr();
  // Stops capturing and returns what was written.
  std::string Stop();

 private:
  int saved_ = -1;
  std::string path_;
  std::string text_;
  bool running_ = false;
};

// A context with every setting as the program uses it: no index opened
// with a table, no message for a missing file, creating overwrites, two
// lock attempts.
struct ProgramContext {
  ProgramContext();
  xbase::Context context;
};

// Open a table (and its production index) the way the program does.
int OpenWithIndex(xbase::Table& table, const std::string& path, const xbase::TagSpec* tags);

// A small table like the BBS table: number, name, date, count, flag.
// Where file times move once per clock tick (kernels before 6.13), a change
// made in the tick of a close would leave the file's times as stamped: a
// test that changes a table behind the library waits a few ticks first.
void WaitForTheFileClockToMove();

extern const xbase::FieldSpec kPhoneFields[];
extern const xbase::TagSpec kPhoneTags[];
// Records of 779 bytes, tagged as kPhoneTags: number, a name and two
// fillers of 254 characters each.  The append journal holds some 330 of
// them in each of its regions.
extern const xbase::FieldSpec kWideFields[];
constexpr int kWideRecordLength = 1 + 16 + 3 * 254;

// Text of a field of the current record, trailing blanks included.
std::string FieldText(xbase::Table& table, int number);
// text cut or filled with blanks to width, as a character field holds it.
std::string Padded(std::string text, std::size_t width);
void SetField(xbase::Table& table, int number, const std::string& text);

}  // namespace tableutil

#endif  // VALKR_TESTS_XBASE_TABLE_UTIL_H_
