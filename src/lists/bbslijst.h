// The reader of one list file and the detection of its layout.
#ifndef VALKR_LISTS_BBSLIJST_H_
#define VALKR_LISTS_BBSLIJST_H_

#include <cstddef>
#include <cstdint>

// The one line buffer of the run: at most 255 characters, then NUL; cleared
// before every read, so bytes after the line's end are 0.
extern char LineBuffer[256];

class BBSLIJST {
 public:
  explicit BBSLIJST(const char* file_name);
  virtual ~BBSLIJST();  // closes the file and prints the summary
  BBSLIJST(const BBSLIJST&) = delete;
  BBSLIJST& operator=(const BBSLIJST&) = delete;

  // Clears LineBuffer and reads the next line into it; false when the file
  // has no more.  A last line needs no line feed.
  bool ReadLine();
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
  Source* source_ = nullptr;

 public:
  // Wider than the original's 16 bits so that the printed count never wraps.
  // On a cache line of its own: while a nodelist is read ahead, another
  // thread reads the file and sets the address members for every line, and
  // this one counts the entries.
  alignas(64) long EntryCount = 0;
};

// Imports one list file: reader, detection chain, the layout's importer.
void ImportListFile(const char* file_name, bool all_nodes);

#endif  // VALKR_LISTS_BBSLIJST_H_
