// Helpers of the reliability tests: scratch folders, running the real
// program, generated nodelists, and the consistency check of a table and
// its production index, made with our own library and with readers we did
// not write (Perl XBase for records and index, Python dbfread for records).
#ifndef VALKR_TESTS_RELIABILITY_RELIABILITY_UTIL_H_
#define VALKR_TESTS_RELIABILITY_RELIABILITY_UTIL_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "common/file_bytes.h"

namespace reliability {

// A fresh folder under /tmp; removed with its files by RemoveTree.
std::string MakeScratchDir(const std::string& tag);
void RemoveTree(const std::string& path);
// Copies the plain files of one folder into another (the latter emptied
// first).
void CopyFolder(const std::string& from, const std::string& to);
using testcommon::FileExists;
using testcommon::ReadFile;
using testcommon::WriteFile;
// Gives the file a last-write time at noon of that day, local time, so
// that the import stamps that date.
void SetFileDate(const std::string& path, int year, int month, int day);

// The current directory for one scope: the library and the program's
// commands open their files by bare name.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

// Standard output and standard error of the process, sent to files while
// the object lives, so that in-process runs of the commands can be read.
class CapturedConsole {
 public:
  explicit CapturedConsole(const std::string& path_prefix);
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  // Ends the capture (once) and returns what was written.
  void Finish();
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  std::string out_path_, err_path_;
  std::string out_, err_;
  int saved_out_ = -1, saved_err_ = -1;
  bool finished_ = false;
};

// The in-process equivalent of the driver's start and shutdown: the library
// context with the program's four settings, and the run's database object.
void StartLibrary();
void StopLibrary();

// The built program.
std::string ValkrBinary();

struct RunResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out, err;
};

struct Child {
  pid_t pid = -1;
  std::string out_path, err_path;
};

// Starts valkr in dir with the arguments; its output goes to files beside
// dir.  A file size limit (bytes, RLIMIT_FSIZE) makes every write past it
// fail as on a full disk: a write that crosses it comes up short, one
// beyond it fails with EFBIG.
Child StartValkr(const std::string& dir, const std::vector<std::string>& args,
                 long file_size_limit = -1);
// As StartValkr, with the child in a process group of its own, for a child
// the test stops with SIGSTOP: when a process group that holds a stopped
// process is left with no parent outside it (the shell job that started
// the tests ends meanwhile), the system sends the whole group SIGHUP.
Child StartValkrInOwnGroup(const std::string& dir, const std::vector<std::string>& args);
RunResult WaitValkr(const Child& child);
RunResult RunValkr(const std::string& dir, const std::vector<std::string>& args,
                   long file_size_limit = -1);

// A national number 0AA-SSSSSSS (or 0AAA-SSSSSS) in nodelist form 31-AA-...
std::string NodelistPhone(const std::string& national);
// A nodelist whose node lines carry these telephone numbers (national
// Dutch numbers, or foreign ones written with their country code, which
// are only imported with /ALLNL).  version goes into every name, so that
// two lists with the same numbers give different field values.
std::string NodelistText(const std::vector<std::string>& numbers, const std::string& version);
// count distinct valid Dutch numbers, all eleven characters long, so that
// none is the beginning of another; seed chooses which.
std::vector<std::string> DutchNumbers(int count, int seed);

// One record as the .DBF holds it.
struct Record {
  long number = 0;  // 1-based
  bool deleted = false;
  std::string phone;  // TELEFOONNR with its trailing blanks removed
  std::string bytes;  // the whole record, deletion mark first
};

struct IndexEntry {
  std::string key;  // trailing blanks removed
  long record = 0;
  bool operator==(const IndexEntry& other) const = default;
};

// What our own library reads: the records in record order, and the entries
// of tag NUMMER in tag order, straight from the .MDX.
struct TableContents {
  int open_status = -1;
  std::vector<Record> records;
  std::vector<IndexEntry> index;
  std::vector<std::string> NumbersInUse() const;  // phones of records not deleted
};

// Reads with our library in a fresh context with the program's settings.
// base is BBS or BBSOLD.
TableContents ReadOwn(const std::string& dir, const std::string& base);

// Problems found in the table and its index, none when they agree:
//   - the table opens with its index (status 0) in a fresh context;
//   - the index is in key order, equal keys in record order;
//   - every index entry names an existing record whose TELEFOONNR is its key;
//   - every record not marked deleted is in the index exactly once, and is
//     found by its number through the library's seek;
//   - with independent set, Perl XBase and index_dump see the same records
//     and the same index entries, dbfread the same numbers in use, and
//     mdxcheck.py finds the B-tree sound.
// contents, when given, receives what our library read.
std::vector<std::string> CheckConsistency(const std::string& dir, const std::string& base,
                                          bool independent, TableContents* contents = nullptr);

// The same view through the independent readers.
std::vector<Record> ReadWithPerl(const std::string& dir, const std::string& dbf,
                                 std::string* error);
std::vector<IndexEntry> ReadIndexWithPerl(const std::string& dir, const std::string& mdx,
                                          std::string* error);
std::vector<std::string> ReadNumbersWithDbfread(const std::string& dir, const std::string& dbf,
                                                std::string* error);

// number -> record bytes of the records in use.
std::map<std::string, std::string> RecordsByNumber(const TableContents& contents);

std::string Join(const std::vector<std::string>& lines);

}  // namespace reliability

#endif  // VALKR_TESTS_RELIABILITY_RELIABILITY_UTIL_H_
