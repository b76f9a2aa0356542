// A pack moves the records it keeps down over the ones it drops, inside the
// table's own file, a piece at a time.  Its journal, a small file beside
// the table, says how far it got, so that a process killed in the middle
// leaves a table the next open can finish packing.
//
// The records before `kept` are the packed ones; those from `consumed` on
// are as they were before the pack; the ones between are left-overs that
// the pack writes over.  A piece whose kept records would land on records
// not yet consumed is first held in the journal whole: a stop while it is
// written into the table then costs nothing, because the next open writes
// it again from the journal.  Any other piece lands on left-overs only, and
// its records are read again from where they were.
//
// The file: a header of 64 bytes (the text "VALKRPAK", the table's header
// and record lengths, the records the table held, the records a piece
// holds at most, the progress word, and the held piece's own two words),
// then room for one piece.  The words are stored whole through a mapping,
// each after what it counts, so a kill sees the old word or the new one.
// The text comes last of all: a file without it belongs to a pack that had
// not yet moved anything.  Where the system refuses to map the file (some
// network and FUSE file systems), a journal left there is read whole and
// its words are written by system calls, each a write of its own: a pack
// stopped before the table was moved there is still finished.
#ifndef VALKR_XBASE_PACK_JOURNAL_H_
#define VALKR_XBASE_PACK_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace xbase {

class PackJournal {
 public:
  struct Progress {
    long kept = 0;      // records packed at the start of the file
    long consumed = 0;  // records read from the table as it was
  };
  // A piece held for the progress it starts from.
  struct Piece {
    const char* records = nullptr;
    long count = 0;    // kept records in it
    long sources = 0;  // records of the table as it was that it stands for
  };

  PackJournal() = default;
  ~PackJournal() { Close(); }
  PackJournal(const PackJournal&) = delete;
  PackJournal& operator=(const PackJournal&) = delete;

  // A new journal at path, for a table of records records, pieces of at
  // most piece_records records.  errno-style; nothing is left on failure.
  int Start(const std::string& path, int header_length, int record_length, long records,
            long piece_records);
  // What a stopped pack left at path, checked against the table's lengths,
  // the records its header counts (those the pack began with, or once all
  // are moved, the kept ones) and the records its file holds: a journal
  // left from another state of the table must not move its records.  0
  // when it is a journal to finish;
  // ENOENT when it never held anything (the pack had moved nothing); EINVAL
  // with *cause when it cannot be this table's; another errno value when it
  // cannot be read.
  int Open(const std::string& path, int header_length, int record_length,
           std::uint64_t header_records, std::uint64_t whole_records, std::string* cause);

  long records() const { return records_; }
  long piece_records() const { return piece_records_; }
  Progress progress() const;
  // Both errno-style: a journal written by system calls can fail a write,
  // and the pack must then stop where the journal still tells the truth.
  int SetProgress(const Progress& progress);
  // Holds the kept records of the next piece until the progress passes it.
  int Hold(const char* records, long count, long sources);
  // The piece held for the present progress, if there is one.
  bool Held(Piece* piece) const;

  void Close();  // the file stays
  void Remove();

 private:
  std::uint64_t Word(std::size_t at) const;
  int SetWord(std::size_t at, std::uint64_t value);
  int WriteThrough(std::size_t at, const void* bytes, std::size_t size);
  int ReadWhole(std::uint64_t size);

  int fd_ = -1;
  std::string path_;
  char* map_ = nullptr;  // the file's mapping, or copy_
  std::size_t map_size_ = 0;
  std::vector<char> copy_;  // the file's bytes where it is not mapped
  int record_length_ = 0;
  long records_ = 0;
  long piece_records_ = 0;
};

}  // namespace xbase

#endif  // VALKR_XBASE_PACK_JOURNAL_H_
