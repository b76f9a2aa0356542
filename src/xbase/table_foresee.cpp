// Seeks foreseen on a second thread.  In a merge of many entries most of
// the time of this thread goes to the seek of each entry, a descent of the
// index that waits for memory at almost every node.  A second thread that
// sees the entries to come makes those seeks, and adds the key of each new
// record at once, so that the seek of the next entry sees it as it would
// have.  The index is the second thread's until ForeseeEnd; this thread
// only reads and writes records.
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "xbase/table_impl.h"

namespace xbase {

namespace {

// Record numbers of the index are 32 bits wide.
constexpr long kMostRecords = static_cast<long>(std::numeric_limits<std::uint32_t>::max());

// The key a character field as it stands gets from the text: cut to the
// key's length and filled with blanks, as the field takes the text.
void FieldKey(const char* text, std::size_t key_length, std::string* key) {
  key->assign(text, strnlen(text, key_length));
  key->resize(key_length, ' ');
}

}  // namespace

int TableImpl::ForeseeStart(int field_number) {
  if (!open_) return kErrorNoTable;
  if (foreseeing_ || !writable_) return kErrorWrite;
  if (int r = Commit(); r != kOk) return r;
  if (tags_.size() != 1 || selected_ != tags_[0].get()) return kTagNotFound;
  const Tag& tag = *selected_;
  if (field_number < 1 || field_number > static_cast<int>(descriptors_.size())) return kTagNotFound;
  const dbf::FieldDescriptor& field = descriptors_[static_cast<std::size_t>(field_number - 1)];
  // The key of a new record is then the text as the field holds it, which
  // the second thread knows without the record.
  if (tag.has_filter || tag.key_type != 'C' || tag.direct_offset != field.offset ||
      tag.key_length != field.length)
    return kTagNotFound;
  foresight_.next_new = record_count_ + 1;
  foresight_.index = tag.mdx;
  foresight_.key_length = static_cast<std::size_t>(tag.key_length);
  foresight_.on = true;
  foreseeing_ = true;
  return kOk;
}

// The seeking thread reads only foresight_, which has cache lines of its
// own: the members this thread changes with every record are elsewhere.
long TableImpl::ForeseeSeek(const char* text) {
  Foresight& f = foresight_;
  if (!f.on) return 0;
  const std::size_t key_length = f.key_length;
  // As SeekKey encodes a character prefix.
  const std::size_t length = strnlen(text, key_length);
  MdxTag& index = *f.index;
  if (index.FindPrefix(text, static_cast<int>(length), &f.cursor) == kOk)
    return static_cast<long>(f.cursor.record);
  if (f.next_new > kMostRecords) return 0;
  FieldKey(text, key_length, &f.key);
  if (index.Insert(f.key.data(), static_cast<std::uint32_t>(f.next_new)) != kOk) return 0;
  return -(f.next_new++);
}

// What ForeseenGoTo and ForeseenAppend do first.
int TableImpl::StartForeseenMove() {
  if (!open_) return kErrorNoTable;
  if (!foreseeing_) return Fail(kErrorNoRecord, "no seek was foreseen");
  const int r = Commit();
  return r < 0 ? r : kOk;
}

int TableImpl::ForeseenGoTo(long record) {
  if (int r = StartForeseenMove(); r != kOk) return r;
  const int read = ReadRecord(record);
  cursor_on_current_ = false;
  return read;
}

int TableImpl::ForeseenAppend(long record, const char* text) {
  if (int r = StartForeseenMove(); r != kOk) return r;
  // An append that failed takes the numbers of the ones after it away.
  if (record != record_count_ + 1)
    return Fail(kErrorRecordNumber, "record " + std::to_string(record) +
                                        " was foreseen, but the next new record is " +
                                        std::to_string(record_count_ + 1));
  FieldKey(text, static_cast<std::size_t>(selected_->key_length), &foreseen_key_);
  return AppendBlank();
}

int TableImpl::CheckForeseenKey() {
  const Tag& tag = *selected_;
  const auto key_length = static_cast<std::size_t>(tag.key_length);
  const char* key = record_.data() + tag.direct_offset;
  if (new_record_) {
    if (std::memcmp(key, foreseen_key_.data(), key_length) == 0) return kOk;
    return Fail(kErrorKeyExpression,
                "record " + std::to_string(current_) + " lacks the key foreseen for it");
  }
  if (std::memcmp(key, original_.data() + tag.direct_offset, key_length) == 0) return kOk;
  return Fail(kErrorKeyExpression, "the key of record " + std::to_string(current_) +
                                       " cannot change while seeks are foreseen");
}

int TableImpl::ForeseeEnd() {
  if (!foreseeing_) return kOk;
  foreseeing_ = false;
  foresight_.on = false;
  if (foresight_.next_new <= record_count_ + 1) return kOk;
  // Keys of records that were never appended: found by a walk of the whole
  // tag, which happens only after a failed append.
  MdxTag& index = *selected_->mdx;
  std::vector<std::pair<std::string, std::uint32_t>> stray;
  MdxCursor cursor;
  for (int r = index.First(&cursor); r == kOk; r = index.Next(&cursor)) {
    if (static_cast<long>(cursor.record) > record_count_)
      stray.emplace_back(cursor.key, cursor.record);
  }
  for (const auto& [key, record] : stray) {
    if (int r = index.Remove(key.data(), record); r != kOk)
      return FailFile(r, mdx_path_, "cannot remove the key of record " + std::to_string(record));
  }
  return kOk;
}

}  // namespace xbase
