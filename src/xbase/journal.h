// Records appended to a table wait in a small journal file beside it, mapped
// into memory, and go to the table's file a quarter of a megabyte at a time.
//
// Why: a record stored through a mapping is in the system's page cache at
// once, so a killed process loses none of them; but a table's file that
// grows record by record costs the system a new page, its zero-fill and a
// write fault every four records, which made an import twice as slow as
// writing the same bytes in large pieces.  The journal's pages are made
// once and used again and again, and the table's file grows by large
// writes only.  The journal has two regions: while one is filled, a thread
// of the journal's own writes the other, full one to the table, so that
// the copy into the system's cache does not hold up the appends.
//
// Its file: a header of 64 bytes (the text "VALKRJNL", the header and
// record lengths of the table, one word of state, the records a region
// holds), then the two regions.  The state word holds the number of records
// the table's file held before the first record waiting, the number
// waiting, and which region holds the first of them (the rest follow in the
// other).  It is stored whole, after the records it counts: a process
// killed at any moment leaves a word that counts only records stored
// whole, and the next open for writing writes them into the table
// (Recover), where a record written again that reached the table already
// gives the same bytes.
#ifndef VALKR_XBASE_JOURNAL_H_
#define VALKR_XBASE_JOURNAL_H_

#include <pthread.h>

#include <atomic>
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

  // A new, empty journal at path for the table at table_path, which holds
  // records records; false when the system refuses one (appends then go
  // to the table's file directly).
  bool Start(const std::string& path, const std::string& table_path, int header_length,
             int record_length, long records);
  bool active() const { return map_ != nullptr; }
  long waiting() const;
  // The record number the next Add gives.
  long next_record() const;
  bool Holds(long record) const { return Find(record) != nullptr; }
  // Where a waiting record is, or null.  Its bytes stay there until the
  // next Add.
  const char* Find(long record) const;
  // One more record waiting: a whole record, never torn by a kill.  When
  // both regions are full it waits for the one being written; errno-style,
  // the error of that write when it failed (nothing is added then).
  int Add(const char* record);
  // Every record waiting written to the table, with the end marker behind
  // them; then none wait.  errno-style; on failure they are still waiting.
  int Flush(File& table);
  // Waits for the journal's writes, unmaps and closes; the file stays,
  // with what it holds.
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
  static void* WriterMain(void* journal);
  void WriteFirstRegion();
  char* Region(int index) const;
  std::uint64_t State() const;
  void SetState(std::uint64_t state);
  // Waits until the writer has no region in hand.
  void WaitForWriter();
  bool Stopping();
  // The writer waits for a while without sleeping: the appending thread
  // then hands on a full region without a system call to wake it.
  void AwaitRegionAwake();

  int fd_ = -1;        // the journal
  int table_fd_ = -1;  // the table, for the writer's writes
  std::string path_;
  char* map_ = nullptr;
  std::size_t map_size_ = 0;
  int header_length_ = 0;
  int record_length_ = 0;
  long capacity_ = 0;  // records per region

  // The writer thread and what it is asked: a region to write (only the
  // one that holds the first records waiting, when it is full).  On cache
  // lines apart from the members above, which the appending thread reads
  // for every record: the writer takes the mutex now and then while it
  // waits awake, and a line shared with them would be taken from the
  // appending thread each time.
  alignas(64) bool thread_started_ = false;
  pthread_t thread_{};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  // A region is being written.  Changed under mutex_; read without it by
  // the writer while it waits awake for the next region.
  std::atomic<bool> busy_{false};
  bool stopping_ = false;  // the writer ends
  int error_ = 0;          // of the writer's last write
};

}  // namespace xbase

#endif  // VALKR_XBASE_JOURNAL_H_
