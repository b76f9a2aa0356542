/*
 * Passes the public table operations on to the TableImpl each handle owns, and keeps the context's
 * list of open tables in step. Opening or creating first closes what the handle held, then lists
 * the handle if a table is open; closing takes it off again.
 */
#include "xbase/table.h"

#include <algorithm>

#include "xbase/table_impl.h"

namespace xbase {

Table::Table(Context& context) : context_(&context), impl_(std::make_unique<TableImpl>(&context)) {}

// The status is lost here, so a caller that must know whether the last writes succeeded calls
// CloseTable first.
Table::~Table() { (void)CloseTable(); }

int Table::OpenTable(const char* name) {
  (void)CloseTable();
  const int r = impl_->Open(name);
  // Goes by IsOpen, not r, so that a table left open beside a nonzero status is listed too; the
  // close above took out an earlier entry, so the handle is not listed twice.
  if (impl_->IsOpen() && context_ != nullptr) context_->tables_.push_back(this);
  return r;
}

int Table::CreateTable(const char* name, const FieldSpec* fields, const TagSpec* tags) {
  (void)CloseTable();
  const int r = impl_->Create(name, fields, tags);
  if (impl_->IsOpen() && context_ != nullptr) context_->tables_.push_back(this);
  return r;
}

int Table::CloseTable() {
  const int r = impl_->Close();
  // Done even when Close failed, or the list could keep a pointer to a destroyed handle; a handle
  // not in the list changes nothing.
  if (context_ != nullptr) {
    auto& tables = context_->tables_;
    tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
  }
  return r;
}

bool Table::IsOpen() const { return impl_->IsOpen(); }
int Table::OpenIndex() { return impl_->OpenIndex(); }
int Table::CreateIndex(const TagSpec* tags) { return impl_->CreateIndex(tags); }
Tag* Table::FindTag(const char* name) { return impl_->FindTag(name); }
void Table::SelectTag(Tag* tag) { impl_->SelectTag(tag); }
Tag* Table::SelectedTag() { return impl_->SelectedTag(); }
int Table::SeekKey(const char* text) { return impl_->SeekKey(text); }
int Table::GoTop() { return impl_->GoTop(); }
int Table::GoTo(long record_number) { return impl_->GoTo(record_number); }
int Table::Skip(long count) { return impl_->Skip(count); }
int Table::AppendBlank() { return impl_->AppendBlank(); }
int Table::AppendStart() { return impl_->AppendStart(); }
char* Table::RecordBuffer() { return impl_->RecordBuffer(); }
const char* Table::RecordBytes() const { return impl_->RecordBytes(); }
int Table::RecordWidth() const { return impl_->RecordWidth(); }
void Table::SetChanged(bool changed) { impl_->SetChanged(changed); }
int Table::Append() { return impl_->Append(); }
int Table::DeleteRecord() { return impl_->DeleteRecord(); }
int Table::RecallRecord() { return impl_->RecallRecord(); }
bool Table::Deleted() const { return impl_->Deleted(); }
int Table::Pack() { return impl_->Pack(); }
// A closed handle gets kErrorNoTable here, before Commit is reached; Flush does the same.
int Table::CommitRecord() { return impl_->IsOpen() ? impl_->Commit() : kErrorNoTable; }
int Table::Flush() { return impl_->IsOpen() ? impl_->Flush() : kErrorNoTable; }
Field* Table::FieldByNumber(int number) { return impl_->FieldByNumber(number); }
Field* Table::FieldByName(const char* name) { return impl_->FieldByName(name); }
int Table::FieldCount() const { return impl_->FieldCount(); }
const std::vector<ExprField>& Table::ExpressionFields() const { return impl_->ExpressionFields(); }
long Table::RecordNumber() const { return impl_->RecordNumber(); }
long Table::RecordCount() const { return impl_->RecordCount(); }
const std::string& Table::FileName() const { return impl_->FileName(); }

}  // namespace xbase
