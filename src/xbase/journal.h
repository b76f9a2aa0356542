// Records appended to a table wait in a small journal file beside it, mapped
// into memory, and go to the table's file about a megabyte at a time.
//
// Why: a record stored through a mapping is in the system's page cache at
// once, so a killed process loses none of them; but a table's file that
// grows record by record costs the system a new page, its zero-fill and a
// write fault every four records, which made an import twice as slow as
// writing the same bytes in large pieces.  The journal's pages are made
// once and used again and again, and the table's file grows by large
// writes only.
//
// Its file: a header of 64 bytes (the text "VALKRJNL", the header and
// record lengths of the table, the number of records the table held before
// the first one waiting, and the number waiting), then the records waiting,
// one after another.  The number waiting is stored after the record it
// counts, so a process killed part-way through a store leaves that record
// not counted; it is zeroed before the number of records before is moved
// on, so a kill between the two leaves nothing to write twice.  The next
// open for writing writes what a journal counts into the table (Recover),
// where writing a record again that reached the table already gives the
// same bytes.
#ifndef VALKR_XBASE_JOURNAL_H_
#define VALKR_XBASE_JOURNAL_H_

#include <cstdint>
#include <string>

#include "xbase/file.h"

namespace xbase {

class AppendJournal {
 public:
  AppendJournal() = default;
  ~AppendJournal() { Close(); }
  AppendJournal(const AppendJournal&) = delete;
  AppendJournal& operator=(const AppendJournal&) = delete;

  // A new, empty journal at path for a table that holds records records;
  // false when the system refuses one (appends then go to the table's file
  // directly).
  bool Start(const std::string& path, int header_length, int record_length, long records);
  bool active() const { return map_ != nullptr; }
  long waiting() const;
  // The record number the next Add gives.
  long next_record() const { return before_ + waiting() + 1; }
  bool Holds(long record) const {
    return active() && record > before_ && record <= before_ + waiting();
  }
  const char* Record(long record) const;
  bool Full() const { return waiting() == capacity_; }
  // One more record waiting: a whole record, never torn by a kill.
  void Add(const char* record);
  // The records waiting written to the table, with the end marker behind
  // them, in one write; then none wait.  errno-style; on failure they are
  // still waiting.
  int Flush(File& table);
  // Unmaps and closes; the file stays, with what it holds.
  void Close();
  // Close, then the file is removed (after a Flush, it holds nothing).
  void Remove();

  // What a journal left at path by a stopped process holds is written into
  // the table, whose file holds records records: *written is then true and
  // *records counts the records it gave, and the caller removes the journal
  // once the records are safe.  A journal holding nothing is removed here.
  // One that belongs to another state of the table is put aside under a
  // name of its own (*note says so) and nothing is written.  errno-style.
  static int Recover(const std::string& path, File& table, int header_length, int record_length,
                     long* records, bool* written, std::string* note);

 private:
  int fd_ = -1;
  std::string path_;
  char* map_ = nullptr;
  std::size_t map_size_ = 0;
  int header_length_ = 0;
  int record_length_ = 0;
  long capacity_ = 0;
  long before_ = 0;
};

}  // namespace xbase

#endif  // VALKR_XBASE_JOURNAL_H_
