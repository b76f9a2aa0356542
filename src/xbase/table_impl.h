// Inside one open table: the .DBF file and its layout, the one record
// buffer the fields point into, the production index with the key
// expression of each tag, and the position in the selected tag.
//
// Durability: every record is handed to the system when it is committed,
// so a process killed at any moment loses none.  The first change after
// opening sets the incomplete flag of the .DBF header.  While it is set the
// .MDX may lag behind the records, because index blocks are kept in memory
// and written at flush or close.  A clean close writes the index first and
// only then clears the flag, so a table found with the flag set on opening
// was stopped uncleanly and gets its index rebuilt from the records.  With
// DiskSync on, each of those steps is also synced before the next, so that
// the order holds on the disk itself when the whole machine stops.
#ifndef VALKR_XBASE_TABLE_IMPL_H_
#define VALKR_XBASE_TABLE_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/dbf_format.h"
#include "xbase/expr.h"
#include "xbase/file.h"
#include "xbase/journal.h"
#include "xbase/mdx.h"
#include "xbase/pack_journal.h"
#include "xbase/table.h"

namespace xbase {

// Beside a table: the journal of its appends, and that of a pack under way.
std::string JournalPathFor(const std::string& table_path);
std::string PackJournalPathFor(const std::string& table_path);

// New files made under temporary names, removed unless they were renamed
// into place (the name is then cleared): a failure part-way leaves what
// was there before.
struct TemporaryFiles {
  std::string dbf;
  std::string mdx;
  TemporaryFiles() = default;
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  ~TemporaryFiles() {
    if (!dbf.empty()) File::Remove(dbf);
    if (!mdx.empty()) File::Remove(mdx);
  }
};

// Recently read runs of records, so that a walk in record order costs one
// read per run instead of one per record.  A run is only read ahead when
// the reads go forward one record at a time: a walk in the order of a tag
// over records in another order reads single records as before.  Every
// record written goes through Store, so the runs never show stale bytes.
class RecordCache {
 public:
  void Reset(int record_length, std::uint64_t first_offset);
  void Clear();
  // Copies the record into out when a run holds it, or when the walk is
  // going forward and a new run that holds it can be read from the first
  // records_in_file records of the file; false leaves the read to the
  // caller.
  bool Fetch(const File& file, long record, long records_in_file, char* out);
  // The first length bytes of a record, as written to the file.
  void Store(long record, const char* bytes, int length);
  // The record was read from the file without a run.
  void NoteSingleRead(long record) { last_read_ = record; }

 private:
  struct Run {
    std::vector<char> bytes;
    long first = 0;  // 0: empty
    long count = 0;
  };
  static constexpr int kRuns = 4;
  static constexpr std::size_t kRunBytes = 128u << 10;
  Run* Holding(long record);
  Run runs_[kRuns];
  int next_victim_ = 0;
  long last_read_ = 0;
  int record_length_ = 0;
  std::uint64_t first_offset_ = 0;
};

// A tag of the open production index with its compiled key expression.
class Tag {
 public:
  MdxTag* mdx = nullptr;
  Expression key;
  Expression filter;
  bool has_filter = false;
  char key_type = 'C';
  int key_length = 0;
  // A key that is one character field is copied straight from the record.
  int direct_offset = -1;
};

class TableImpl final : public FieldOwner {
 public:
  explicit TableImpl(Context* context) : context_(context) {}
  ~TableImpl();

  void FieldWillChange() override {
    OwnRecord();
    changed_ = true;
  }

  Context* context_;

  // Files.
  File dbf_;
  std::string name_;      // as the caller gave it
  std::string mdx_path_;  // where the production index is or goes
  bool writable_ = false;
  bool open_ = false;
  bool dirty_ = false;    // the incomplete flag is set in the file
  bool unclean_ = false;  // found set on opening: the index must be rebuilt
  bool header_stale_ = false;
  // The .DBF as this open found it, before any repair of its own.
  FileState dbf_at_open_;
  bool wrote_dbf_ = false;  // this open wrote to the .DBF (its header, records, a repair)

  dbf::Header header_;
  std::vector<dbf::FieldDescriptor> descriptors_;
  std::vector<ExprField> expr_fields_;
  std::vector<std::unique_ptr<Field>> fields_;

  // The current record: record_ holds record_length bytes and one 0x1A
  // after them, so that an append reaches the file with one write.
  std::vector<char> record_;
  std::vector<char> original_;  // the record as read, for its old keys
  // A record read from the mapping stays there until it is changed: the
  // fields show view_, and record_ and original_ are filled only then.  A
  // walk so reads the lines of the fields it looks at, not the whole record
  // twice.
  const char* view_ = nullptr;
  // A caller holding RecordBuffer reads the current record there: every
  // record is then copied into it.
  bool buffer_handed_out_ = false;
  bool changed_ = false;
  long current_ = 0;                  // 0: no current record
  bool new_record_ = false;           // current_ is appended but not yet written
  long record_count_ = 0;             // records in the file (a pending append included)
  std::uint64_t writeback_from_ = 0;  // appended bytes not yet handed to the disk
  // A write that failed may have left part of its bytes: the next write
  // of a record then covers all of it, not only the bytes changed.
  bool write_whole_record_ = false;
  RecordCache cache_;
  // Appended records waiting to go to dbf_ in one large write; their
  // numbers follow the file's records.  Not used with DiskSync, nor while
  // faults are armed for a test.
  AppendJournal journal_;
  bool journal_refused_ = false;

  // Index.
  std::unique_ptr<MdxFile> mdx_;
  std::vector<std::unique_ptr<Tag>> tags_;
  Tag* selected_ = nullptr;
  MdxCursor cursor_;
  MdxCursor seek_cursor_;
  bool cursor_on_current_ = false;
  // A few entries ahead of cursor_ in a walk in tag order, whose records are
  // asked of memory before they are read: records in another order than the
  // tag's cost a wait for memory each, and the waits overlap this way.
  static constexpr int kLookahead = 32;
  static constexpr int kLookaheadBatch = 16;
  MdxCursor ahead_;
  std::uint32_t ahead_records_[kLookahead] = {};
  int ahead_first_ = 0;  // ring of the records of the entries ahead
  int ahead_count_ = 0;
  // The one field a walk reads (WalkReadsOnly), or -1.  When it is the
  // selected tag's key, a walk in tag order binds it to a copy of the
  // cursor's key instead of the record: the walk then never touches the
  // records, which for records in another order than the tag's is a page
  // walk and a cache miss each.
  int walk_field_ = -1;
  std::string walk_key_;
  // The index was built from the records by this open (made with the table,
  // or by CreateIndex, also the rebuild of an unclean table), and changed
  // since only with them.  An index read from its file may be stale: another
  // program may have changed the records without it.
  bool keys_from_records_ = false;
  bool KeyServesWalk() const {
    return walk_field_ >= 0 && selected_ != nullptr && keys_from_records_ &&
           descriptors_[static_cast<std::size_t>(walk_field_)].offset == selected_->direct_offset;
  }
  void ServeWalkFieldFromKey();
  std::string key_scratch_;
  std::string old_key_scratch_;
  ExprValue value_scratch_;

  int record_length() const { return header_.record_length; }
  std::uint64_t RecordOffset(long record) const {
    return static_cast<std::uint64_t>(header_.header_length) +
           static_cast<std::uint64_t>(record - 1) * header_.record_length;
  }

  // Shows "<file>: <cause>" on standard error and returns status.
  int Fail(int status, const std::string& cause) const;
  int FailFile(int status, const std::string& file, const std::string& cause) const;
  // The table's new file under a temporary name, created and locked.
  int CreateTemporaryTable(TemporaryFiles* temporary, File* out);

  int Open(const char* name);
  int Create(const char* name, const FieldSpec* fields, const TagSpec* tags);
  int Close();
  // The index, the journal and the table's file let go of as they are,
  // without writing anything: the end of Close, and what a pack that failed
  // part-way does, so that the next open finishes it.
  void LetGoOfFiles();
  void SetLayout(std::vector<dbf::FieldDescriptor> descriptors);

  bool disk_sync() const { return context_ != nullptr && context_->disk_sync; }
  int SyncIfWanted(File& file) { return disk_sync() ? file.Sync() : 0; }

  int WriteHeader();
  int MarkDirty();
  int FinishClean();

  int CutTailAfterRecords();
  int EndFileAfterRecords();
  bool KeysMatchRecordCount(const std::vector<std::unique_ptr<Tag>>& tags) const;
  bool RecordsUnchangedSinceIndex(MdxFile* mdx) const;
  int StampIndex();
  int BuildIndexAside(const TagSpec* specs);
  int WriteCleanState();
  std::uint64_t CountWrittenRecords(std::uint64_t counted, std::uint64_t whole);
  // The records the file holds whole.  Those waiting in the journal are not
  // there yet, or are being written by the journal's thread as the file is
  // read, and a new record is not there until it is committed.
  long RecordsInFile() const { return record_count_ - (new_record_ ? 1 : 0) - journal_.waiting(); }
  int ReadRecord(long record);
  // The failure of a record number the table does not hold.
  int FailOutsideRecords(long record);
  // Where the file's mapping holds the record, or null.
  const char* MappedRecord(long record);
  // The current record's bytes, wherever they are.
  const char* CurrentBytes() const { return view_ != nullptr ? view_ : record_.data(); }
  void ShowMapped(const char* bytes);
  // The viewed record copied into record_ and original_, for a change.
  void OwnRecord();
  // The fields back on record_ without a copy, for a record about to be
  // read or made there, or before the mapping goes.
  void LeaveView();
  void BindFields(const char* base);
  int Commit();
  // The current record, new, into the journal; kNotJournaled when the
  // journal cannot take it and it goes to the file directly.
  static constexpr int kNotJournaled = 1;
  int JournalCurrent();
  // The records waiting in the journal written to dbf_.
  int FlushJournal();
  // Flushed and removed, before the file is rewritten or closed.
  int EndJournal();
  // A journal left by a stopped process written into the file, whose
  // records *records then counts; *recovered tells that it held some.
  int RecoverJournal(long* records, bool* recovered);
  int DeleteCurrent();
  int RecallCurrent();
  int WriteCurrent();
  int UpdateKeys();

  // Keys.
  int CompileTag(Tag* tag, const char* expression, const char* filter, const std::string& file);
  // The key of the record in bytes into *key; false when the tag's filter
  // leaves the record out.
  bool RecordKey(Tag& tag, const char* record, std::string* key);
  // The keys of a bulk build, per tag, in record order.
  struct TagKeys {
    std::vector<char> keys;
    std::vector<std::uint32_t> records;
  };
  // Adds the keys of one record (number number) to keys, one per tag of
  // tags that takes the record.
  void GatherKeys(std::vector<std::unique_ptr<Tag>>& tags, const char* record, std::uint32_t number,
                  std::vector<TagKeys>* keys);
  // The keys of every record for every tag, in record order, read by one
  // pass over the records.
  int GatherKeysInOrder(const File& records, std::vector<std::unique_ptr<Tag>>& tags,
                        std::vector<TagKeys>* keys);
  // The name an index file of this table carries in its header.
  std::string IndexName() const;
  int EncodePrefix(const Tag& tag, const char* text, std::string* prefix);
  int OpenIndex();
  int CreateIndex(const TagSpec* tags);
  int CompileTags(const TagSpec* specs, const std::string& path,
                  std::vector<std::unique_ptr<Tag>>* tags, std::vector<MdxTagDesc>* descs);
  // A complete index file at path with the keys of every record in
  // records (none when null), synced; closed, or handed over open in *kept.
  int WriteIndexFile(const std::string& path, const std::vector<MdxTagDesc>& descs,
                     std::vector<std::unique_ptr<Tag>>& tags, const File* records,
                     std::unique_ptr<MdxFile>* kept = nullptr, bool remove_at_once = false);
  // An index WriteIndexFile kept, now renamed to mdx_path_, becomes the
  // table's, the first tag selected.
  void AdoptIndex(std::unique_ptr<MdxFile> mdx, std::vector<std::unique_ptr<Tag>> tags);
  int BuildKeys(const File& records, std::vector<std::unique_ptr<Tag>>& tags);
  // Opens the index at mdx_path_ for the compiled tags, the first selected.
  int ReopenIndex(std::vector<std::unique_ptr<Tag>> tags);
  void DropIndex();

  int SeekKey(const char* text);
  int GoTop();
  int GoTo(long record);
  int Skip(long count);
  // True when the mapping holds every record, after mapping the file again
  // if it has grown.
  bool MapWholeTable();
  int PositionCursorOnCurrent();
  void PrefetchAhead();
  void StepAhead(int steps);
  int AppendBlank();
  int AppendStart();
  int Append();
  int Pack();
  // With DiskSync, or where no journal of the pack can be made: the kept
  // records go into a new file, which then takes the old one's place.
  int PackByCopy();
  // Otherwise the kept records move down inside the table's own file.
  int PackInPlace();
  // From the journal's progress on, the kept records of the table as it
  // was moved down over the dropped ones; with keys, the keys of the kept
  // records gathered under their new numbers.  errno-style.
  int MoveKeptRecords(PackJournal& journal, std::vector<TagKeys>* keys);
  // The end marker behind the kept records and the header counting them,
  // still marked incomplete; the file is cut behind the marker after.
  int EndPackedRecords(long kept);
  // A pack stopped part-way by an earlier process, finished on opening.
  int FinishStoppedPack(std::uint64_t size);

  // The index of a packed table from its gathered keys, in a new file at
  // *path beside the old index, built while the blocks the pack gives back
  // are freed.  On a disk without room for it then, it is left to
  // WritePackedIndex, once they are.
  // *written tells whether it wrote the file.
  int BuildPackedIndex(const std::vector<TagKeys>& keys, std::string* path,
                       std::unique_ptr<MdxFile>* mdx, bool* written);
  // Writes (and with DiskSync syncs) the blocks of a built index.
  int WritePackedIndex(MdxFile* mdx);
  // The index of the packed records built and put in place of the old
  // one, while the old file is closed.
  int PutPackedIndexInPlace(const std::vector<TagKeys>& keys, File* old);
  // The index built (with the status built) at path put in place.
  int PutBuiltIndexInPlace(int built, std::unique_ptr<MdxFile> mdx, const std::string& path);
  // The header and layout from the file; *size is the file's length.
  int ReadLayout(std::uint64_t* size, std::vector<dbf::FieldDescriptor>* descriptors);
};

}  // namespace xbase

#endif  // VALKR_XBASE_TABLE_IMPL_H_
