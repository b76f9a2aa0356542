// Scans over the NUMMER order for telephone numbers that occur twice or do
// not have the form of a Dutch number.
#include "database/bbsdatabase.h"
#include "database/fields.h"

namespace {

// 0, an area code of three or four characters, a dash, and at least eleven
// characters in all.
bool IsValidNumber(const xbase::Value& number) {
  return xbase::CharAt(number, 0) == '0' &&
         (xbase::CharAt(number, 3) == '-' || xbase::CharAt(number, 4) == '-') &&
         xbase::CharAt(number, 10) != ' ';
}

void WriteScanTitle(bool remove, const char* what) {
  console::Out() << (remove ? "Verwijderen" : "Vinden") << " van records met " << what << ".\n\n";
}

void ReportNumber(const xbase::Field& number) {
  console::Stream& out = console::Out();
  out << "- ";
  out.Write(number.Data(), static_cast<std::size_t>(number.Length()));
  out.EndLine();
}

}  // namespace

void BBSDATABASE::FinishScan(long count, const char* what, bool remove) {
  console::Stream& out = console::Out();
  out << " \n" << count << " " << what << " ";
  if (!remove) {
    out << "gevonden.\n";
    out.Flush();
    Status = 0;
    return;
  }
  out << "verwijderd.\n" << kPackingText;
  out.Flush();
  Status = table_->Pack();
  if (Status != 0) (out << kPackFailedText).EndLine();
}

void BBSDATABASE::FindDuplicates(bool remove) {
  if (Status != 0) return;
  WriteScanTitle(remove, "gelijke telefoonnummers");
  long count = 0;
  xbase::TextBuffer previous;
  const xbase::Field& number = *table_->FieldByNumber(bbsfield::kTelefoonnr);
  // The number is the key of the walk's tag, in an index the run has just
  // built from the records: the records are not read.
  table_->WalkReadsOnly(&number);
  Status = table_->GoTop();
  while (Status == 0) {
    console::Spin();
    if (xbase::ValueEquals(number, previous)) {
      ReportNumber(number);
      if (remove) table_->DeleteRecord();
      ++count;
    } else {
      xbase::AssignValue(previous, number);
    }
    Status = table_->Skip(1);
  }
  table_->WalkReadsOnly(nullptr);
  FinishScan(count, "Dubbele records", remove);
}

void BBSDATABASE::FindInvalidNumbers(bool remove) {
  if (Status != 0) return;
  WriteScanTitle(remove, "ongeldige telefoonnummers");
  long count = 0;
  const xbase::Field& number = *table_->FieldByNumber(bbsfield::kTelefoonnr);
  Status = table_->GoTop();
  while (Status == 0) {
    console::Spin();
    if (!IsValidNumber(number)) {
      ReportNumber(number);
      if (remove) table_->DeleteRecord();
      ++count;
    }
    Status = table_->Skip(1);
  }
  FinishScan(count, "Records met ongeldige telefoonnummers", remove);
}
