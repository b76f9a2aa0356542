// Merging list entries into BBS.DBF: one record per telephone number, each
// source list in its own fields.
#include <algorithm>
#include <cstring>
#include <string>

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
  const int found = SeekNumber(text);
  if (found < 0) return StopOnFailure(found, kTableFileName);
  if (found != 0) {
    if (const int appended = table_->AppendBlank(); appended != 0)
      return StopOnFailure(appended, kTableFileName);
    xbase::AssignText(*table_->FieldByNumber(bbsfield::kTelefoonnr), text);
    ++NewCount;
    appended_record_ = table_->RecordNumber();
  }
  Status = 0;
  StampRecord();
}

int BBSDATABASE::SeekNumber(const char* text) {
  const int status = table_->SeekKey(text);
  if (status != 0) return status;
  // A stored number that goes on with a byte below the blank ("030-1234"
  // and a tab) sorts before the blank-padded key of the number itself, so
  // the seek of its first characters finds it first: only then can the
  // exact number lie further on.
  const xbase::Field& found = *table_->FieldByNumber(bbsfield::kTelefoonnr);
  const std::size_t length = std::strlen(text);
  const auto key_length = static_cast<std::size_t>(found.Length());
  if (length >= key_length || static_cast<unsigned char>(found.Data()[length]) >= ' ') return 0;
  std::string exact(text);
  exact.resize(key_length, ' ');
  const int exact_status = table_->SeekKey(exact.c_str());
  return exact_status > 0 ? table_->SeekKey(text) : exact_status;
}

void BBSDATABASE::StampRecord() {
  // A record marked deleted (by another program, or by an archive whose pack
  // failed) that a list names again is in use: left marked, the next pack
  // would drop the number with what this list says of it.
  if (table_->Deleted()) {
    if (const int recalled = table_->RecallRecord(); recalled != 0)
      return StopOnFailure(recalled, kTableFileName);
  }
  xbase::Field& last_date = *table_->FieldByNumber(bbsfield::kLastDate);
  if (xbase::ValueGreater(ImportDate, last_date)) xbase::AssignValue(last_date, ImportDate);
  has_entry_ = true;
}

int BBSDATABASE::EndRecord() {
  if (Status != 0 || !has_entry_) return Status;
  const int committed = table_->CommitRecord();
  if (committed != 0) {
    // New records that cannot be written (a full disk) are taken back by the
    // table: this one, and those gathered with it that were still waiting for
    // their block to be written.  The summary must not count them.
    if (appended_record_ > table_->RecordCount())
      TakeBack(appended_record_ - table_->RecordCount());
    StopOnFailure(committed, kTableFileName);
  }
  appended_record_ = 0;
  return Status;
}

void BBSDATABASE::TakeBack(long records) {
  const long counted = std::min(NewCount, records);
  NewCount -= counted;
  TakenBack += counted;
}

void BBSDATABASE::StoreWaitingRecords() {
  if (Status != 0 || table_ == nullptr) return;
  const long before = table_->RecordCount();
  const int flushed = table_->Flush();
  if (flushed == 0) return;
  TakeBack(before - table_->RecordCount());
  StopOnFailure(flushed, kTableFileName);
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
