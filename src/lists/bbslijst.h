// The reader of one list file and the detection of its layout.
#ifndef VALKR_LISTS_BBSLIJST_H_
#define VALKR_LISTS_BBSLIJST_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The one line buffer of the run: at most 255 characters, then NUL; cleared
// before every read, so bytes after the line's end are 0.
extern char LineBuffer[256];

class BBSLIJST {
 public:
  // A file that cannot be read, or that is one of the program's own
  // (BBS.DBF, BBS.MDX, ... in the database folder, by whatever name or
  // link), is read as an empty one.
  explicit BBSLIJST(const char* file_name);
  // Closes the file; says on standard error why it was not read, or not
  // to its end, if so; prints the summary.
  virtual ~BBSLIJST();
  BBSLIJST(const BBSLIJST&) = delete;
  BBSLIJST& operator=(const BBSLIJST&) = delete;

  // Clears LineBuffer and reads the next line into it; false when the file
  // has no more.  A last line needs no line feed.
  bool ReadLine();
  // One more entry read in: only while the table takes them, so that the
  // summary counts no entry of a table that failed.
  void CountEntry();
  bool good() const;
  // The length of a plain file (0 for a pipe or device), and the bytes read
  // from it that ReadLine has not yet taken: with 257 or more, the next
  // ReadLine makes no system call (a line takes at most 255 characters and
  // its CR LF).
  long long FileBytes() const;
  std::size_t BytesAhead() const;

  char* Cursor = nullptr;
  char NodeText[15] = {};
  std::int16_t Zone = 0;
  std::int16_t Net = 0;
  std::int16_t Node = 0;
  std::int16_t RemarkIndex = 0;
  std::int16_t EntryOpen = 0;
  bool AllNodes = false;

 private:
  struct Source;
  std::string file_name_;
  Source* source_ = nullptr;
  // The table took entries when the file was opened: a failure of the
  // table during the file then came with the last entry counted.
  bool table_took_entries_ = false;

 public:
  // Wider than the original's 16 bits so that the printed count never wraps.
  // On a cache line of its own: while a nodelist is read ahead, another
  // thread reads the file and sets the address members for every line, and
  // this one counts the entries.
  alignas(64) long EntryCount = 0;
};

// Imports one list file: reader, detection chain, the layout's importer.
void ImportListFile(const char* file_name, bool all_nodes);

// A list file named on the command line that is not read: one line on
// standard error names it and the cause (listtext), and the run counts as
// failed.
void ReportListNotRead(const char* file_name, const char* cause);

#endif  // VALKR_LISTS_BBSLIJST_H_
