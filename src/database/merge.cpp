// Merging list entries into BBS.DBF: one record per telephone number, each
// source list in its own fields.
#include <algorithm>
#include <cstring>

#include "database/bbsdatabase.h"
#include "database/fields.h"

namespace {

// KONTR_NNBL dates are written DD/MM/YY; a short text reads as blanks past
// its end.
constexpr int kControlDateWidth = 8;

void RemoveBlanks(char* text) {
  char* end = std::remove(text, text + std::strlen(text), ' ');
  *end = '\0';
}

}  // namespace

void BBSDATABASE::StartRecord(char* text) {
  if (Status != 0) return;
  has_entry_ = false;
  appended_record_ = 0;
  RemoveBlanks(text);
  // An empty number would seek the first record of the table and put this
  // entry's data into another number's record.
  if (text[0] == '\0') return;
  Status = table_->SeekKey(text);
  if (Status != 0) {
    Status = table_->AppendBlank();
    if (Status != 0) return;
    xbase::AssignText(*table_->FieldByNumber(bbsfield::kTelefoonnr), text);
    ++NewCount;
    appended_record_ = table_->RecordNumber();
  }
  StampRecord();
}

void BBSDATABASE::StampRecord() {
  // A record marked deleted (by another program, or by an archive whose pack
  // failed) that a list names again is in use: left marked, the next pack
  // would drop the number with what this list says of it.
  if (table_->Deleted()) {
    Status = table_->RecallRecord();
    if (Status != 0) return;
  }
  xbase::Field& last_date = *table_->FieldByNumber(bbsfield::kLastDate);
  if (xbase::ValueGreater(ImportDate, last_date)) xbase::AssignValue(last_date, ImportDate);
  has_entry_ = true;
}

int BBSDATABASE::EndRecord() {
  if (Status != 0 || !has_entry_) return Status;
  Status = table_->CommitRecord();
  // New records that cannot be written (a full disk) are taken back by the
  // table: this one, and those gathered with it that were still waiting for
  // their block to be written.  The summary must not count them.
  if (Status != 0 && appended_record_ > table_->RecordCount())
    NewCount -= std::min(NewCount, appended_record_ - table_->RecordCount());
  appended_record_ = 0;
  return Status;
}

void BBSDATABASE::StoreWaitingRecords() {
  if (Status != 0 || table_ == nullptr) return;
  const long before = table_->RecordCount();
  Status = table_->Flush();
  if (Status != 0) NewCount -= std::min(NewCount, before - table_->RecordCount());
}

void BBSDATABASE::SetField(int number, const char* text) {
  if (Status != 0 || !has_entry_) return;
  xbase::Field* field = table_->FieldByNumber(number);
  if (field != nullptr) xbase::AssignText(*field, text);
}

void BBSDATABASE::SetNAAM_NNBL(const char* text) { SetField(bbsfield::kNaamNnbl, text); }
void BBSDATABASE::SetNAAM_ABN(const char* text) { SetField(bbsfield::kNaamAbn, text); }
void BBSDATABASE::SetNAAM_BBSL(const char* text) { SetField(bbsfield::kNaamBbsl, text); }
void BBSDATABASE::SetNAAM_AMIL(const char* text) { SetField(bbsfield::kNaamAmil, text); }
void BBSDATABASE::SetNAAM_NDL(const char* text) { SetField(bbsfield::kNaamNdl, text); }
void BBSDATABASE::SetLOCAT_NDL(const char* text) { SetField(bbsfield::kLocatNdl, text); }
void BBSDATABASE::SetSYSOP_BBSL(const char* text) { SetField(bbsfield::kSysopBbsl, text); }
void BBSDATABASE::SetSYSOP_NNBL(const char* text) { SetField(bbsfield::kSysopNnbl, text); }
void BBSDATABASE::SetSYSOP_AMIL(const char* text) { SetField(bbsfield::kSysopAmil, text); }
void BBSDATABASE::SetSYSOP_NDL(const char* text) { SetField(bbsfield::kSysopNdl, text); }
void BBSDATABASE::SetNODEN_ABN(const char* text) { SetField(bbsfield::kNodenAbn, text); }
void BBSDATABASE::SetNODEN_BBSL(const char* text) { SetField(bbsfield::kNodenBbsl, text); }
void BBSDATABASE::SetNODEN_NDL(const char* text) { SetField(bbsfield::kNodenNdl, text); }
void BBSDATABASE::SetSOORT_ABN(const char* text) { SetField(bbsfield::kSoortAbn, text); }
void BBSDATABASE::SetSOORT_NNBL(const char* text) { SetField(bbsfield::kSoortNnbl, text); }
void BBSDATABASE::SetSOORT_BBSL(const char* text) { SetField(bbsfield::kSoortBbsl, text); }
void BBSDATABASE::SetCODE_ABN(const char* text) { SetField(bbsfield::kCodeAbn, text); }
void BBSDATABASE::SetCODE_BBSL(const char* text) { SetField(bbsfield::kCodeBbsl, text); }
void BBSDATABASE::SetOTIJD_ABN(const char* text) { SetField(bbsfield::kOtijdAbn, text); }
void BBSDATABASE::SetOTIJD_NNBL(const char* text) { SetField(bbsfield::kOtijdNnbl, text); }
void BBSDATABASE::SetLIJNN_NNBL(const char* text) { SetField(bbsfield::kLijnnNnbl, text); }
void BBSDATABASE::SetLIJNN_AMIL(const char* text) { SetField(bbsfield::kLijnnAmil, text); }
void BBSDATABASE::SetSPECI_NNBL(const char* text) { SetField(bbsfield::kSpeciNnbl, text); }
void BBSDATABASE::SetCDROM_ABN(const char* text) { SetField(bbsfield::kCdromAbn, text); }
void BBSDATABASE::SetMODEM_ABN(const char* text) { SetField(bbsfield::kModemAbn, text); }
void BBSDATABASE::SetMODEM_BBSL(const char* text) { SetField(bbsfield::kModemBbsl, text); }
void BBSDATABASE::SetMODEM_NNBL(const char* text) { SetField(bbsfield::kModemNnbl, text); }
void BBSDATABASE::SetMODEM_AMIL(const char* text) { SetField(bbsfield::kModemAmil, text); }
void BBSDATABASE::SetFLAGS_NDL(const char* text) { SetField(bbsfield::kFlagsNdl, text); }

void BBSDATABASE::SetOPME_ABN(const char* text, std::int16_t index) {
  SetField(bbsfield::kOpme1Abn + index, text);
}

void BBSDATABASE::SetOPME_BBSL(const char* text, std::int16_t index) {
  SetField(bbsfield::kOpme1Bbsl + index, text);
}

void BBSDATABASE::SetKONTR_NNBL(const char* text) {
  if (Status != 0 || !has_entry_) return;
  char padded[kControlDateWidth + 1];
  std::memset(padded, ' ', kControlDateWidth);
  padded[kControlDateWidth] = '\0';
  std::memcpy(padded, text, std::min<std::size_t>(std::strlen(text), kControlDateWidth));
  xbase::Date date;
  xbase::DateFromText(date, padded, "DD/MM/YY");
  xbase::AssignValue(*table_->FieldByNumber(bbsfield::kKontrNnbl), date);
}
