// Inside one open table, behind the Table façade, in three parts with their
// own state: the .DBF file with its header and records (DbfFile), the tags
// and their keys (TableIndex), and here the current record with the fields
// that point into it, and the position in the selected tag.
#ifndef VALKR_XBASE_TABLE_IMPL_H_
#define VALKR_XBASE_TABLE_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/dbf_file.h"
#include "xbase/expr.h"
#include "xbase/mdx.h"
#include "xbase/table.h"
#include "xbase/table_index.h"

namespace xbase {

// The record the table stands on: its bytes, the bytes the file holds for
// it (for its old keys, and to write only what changed), and whether it is
// new or changed.  The fields of the table point into bytes().
class CurrentRecord {
 public:
  void Reset(int length);
  char* bytes() { return bytes_.data(); }
  const char* bytes() const { return bytes_.data(); }
  const char* original() const { return original_.data(); }
  long number() const { return number_; }
  bool changed() const { return changed_; }
  bool is_new() const { return new_; }
  bool empty() const { return bytes_.empty(); }

  void Show(long number);           // bytes() was just read from the file
  void Blank(long number);          // a new, all-blank record
  void NewFromBuffer(long number);  // a new record of the bytes the caller put in bytes()
  void MarkChanged() { changed_ = number_ != 0; }
  void SetChanged(bool changed) { changed_ = changed; }
  void Stored();  // the file (and the index) hold bytes() now
  void Forget();  // no current record

 private:
  std::vector<char> bytes_;
  std::vector<char> original_;
  long number_ = 0;  // 0: none
  bool changed_ = false;
  bool new_ = false;
};

class TableImpl final : public FieldOwner {
 public:
  explicit TableImpl(Context* context) : context_(context) {}
  ~TableImpl();

  void FieldWillBeRead(const char* data) const override {
    if (partial_ && data != record_.bytes() + partial_offset_) ReadWhole();
  }
  void FieldWillChange() override {
    ReadWhole();
    record_.MarkChanged();
  }

  Context* context_;

  Result Open(const char* name);
  Result Create(const char* name, const FieldSpec* fields, const TagSpec* tags);
  Result Close();
  bool IsOpen() const { return open_; }

  Result OpenIndex();
  Result CreateIndex(const TagSpec* tags);
  Tag* FindTag(const char* name) { return index_.Find(name); }
  void SelectTag(Tag* tag);
  Tag* SelectedTag() { return selected_; }

  Result SeekKey(const char* text);
  Result GoTop();
  Result GoTo(long record);
  Result Skip(long count);
  Result AppendBlank();
  Result AppendStart();
  Result Append();
  Result DeleteRecord();
  Result RecallRecord();
  bool Deleted() const;
  Result Pack();
  Result Commit();
  // The appended records that wait, written with the header.
  Result Flush();
  // The caller writes the current record's bytes itself.
  char* RecordBuffer();
  const char* RecordBytes() const;
  void SetChanged(bool changed);
  // No current record, as after a walk that passed the end.
  void Unposition();

  Field* FieldByNumber(int number);
  Field* FieldByName(const char* name);
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const std::vector<ExprField>& ExpressionFields() const { return expr_fields_; }
  long RecordNumber() const { return record_.number(); }
  // A new record counts from AppendBlank on, before it is committed.
  long RecordCount() const { return open_ ? dbf_.record_count() + (record_.is_new() ? 1 : 0) : 0; }
  int RecordWidth() const { return open_ ? dbf_.record_length() : 0; }
  const std::string& FileName() const { return name_; }
  Result Fail(Status status, const std::string& cause) const;

 private:
  bool disk_sync() const { return context_ != nullptr && context_->disk_sync; }
  bool report_open_failure() const { return context_ == nullptr || context_->report_open_failure; }
  void SetLayout();
  Result ReadRecord(long record);
  // The index in memory after a failed write of appended records: their
  // keys leave it, and the count goes back to the records in the file.
  void DropUnwritten();
  // Writes what this open changed: the records, then the index.
  Result Finish();
  // Writes the index whole, beside the old file, then renamed over it.
  Result SaveIndex();
  Result PositionCursorOnCurrent();
  // A step of a walk in tag order onto the cursor's record.  Where the
  // selected tag's key is one character field as it stands, only that
  // field is shown, from the key (which holds the same bytes: the index is
  // built from the records), and the record is read whole only when
  // another field, its mark or its bytes are asked for.  A scan that reads
  // the number alone then reads no record at all.
  Result ShowCursorRecord();
  // The record of a walk step that showed only its key, read whole.
  void ReadWhole() const;
  // Writes reach the files in the order the program makes them, except
  // that appends wait for their block: before a record of this table is
  // changed in place, the appends waiting in the other tables of the
  // context are written.  A record archived into another table is so in
  // its file before the mark that deletes it here.
  Result FlushOtherTables();

  std::string name_;  // as the caller gave it, with .DBF added
  bool open_ = false;
  DbfFile dbf_;
  TableIndex index_;
  std::vector<ExprField> expr_fields_;
  std::vector<std::unique_ptr<Field>> fields_;
  CurrentRecord record_;

  Tag* selected_ = nullptr;
  MdxCursor cursor_;
  MdxCursor seek_cursor_;
  bool cursor_on_current_ = false;
  // The table's change count when the index was last written whole: a
  // close after no later change (a pack wrote it) does not write it again.
  long index_saved_at_changes_ = -1;
  std::string key_;
  // Only the bytes of the selected tag's key field at partial_offset_ are
  // the record's (ShowCursorRecord).
  mutable bool partial_ = false;
  int partial_offset_ = 0;
  bool buffer_handed_out_ = false;  // RecordBuffer was asked for
};

}  // namespace xbase

#endif  // VALKR_XBASE_TABLE_IMPL_H_
