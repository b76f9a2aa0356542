// The .DBF file of an open table: its header, its layout and its records.
//
// Writes go to the file in this order, so that a process killed at any
// moment leaves a table the next open takes without a question: appended
// records are gathered in memory and written in large blocks, each block
// with the end marker behind it, and only then the header that counts them.
// An open counts the whole records the file holds (a header that counts
// fewer was not yet written after their block) and cuts a torn block's
// tail.  A changed record is written over its old bytes at once, in one
// write.  With sync set, each block is synced before the header that
// counts it, so that the same holds when the machine loses power.  The
// header's incomplete flag (byte 14, as dBASE uses it) is set before the
// first change and cleared by the close once the index is in place, so that
// the next open for writing after a stop writes the index anew for other
// programs.
#ifndef VALKR_XBASE_DBF_FILE_H_
#define VALKR_XBASE_DBF_FILE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xbase/dbf_format.h"
#include "xbase/file.h"
#include "xbase/table.h"

namespace xbase {

class DbfFile {
 public:
  DbfFile() = default;
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;

  // Opens the table for writing, or for reading only where the file or its
  // folder refuses writing, and locks it for writing.  kNotOpened (shown
  // when report is set), kLocked, kOtherFields when required is given and
  // the fields are not those, or a negative status with a message.
  Result Open(const std::string& path, const Context* context, bool report);
  // Writes a new, empty table whole beside path, renames it into place and
  // opens it.  An existing table is replaced only when no other process
  // holds it.
  Result Create(const std::string& path, const std::vector<dbf::FieldDescriptor>& descriptors,
                bool with_index, const Context* context);
  // Writes what waits (appends, the header), clears the incomplete flag and
  // closes.  The index goes in place before, so that the flag is clear only
  // when both files match.
  Result Close();
  // Closes without writing anything more.
  void Abandon();

  bool IsOpen() const { return file_.IsOpen(); }
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }
  const dbf::Header& header() const { return header_; }
  const std::vector<dbf::FieldDescriptor>& descriptors() const { return descriptors_; }
  int record_length() const { return header_.record_length; }
  long record_count() const { return records_in_file_ + appended_count(); }
  bool changed() const { return changed_; }
  // Counts the changes of this open (records written, appended, the table
  // rewritten), so that a caller can tell whether any came after a moment.
  long changes() const { return changes_; }
  // The header's incomplete flag was set when the table was opened: a run
  // was stopped while it changed the table, and the .MDX on disk may not
  // match the records.
  bool found_incomplete() const { return found_flagged_; }
  // Set when the table gets an index (the header says it has one).
  void SetProductionIndex();

  // Copies record number record (1-based) into out.
  Result Read(long record, char* out) const;
  // Copies count records from first on into out; the records of a walk in
  // record order are read this way, a block at a time.
  Result ReadRun(long first, long count, char* out) const;
  // Writes record number record: changed bytes over the old ones, or into
  // an append that waits.  old holds the bytes it had.
  Result Write(long record, const char* bytes, const char* old);
  // Adds a record after the last; written with the next block.
  Result Append(const char* bytes);
  // The appended records that wait are written, then the header.
  Result Flush();
  // The records not yet written, from the first (after a failed Flush: the
  // caller takes their keys out of the index), and forgets them.
  std::vector<char> TakeUnwritten();

  // Replaces the table by a new file holding the records that keep(record)
  // accepts, in order, written whole beside it and renamed into place.
  // *kept tells how many.
  Result Rewrite(const std::function<bool(long record, const char* bytes)>& keep, long* kept);

 private:
  long appended_count() const {
    return record_length() > 0
               ? static_cast<long>(appended_.size() / static_cast<std::size_t>(record_length()))
               : 0;
  }
  std::uint64_t RecordOffset(long record) const {
    return static_cast<std::uint64_t>(header_.header_length) +
           static_cast<std::uint64_t>(record - 1) * static_cast<std::uint64_t>(record_length());
  }
  Result Fail(Status status, const std::string& cause) const;
  Result ReadLayout(std::uint64_t* size);
  // The record count from the file's length: the whole records, or up to
  // an end marker where the header counts fewer.
  Result CountRecords(std::uint64_t size);
  std::uint64_t CountWrittenRecords(std::uint64_t counted, std::uint64_t whole) const;
  // Exactly one end marker after the last record, when the file holds
  // anything else there.
  Result CutTail();
  // Exactly one end marker after the last record, and nothing after it.
  Result EndAfterRecords();
  Result WriteHeader();
  // The incomplete flag set in the file before the first change.
  Result MarkInUse();
  Result WriteAppended();
  Result SyncIfWanted(File& file, const std::string& path) const;
  // The header and field descriptors as the start of a file.
  std::vector<unsigned char> HeaderBytes(const dbf::Header& header) const;
  // A new file under a temporary name beside the table, its header written
  // for count records, then synced (when asked) and renamed into place.
  Result CreateBeside(const dbf::Header& header, File* out, std::string* temporary) const;
  Result PutInPlace(File* out, const std::string& temporary) const;

  File file_;
  std::string path_;     // as the caller named it, for messages
  std::string written_;  // where the file is written: the target of a link
  bool writable_ = false;
  bool sync_ = false;
  bool changed_ = false;  // this open changed the table
  long changes_ = 0;
  bool header_stale_ = false;  // the header on disk counts other records
  bool flagged_ = false;       // the incomplete flag is set in the file
  bool found_flagged_ = false;
  dbf::Header header_;
  std::vector<dbf::FieldDescriptor> descriptors_;
  long records_in_file_ = 0;
  std::vector<char> appended_;  // records after those in the file
  // A run of records read at once for a walk in record order.
  mutable std::vector<char> run_;
  mutable long run_first_ = 0;
  mutable long run_count_ = 0;
  mutable long last_read_ = 0;  // the last record read from the file
};

}  // namespace xbase

#endif  // VALKR_XBASE_DBF_FILE_H_
