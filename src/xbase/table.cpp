#include "xbase/table.h"

#include <algorithm>
#include <cstring>

#include "xbase/table_impl.h"

namespace xbase {

namespace {

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Table::Table(Context& context) : context_(context), impl_(std::make_unique<TableImpl>(&context)) {}

Table::~Table() { CloseTable(); }

int Table::OpenTable(const char* name) {
  CloseTable();
  const int r = impl_->Open(name);
  if (impl_->open_ && impl_->context_ != nullptr) impl_->context_->tables_.push_back(this);
  return r;
}

int Table::CreateTable(const char* name, const FieldSpec* fields, const TagSpec* tags) {
  CloseTable();
  const int r = impl_->Create(name, fields, tags);
  if (impl_->open_ && impl_->context_ != nullptr) impl_->context_->tables_.push_back(this);
  return r;
}

int Table::CloseTable() {
  const int r = impl_->Close();
  if (impl_->context_ != nullptr) {
    auto& tables = impl_->context_->tables_;
    tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
  }
  return r;
}

bool Table::IsOpen() const { return impl_->open_; }
int Table::OpenIndex() { return impl_->OpenIndex(); }
int Table::CreateIndex(const TagSpec* tags) { return impl_->CreateIndex(tags); }

Tag* Table::FindTag(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto& tag : impl_->tags_) {
    if (SameName(tag->mdx->desc().name, name)) return tag.get();
  }
  return nullptr;
}

void Table::SelectTag(Tag* tag) {
  impl_->Commit();
  impl_->selected_ = tag;
  impl_->cursor_on_current_ = false;
}

Tag* Table::SelectedTag() { return impl_->selected_; }

int Table::SeekKey(const char* text) { return impl_->SeekKey(text); }
int Table::GoTop() { return impl_->GoTop(); }
int Table::GoTo(long record_number) { return impl_->GoTo(record_number); }
int Table::Skip(long count) { return impl_->Skip(count); }

void Table::WalkReadsOnly(const Field* field) {
  impl_->walk_field_ = -1;
  for (std::size_t i = 0; i < impl_->fields_.size(); ++i) {
    if (impl_->fields_[i].get() == field) impl_->walk_field_ = static_cast<int>(i);
  }
}
int Table::AppendBlank() { return impl_->AppendBlank(); }
int Table::AppendStart() { return impl_->AppendStart(); }
char* Table::RecordBuffer() {
  impl_->OwnRecord();
  impl_->buffer_handed_out_ = true;
  return impl_->record_.empty() ? nullptr : impl_->record_.data();
}
const char* Table::RecordBytes() const {
  return impl_->record_.empty() ? nullptr : impl_->CurrentBytes();
}
int Table::RecordWidth() const { return impl_->open_ ? impl_->record_length() : 0; }
void Table::SetChanged(bool changed) {
  if (changed) impl_->OwnRecord();
  impl_->changed_ = changed;
}
int Table::Append() { return impl_->Append(); }

int Table::DeleteRecord() {
  if (!impl_->open_) return kErrorNoTable;
  if (impl_->current_ == 0) return kErrorNoRecord;
  return impl_->DeleteCurrent();
}

int Table::RecallRecord() {
  if (!impl_->open_) return kErrorNoTable;
  if (impl_->current_ == 0) return kErrorNoRecord;
  return impl_->RecallCurrent();
}

bool Table::Deleted() const {
  return impl_->current_ != 0 && impl_->CurrentBytes()[0] == dbf::kDeletedMark;
}

int Table::Pack() { return impl_->Pack(); }
int Table::CommitRecord() { return impl_->open_ ? impl_->Commit() : kErrorNoTable; }

Field* Table::FieldByNumber(int number) {
  if (number < 1 || number > static_cast<int>(impl_->fields_.size())) return nullptr;
  return impl_->fields_[static_cast<std::size_t>(number - 1)].get();
}

Field* Table::FieldByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto& field : impl_->fields_) {
    if (SameName(field->Name(), name)) return field.get();
  }
  return nullptr;
}

int Table::FieldCount() const { return static_cast<int>(impl_->fields_.size()); }
long Table::RecordNumber() const { return impl_->current_; }
long Table::RecordCount() const { return impl_->open_ ? impl_->record_count_ : 0; }
const std::string& Table::FileName() const { return impl_->name_; }

}  // namespace xbase
