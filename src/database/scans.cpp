// Scans over the NUMMER order for telephone numbers that occur twice or do
// not have the form of a Dutch number.
#include <vector>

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

// Marks every record of one number but the first not marked already, in
// tag order (record order among equal keys).  A record marked before the
// scan (by another program, or by an archive whose pack failed) leaves at
// the next pack, so keeping it would lose the number.
int KeepFirstUnmarked(xbase::Table& table, const std::vector<long>& records) {
  bool kept = false;
  for (long record : records) {
    if (int r = table.GoTo(record); r != 0) return r;
    if (table.Deleted()) continue;
    if (!kept) {
      kept = true;
    } else if (int r = table.DeleteRecord(); r != 0) {
      return r;
    }
  }
  return 0;
}

}  // namespace

void BBSDATABASE::FinishScan(long count, const char* what, bool remove, int failure) {
  // A walk that failed, or a deletion mark that could not be written,
  // leaves the table as far as it came: told, and not packed.
  if (failure != 0) TellFailure(failure, kTableFileName);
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
  Status = failure != 0 ? failure : table_->Pack();
  if (Status == 0) return;
  if (failure == 0) TellFailure(Status, kTableFileName);
  (out << kPackFailedText).EndLine();
  TellWorkSkipped();
}

void BBSDATABASE::FindDuplicates(bool remove) {
  if (Status != 0) return;
  WriteScanTitle(remove, "gelijke telefoonnummers");
  long count = 0;
  xbase::TextBuffer previous;
  const xbase::Field& number = *table_->FieldByNumber(bbsfield::kTelefoonnr);
  // Which record of a number stays is chosen after the walk, from the
  // deletion marks.
  std::vector<std::vector<long>> repeated;  // the records of each number met more than once
  long first_of_number = 0;
  Status = table_->GoTop();
  while (Status == 0) {
    console::Spin();
    if (xbase::ValueEquals(number, previous)) {
      ReportNumber(number);
      if (remove) {
        if (first_of_number != 0) repeated.push_back({first_of_number});
        first_of_number = 0;
        repeated.back().push_back(table_->RecordNumber());
      }
      ++count;
    } else {
      xbase::AssignValue(previous, number);
      first_of_number = table_->RecordNumber();
    }
    Status = table_->Skip(1);
  }
  int failure = Status == xbase::kEndOfTable ? 0 : Status;
  for (std::size_t i = 0; failure == 0 && i < repeated.size(); ++i)
    failure = KeepFirstUnmarked(*table_, repeated[i]);
  FinishScan(count, "Dubbele records", remove, failure);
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
      if (remove && (Status = table_->DeleteRecord()) != 0) break;
      ReportNumber(number);
      ++count;
    }
    Status = table_->Skip(1);
  }
  FinishScan(count, "Records met ongeldige telefoonnummers", remove,
             Status == xbase::kEndOfTable ? 0 : Status);
}
