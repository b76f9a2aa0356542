/*
 * Keeps one open table's current record, its place in the selected tag and its index in step. Each
 * move first calls Commit, which hands a pending change to dbf_ and then updates the keys in
 * index_, so that the buffer is free for the next record. Appended records may wait in dbf_ until
 * a flush; when their write fails, DropUnwritten takes their keys out of the index again. A step
 * in tag order may put no more than the key into the buffer, and ReadWhole fetches the rest when
 * something else is asked for. Close writes the records before the index.
 */
#include "xbase/table_impl.h"

#include <algorithm>
#include <cstring>

#include "xbase/names.h"
#include "xbase/report.h"

namespace xbase {

namespace {

// A dot counts as an extension when it follows the last slash: "old.d/parts" becomes
// "old.d/parts.DBF", while "old.d/parts.dbf" stays as it is. The name must not be null.
std::string TablePathFor(const char* name) {
  std::string path = name;
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ".DBF";
  return path;
}

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  return UpperCase(a) == UpperCase(b);
}

// The field descriptions of a new table, checked; a message and a status
// when dBASE IV cannot hold them.
Result Describe(const std::string& path, const FieldSpec* fields, const TagSpec* tags,
                std::vector<dbf::FieldDescriptor>* descriptors) {
  if (fields == nullptr || fields[0].name == nullptr)
    return Reported(path, "a table needs at least one field", kErrorField);
  // Offsets start at 1 because byte 0 of a record holds the deletion mark. Fields of 10 and 5
  // bytes get offsets 1 and 11, and the final 16 is the record length with the mark.
  int offset = 1;
  for (const FieldSpec* f = fields; f->name != nullptr; ++f) {
    std::string problem = dbf::CheckFieldSpec(f->name, f->type, f->length, f->decimals);
    const std::string upper_name = UpperCase(f->name);
    // Names are compared in upper case, the form they are stored in, so "Name" and "NAME" clash.
    for (const auto& d : *descriptors) {
      if (d.name == upper_name) problem = "field " + upper_name + " occurs twice";
    }
    if (!problem.empty()) return Reported(path, problem, kErrorField);
    if (descriptors->size() == dbf::kMaxFields)
      return Reported(path, "more than 255 fields", kErrorField);
    dbf::FieldDescriptor d;
    d.name = upper_name;
    d.type = f->type;
    d.length = f->length;
    d.decimals = f->decimals;
    d.offset = offset;
    offset += f->length;
    // The flag is set for a field that has a tag of its own name on the bare field, ascending and
    // unfiltered. For a field NAME, a tag NAME on UPPER(NAME) does not set it.
    for (const TagSpec* t = tags; t != nullptr && t->name != nullptr; ++t) {
      if (UpperCase(t->name) == upper_name && UpperCase(Trimmed(t->expression)) == upper_name &&
          !t->descending && (t->filter == nullptr || t->filter[0] == '\0'))
        d.index_flag = true;
    }
    descriptors->push_back(std::move(d));
  }
  if (offset > dbf::kMaxRecordLength) return Reported(path, "the record is too long", kErrorField);
  return kOk;
}

}  // namespace

// Sizing the buffer can move its bytes, so pointers into it must be taken after this call, as
// SetLayout does.
void CurrentRecord::Reset(int length) {
  bytes_.assign(static_cast<std::size_t>(length), ' ');
  original_ = bytes_;
  number_ = 0;
  changed_ = new_ = false;
}

// The copy in original_ is what Commit later compares with and takes the old keys from. After a
// partial step it holds leftover bytes as well; ReadWhole calls Show again before a change is
// marked.
void CurrentRecord::Show(long number) {
  original_ = bytes_;
  number_ = number;
  changed_ = new_ = false;
}

void CurrentRecord::Blank(long number) {
  std::fill(bytes_.begin(), bytes_.end(), ' ');
  NewFromBuffer(number);
}

// original_ is left alone: Commit passes no old record for a new one.
void CurrentRecord::NewFromBuffer(long number) {
  number_ = number;
  changed_ = new_ = true;
}

void CurrentRecord::Stored() {
  original_ = bytes_;
  changed_ = new_ = false;
}

// The bytes stay in the buffer, which AppendStart relies on. With number 0, Commit has nothing to
// write.
void CurrentRecord::Forget() {
  number_ = 0;
  changed_ = new_ = false;
}

// A destructor cannot return a status, so a caller that needs to know whether the last writes
// succeeded calls Close itself first.
TableImpl::~TableImpl() { (void)Close(); }

Result TableImpl::Fail(Status status, const std::string& cause) const {
  return Reported(name_, cause, status);
}

// Replaces the Field objects, so pointers got from FieldByName or FieldByNumber end here. The
// record buffer is sized first because each field is given an address inside it.
void TableImpl::SetLayout() {
  record_.Reset(dbf_.record_length());
  partial_ = false;
  buffer_handed_out_ = false;
  fields_.clear();
  expr_fields_.clear();
  for (const dbf::FieldDescriptor& d : dbf_.descriptors()) {
    fields_.push_back(std::make_unique<Field>(record_.bytes() + d.offset, d.length, d.type,
                                              d.decimals, d.name.c_str(), this));
    expr_fields_.push_back(ExprField{UpperCase(d.name), d.type, d.offset, d.length, d.decimals});
  }
}

Result TableImpl::Open(const char* name) {
  // Close lets go of the earlier table even when it reports a failure, so a second call to Open
  // gets past this line.
  if (Result r = Close(); r != kOk) return r;
  name_ = TablePathFor(name);
  if (Result r = dbf_.Open(name_, context_, report_open_failure()); r != kOk) return r;
  SetLayout();
  // OpenIndex answers kErrorNoTable unless open_ is set, so this comes before it and is taken back
  // if the index does not open.
  open_ = true;
  if (context_ != nullptr && context_->auto_open_index && dbf_.header().production_index) {
    if (Result r = OpenIndex(); r != kOk) {
      dbf_.Abandon();
      index_.Close();
      open_ = false;
      return r;
    }
  }
  // No tag is selected yet, so the table starts on record 1 in file order. An empty table has no
  // current record.
  if (dbf_.record_count() > 0) return ReadRecord(1);
  return kOk;
}

Result TableImpl::Create(const char* name, const FieldSpec* fields, const TagSpec* tags) {
  if (Result r = Close(); r != kOk) return r;
  name_ = TablePathFor(name);
  std::vector<dbf::FieldDescriptor> descriptors;
  if (Result r = Describe(name_, fields, tags, &descriptors); r != kOk) return r;
  // Two processes that each found no table must not both make one: the
  // second finds the first one's table here.
  FolderLock creating(Directory(name_));
  // An existing file is refused when safe_create is on, and also when there is no context to ask.
  if (File::Exists(name_) && (context_ == nullptr || context_->safe_create))
    return Fail(kErrorCreate, "the file exists already");
  const bool with_index = tags != nullptr && tags[0].name != nullptr;
  if (with_index) {
    // The tags are checked before any file is made.
    std::vector<ExprField> expr_fields;
    for (const dbf::FieldDescriptor& d : descriptors)
      expr_fields.push_back(ExprField{d.name, d.type, d.offset, d.length, d.decimals});
    // An unopened DbfFile stands for the empty table, so the index is built in memory without
    // keys. Its file is written by SaveIndex, after the table's own file.
    const DbfFile no_records;
    if (Result r = index_.Create(name_, tags, expr_fields, no_records); r != kOk) return r;
  }
  if (Result r = dbf_.Create(name_, descriptors, with_index, context_); r != kOk) {
    // The index was built before the table's file, so it has to be dropped when that file cannot
    // be made.
    index_.Close();
    return r;
  }
  SetLayout();
  open_ = true;
  if (with_index) {
    if (Result r = SaveIndex(); r != kOk) {
      (void)Close();
      return r;
    }
    // A new table starts in the order of its first tag, unlike Open, which selects none.
    selected_ = index_.First();
  }
  return kOk;
}

// The lost bytes are cut into records to work out the keys to remove. With 100 records left in the
// file and 60 lost bytes at 20 a record, the offsets 0, 20 and 40 are records 101, 102 and 103.
void TableImpl::DropUnwritten() {
  const std::vector<char> lost = dbf_.TakeUnwritten();
  const auto length = static_cast<std::size_t>(dbf_.record_length());
  const long first = dbf_.record_count() + 1;
  if (record_.number() >= first) record_.Forget();
  for (std::size_t at = 0; at + length <= lost.size(); at += length) {
    const long number = first + static_cast<long>(at / length);
    (void)index_.RemoveKeys(lost.data() + at, static_cast<std::uint32_t>(number));
  }
  // Removing entries can shift the tree under the cursor, so the next Skip must look up its place
  // again.
  cursor_on_current_ = false;
}

Result TableImpl::SaveIndex() {
  const Result saved = index_.Save(disk_sync());
  // Finish compares this count with the current one to see whether the records changed after the
  // index was written.
  if (saved == kOk) index_saved_at_changes_ = dbf_.changes();
  return saved;
}

// The first failure is the one returned, but a failed flush does not stop the index from being
// written for the records the file does hold.
Result TableImpl::Finish() {
  if (!dbf_.writable()) return kOk;
  Result r = dbf_.Flush();
  if (r != kOk) DropUnwritten();
  // The index follows the records as the file holds them; the table is
  // marked whole only once it is in place.
  if (index_.IsOpen() &&
      (index_.changed() || (dbf_.changed() && dbf_.changes() != index_saved_at_changes_))) {
    // The index is written when a key changed, or when records changed since the last save. If a
    // pack saved it at change count 7 and the count is still 7 at the close, this step is passed
    // over.
    if (const Result saved = SaveIndex(); saved != kOk) {
      // Returning here skips dbf_.Close, so the table is not marked whole while its index is
      // behind.
      dbf_.Abandon();
      return r == kOk ? saved : r;
    }
  }
  const Result closed = dbf_.Close();
  return r == kOk ? closed : r;
}

Result TableImpl::Close() {
  if (!open_) return kOk;
  // A failed Commit does not end the close: Finish still writes the earlier records, and the first
  // error is returned.
  Result r = Commit();
  const Result finished = Finish();
  if (r == kOk) r = finished;
  dbf_.Abandon();
  index_.Close();
  open_ = false;
  index_saved_at_changes_ = -1;
  record_.Forget();
  // The tags belong to index_ and were destroyed by its Close, so no pointer to one may remain.
  selected_ = nullptr;
  cursor_ = MdxCursor{};
  cursor_on_current_ = false;
  return r;
}

// Reads through dbf_ rather than ReadRecord, which would clear cursor_on_current_ and make the
// next Skip seek its place again. After a failed read no record is current, so callers look at
// number() after this call, not before.
void TableImpl::ReadWhole() const {
  if (!partial_) return;
  partial_ = false;
  if (record_.number() == 0) return;
  // Never called on a table that is itself const: every table is made to
  // be changed.
  auto& self = const_cast<TableImpl&>(*this);
  const long number = record_.number();
  if (self.dbf_.Read(number, self.record_.bytes()) != kOk) {
    self.record_.Forget();  // the library has said why
    return;
  }
  self.record_.Show(number);
}

// The ways through ReadRecord clear cursor_on_current_, so GoTop and Skip set it again after this
// returns.
Result TableImpl::ShowCursorRecord() {
  const auto number = static_cast<long>(cursor_.record);
  const auto length = static_cast<std::size_t>(selected_->key_length);
  // A caller that holds the record buffer reads every record there.
  if (buffer_handed_out_ || selected_->direct_offset < 0 || cursor_.key.size() != length ||
      number < 1 || number > dbf_.record_count())
    return ReadRecord(number);
  // Just the key's bytes are replaced; the rest of the buffer still belongs to an earlier record.
  // For a 10-byte field at offset 11, bytes 11 to 20 are right, and FieldWillBeRead lets that
  // field be read without a trip to the file.
  std::memcpy(record_.bytes() + selected_->direct_offset, cursor_.key.data(), length);
  record_.Show(number);
  partial_ = true;
  partial_offset_ = selected_->direct_offset;
  return kOk;
}

// Leaves cursor_on_current_ false because the record may have been chosen by number; callers that
// came through the cursor set it afterwards. On failure no record stays current.
Result TableImpl::ReadRecord(long record) {
  partial_ = false;
  if (Result r = dbf_.Read(record, record_.bytes()); r != kOk) {
    record_.Forget();
    return r;
  }
  record_.Show(record);
  cursor_on_current_ = false;
  return kOk;
}

Result TableImpl::Commit() {
  if (!open_ || !record_.changed() || record_.number() == 0) return kOk;
  const long number = record_.number();
  const bool is_new = record_.is_new();
  // A change in place first sends out the appends waiting in the context's other tables; an append
  // does not need that.
  Result r = is_new ? kOk : FlushOtherTables();
  if (r == kOk)
    r = is_new ? dbf_.Append(record_.bytes())
               : dbf_.Write(number, record_.bytes(), record_.original());
  if (r != kOk) {
    if (is_new) {
      // The failed block took this record and those gathered before it.
      DropUnwritten();
      record_.Forget();
    } else {
      // The failed change is given up: with the flag cleared, the next move does not try the same
      // write again.
      record_.SetChanged(false);
    }
    return r;
  }
  // Keys and tag filters read fields only, never the deletion mark.
  const auto length = static_cast<std::size_t>(dbf_.record_length());
  // The comparison starts at byte 1, past the deletion mark, so deleting or recalling a record
  // leaves the index as it is.
  if (is_new || std::memcmp(record_.bytes() + 1, record_.original() + 1, length - 1) != 0) {
    r = index_.UpdateKeys(is_new ? nullptr : record_.original(), record_.bytes(),
                          static_cast<std::uint32_t>(number));
    cursor_on_current_ = false;
  }
  // Runs even if UpdateKeys failed, because dbf_ has taken the bytes by now; the index error is
  // still returned.
  record_.Stored();
  return r;
}

// Writes the records but not the index, which stays in memory until Close, Pack or CreateIndex
// saves it.
Result TableImpl::Flush() {
  if (Result r = Commit(); r != kOk) return r;
  const Result r = dbf_.Flush();
  if (r != kOk) DropUnwritten();
  return r;
}

Result TableImpl::FlushOtherTables() {
  if (context_ == nullptr) return kOk;
  for (Table* table : context_->tables_) {
    TableImpl& other = *table->impl_;
    if (&other == this || !other.open_) continue;
    if (Result r = other.dbf_.Flush(); r != kOk) {
      other.DropUnwritten();
      // Stopping here keeps Commit from changing its own record while a copy made in another table
      // has not been written.
      return r;
    }
  }
  return kOk;
}

// A null tag goes back to record order. The cursor belongs to the old tag's tree and cannot be
// used with the new one.
void TableImpl::SelectTag(Tag* tag) {
  (void)Commit();  // a failure is shown; the tag is selected all the same
  selected_ = tag;
  cursor_on_current_ = false;
}

Result TableImpl::OpenIndex() {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r != kOk) return r;
  // index_.Open destroys the tags it holds, so the selection is dropped first, whether or not the
  // open succeeds.
  selected_ = nullptr;
  cursor_on_current_ = false;
  const Result r = index_.Open(name_, expr_fields_, dbf_, report_open_failure());
  // A run stopped while it changed the table left an index that other
  // programs may find behind the records: this open writes it anew.
  if (r == kOk && dbf_.writable() && dbf_.found_incomplete()) index_.MarkChanged();
  return r;
}

Result TableImpl::CreateIndex(const TagSpec* specs) {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r != kOk) return r;
  if (specs == nullptr || specs[0].name == nullptr) return kOk;
  // Create destroys the old tags once the new ones compile. If they do not compile, the old index
  // stays but no tag is selected.
  selected_ = nullptr;
  cursor_on_current_ = false;
  if (Result r = index_.Create(name_, specs, expr_fields_, dbf_); r != kOk) return r;
  selected_ = index_.First();
  // A table open for reading only gets its index in memory only.
  if (!dbf_.writable()) return kOk;
  // Open looks at this header flag to decide whether to open the index, so it is flushed before
  // the index is saved.
  dbf_.SetProductionIndex();
  if (Result r = dbf_.Flush(); r != kOk) return r;
  return SaveIndex();
}

Result TableImpl::PositionCursorOnCurrent() {
  (void)index_.RecordKey(*selected_, record_.bytes(), &key_);
  key_.resize(static_cast<std::size_t>(selected_->key_length), ' ');
  // The record number is sought along with the key, to tell apart records that share the same key.
  return Result(selected_->mdx->SeekEntry(key_.data(), static_cast<std::uint32_t>(record_.number()),
                                          &cursor_));
}

Result TableImpl::SeekKey(const char* text) {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r < 0) return r;
  if (selected_ == nullptr) return kTagNotFound;
  const char* prefix = text ? text : "";
  std::size_t length;
  if (selected_->key_type == 'C') {
    // A character key holds the text as it is: the text is sought itself.
    length = strnlen(prefix, static_cast<std::size_t>(selected_->key_length));
  } else {
    TableIndex::EncodePrefix(*selected_, prefix, &key_);
    prefix = key_.data();
    length = key_.size();
  }
  // The search uses a second cursor, so when nothing is found the walk's cursor and the current
  // record stay where they were.
  const Result r(selected_->mdx->FindPrefix(prefix, static_cast<int>(length), &seek_cursor_));
  if (r != 0) return r;
  std::swap(cursor_, seek_cursor_);
  const Result read = ReadRecord(static_cast<long>(cursor_.record));
  cursor_on_current_ = read == 0;
  return read;
}

// Without a tag this is record 1, with one the tag's first entry. Records marked deleted are not
// passed over, here or in Skip.
Result TableImpl::GoTop() {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r < 0) return r;
  if (selected_ == nullptr) {
    if (dbf_.record_count() == 0) {
      record_.Forget();
      return kEndOfTable;
    }
    return ReadRecord(1);
  }
  const Result r = Result(selected_->mdx->First(&cursor_));
  if (r == kEndOfTable) record_.Forget();
  if (r != 0) return r;
  const Result read = ShowCursorRecord();
  cursor_on_current_ = read == 0;
  return read;
}

// Goes by record number even when a tag is selected. The cursor does not follow, so the next Skip
// in tag order looks the record up first.
Result TableImpl::GoTo(long record) {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r < 0) return r;
  return ReadRecord(record);
}

Result TableImpl::Skip(long count) {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r < 0) return r;
  if (record_.number() == 0) return kEndOfTable;
  if (selected_ == nullptr) {
    // From record 5 of 10, a count of 3 reads record 8, while -5 gives 0 and ends the walk. After
    // that no record is current, and a further Skip also answers kEndOfTable.
    const long target = record_.number() + count;
    if (target < 1 || target > dbf_.record_count()) {
      record_.Forget();
      return kEndOfTable;
    }
    return ReadRecord(target);
  }
  if (count < 0) return Fail(kErrorRecordNumber, "a backward skip in tag order is not supported");
  if (!cursor_on_current_) {
    const Result r = PositionCursorOnCurrent();
    if (r < 0) return r;
    // The current record may have no entry (left out by the tag's filter):
    // the entry found after it is then the first step.
    if (r == kEndOfTable) {
      record_.Forget();
      return kEndOfTable;
    }
    if (cursor_.record != static_cast<std::uint32_t>(record_.number()) && count > 0) --count;
  }
  // The steps go from entry to entry in the tree; just the last one is shown as a record.
  for (long i = 0; i < count; ++i) {
    const Result r = Result(selected_->mdx->Next(&cursor_));
    if (r == kEndOfTable) {
      record_.Forget();
      cursor_on_current_ = false;
    }
    if (r != 0) return r;
  }
  const Result read = ShowCursorRecord();
  cursor_on_current_ = read == 0;
  return read;
}

Result TableImpl::AppendBlank() {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r < 0) return r;
  if (!dbf_.writable()) return Fail(kErrorWrite, "the table is open for reading only");
  // The flag must go: left set, it would make the next ReadWhole read over the blanks.
  partial_ = false;
  // With 10 records this one is number 11, and RecordCount counts it at once. It is marked
  // changed, so the next Commit appends it even if no field was filled in.
  record_.Blank(dbf_.record_count() + 1);
  cursor_on_current_ = false;
  return kOk;
}

Result TableImpl::AppendStart() {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r < 0) return r;
  if (!dbf_.writable()) return Fail(kErrorWrite, "the table is open for reading only");
  // The buffer is the caller's until Append, holding the record that was
  // current; no record is current now, so a stray change is never written
  // over another record.
  ReadWhole();
  // ReadWhole has to come before this, since it needs the number that Forget clears.
  record_.Forget();
  cursor_on_current_ = false;
  return kOk;
}

Result TableImpl::Append() {
  if (!open_) return kErrorNoTable;
  // A number of 0 is the state AppendStart leaves, so any current record means that it was not
  // called.
  if (record_.number() != 0) return Fail(kErrorNoRecord, "Append without AppendStart");
  partial_ = false;
  record_.NewFromBuffer(dbf_.record_count() + 1);
  return Commit();
}

// Sets the mark in the buffer and leaves the writing to the next Commit; the record stays in the
// file until Pack. A record already marked causes no write.
Result TableImpl::DeleteRecord() {
  if (!open_) return kErrorNoTable;
  ReadWhole();
  if (record_.number() == 0) return kErrorNoRecord;
  if (!dbf_.writable()) return Fail(kErrorWrite, "the table is open for reading only");
  if (record_.bytes()[0] == dbf::kDeletedMark) return kOk;
  record_.bytes()[0] = dbf::kDeletedMark;
  record_.MarkChanged();
  return kOk;
}

Result TableImpl::RecallRecord() {
  if (!open_) return kErrorNoTable;
  ReadWhole();
  if (record_.number() == 0) return kErrorNoRecord;
  if (record_.bytes()[0] != dbf::kDeletedMark) return kOk;
  record_.bytes()[0] = dbf::kActiveMark;
  record_.MarkChanged();
  return kOk;
}

bool TableImpl::Deleted() const {
  // The mark is not part of a key, so a partly shown record has to be read whole before byte 0
  // means anything.
  ReadWhole();
  return open_ && record_.number() != 0 && record_.bytes()[0] == dbf::kDeletedMark;
}

Result TableImpl::Pack() {
  if (!open_) return kErrorNoTable;
  if (Result r = Commit(); r != kOk) return r;
  if (!dbf_.writable()) return Fail(kErrorWrite, "the table is open for reading only");
  // The waiting appends have to be in the file before Rewrite goes through its records.
  if (Result r = dbf_.Flush(); r != kOk) {
    DropUnwritten();
    return r;
  }
  // Packing moves records up: with record 2 of 3 removed, record 3 becomes 2. The old number would
  // point at another record.
  record_.Forget();
  cursor_on_current_ = false;
  long kept = 0;
  if (Result r = dbf_.Rewrite([](long, const char* bytes) { return bytes[0] != dbf::kDeletedMark; },
                              &kept);
      r != kOk)
    return r;
  if (!index_.IsOpen()) return kOk;
  // Index entries carry record numbers, so the keys are gathered afresh. Rebuild keeps the Tag
  // objects, so selected_ stays valid.
  if (Result r = index_.Rebuild(expr_fields_, dbf_); r != kOk) return r;
  return SaveIndex();
}

char* TableImpl::RecordBuffer() {
  ReadWhole();
  // The caller reads these bytes without going through a Field, so from now until the next
  // SetLayout each step in tag order reads the whole record.
  buffer_handed_out_ = true;
  return record_.empty() ? nullptr : record_.bytes();
}

// Does not turn off partial steps as RecordBuffer does, so it must be called again after a move.
const char* TableImpl::RecordBytes() const {
  ReadWhole();
  return record_.empty() ? nullptr : record_.bytes();
}

void TableImpl::SetChanged(bool changed) {
  // This comes first because the Show inside it would clear a flag set before.
  ReadWhole();
  record_.SetChanged(changed && record_.number() != 0);
}

// Fields are numbered from 1; a number outside the range gives null.
Field* TableImpl::FieldByNumber(int number) {
  if (number < 1 || number > static_cast<int>(fields_.size())) return nullptr;
  return fields_[static_cast<std::size_t>(number - 1)].get();
}

Field* TableImpl::FieldByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto& field : fields_) {
    if (SameName(field->Name(), name)) return field.get();
  }
  return nullptr;
}

}  // namespace xbase
