// Purge by date: records not seen in any list since the cut-off date are
// deleted from BBS.DBF, with /B after a byte copy into BBSOLD.DBF.
#include <cstring>
#include <string>

#include "database/bbsdatabase.h"
#include "database/fields.h"

namespace {

constexpr std::size_t kShortDateLength = 6;  // ddmmjj
constexpr std::size_t kLongDateLength = 8;   // ddmmjjjj
// Two-digit years from 80 on are of the 1900s, the others of the 2000s: the
// lists are from the nineties, and a list copied today is dated today.
constexpr long kFirstTwoDigitYearOf1900s = 80;

long Digits(const char* text, int count) {
  long number = 0;
  for (int i = 0; i < count; ++i) number = number * 10 + (text[i] - '0');
  return number;
}

// ddmmjj or ddmmjjjj as the date CCYYMMDD; false for anything else, for a
// day that is not in the calendar and for a date after today: a typo must
// never delete records, and a date still to come would delete them all.
bool ReadPurgeDate(const char* text, xbase::Date& date) {
  const std::size_t length = std::strlen(text);
  if (length != kShortDateLength && length != kLongDateLength) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  long year = Digits(text + 4, static_cast<int>(length) - 4);
  if (length == kShortDateLength) year += year >= kFirstTwoDigitYearOf1900s ? 1900 : 2000;
  xbase::AssignNumber(date, year * 10000 + Digits(text + 2, 2) * 100 + Digits(text, 2));
  xbase::Date today;
  xbase::DateToday(today);
  return xbase::DateIsValid(date) && !xbase::ValueGreater(date, today);
}

// DTOS(LAST_DATE) < "CCYYMMDD": equal dates stay.
std::string CutOffFilter(const xbase::Date& cut_off) {
  xbase::TextBuffer filter("DTOS(LAST_DATE) < \"");
  xbase::TextAppendBytes(filter, cut_off.Data(), cut_off.Length());
  xbase::TextAppend(filter, "\"");
  return std::string(filter.Data(), static_cast<std::size_t>(filter.Length()));
}

int OpenCutOffQuery(xbase::Query& query, xbase::Table& table, const xbase::Date& cut_off) {
  int status = query.QueryOpen(table);
  if (status == 0) status = query.QuerySetFilter(CutOffFilter(cut_off).c_str());
  if (status == 0) status = query.QuerySetSort(nullptr);
  return status;
}

void WriteMovedCount(long count, bool move) {
  console::Stream& out = console::Out();
  out << count << " Records " << (move ? "verplaatst" : "verwijderd") << ".\n";
  out << kPackingText;
  out.Flush();
}

// 1 when the archive holds the current record of the table already, with
// its number and its LAST_DATE: a run that stopped between the copy and
// the deletion mark left the record in both.  0 when it does not; a
// negative status when the archive cannot be read.
int ArchiveHolds(xbase::Table& archive, xbase::Table& table) {
  const xbase::Field& number = *table.FieldByNumber(bbsfield::kTelefoonnr);
  const xbase::Field& last_date = *table.FieldByNumber(bbsfield::kLastDate);
  // The whole key, blanks and all: the exact number, not the first that
  // begins with it.
  const std::string key(number.Data(), static_cast<std::size_t>(number.Length()));
  int status = archive.SeekKey(key.c_str());
  const xbase::Field& archived_number = *archive.FieldByNumber(bbsfield::kTelefoonnr);
  const xbase::Field& archived_date = *archive.FieldByNumber(bbsfield::kLastDate);
  while (status == 0 && xbase::ValueEquals(archived_number, number)) {
    if (xbase::ValueEquals(archived_date, last_date)) return 1;
    status = archive.Skip(1);
  }
  return status < 0 ? status : 0;
}

// A byte copy of the current record of the table appended to the archive,
// unless the archive holds it already.
int ArchiveRecord(xbase::Table& archive, xbase::Table& table) {
  const int held = ArchiveHolds(archive, table);
  if (held != 0) return held < 0 ? held : 0;
  int status = archive.AppendStart();
  if (status != 0) return status;
  std::memcpy(archive.RecordBuffer(), table.RecordBytes(),
              static_cast<std::size_t>(table.RecordWidth()));
  archive.SetChanged(true);
  return archive.Append();
}

// The first failure of the two.
int FirstFailure(int first, int second) { return first != 0 ? first : second; }

}  // namespace

void BBSDATABASE::Purge(const char* date_text, bool move) {
  if (Status != 0) return;
  xbase::Date cut_off;
  if (!ReadPurgeDate(date_text, cut_off)) {
    (console::Err() << "Ongeldige datum opgegeven: " << date_text).EndLine();
    console::MarkRunFailed();
    return;
  }
  xbase::AssignValue(ImportDate, cut_off);
  console::Stream& out = console::Out();
  (out << (move ? "Verplaatsen" : "Verwijderen")
       << " van records ouder dan: " << xbase::DateFormat(ImportDate, "DD/MM/CCYY"))
      .EndLine();

  xbase::Query query;
  const int query_status = OpenCutOffQuery(query, *table_, ImportDate);
  std::unique_ptr<xbase::Table> archive;
  if (move) {
    OpenOrCreate(archive, kArchiveFileName);
    if (Status != 0) {
      query.QueryFree();
      archive.reset();
      TellFailure(Status, kArchiveFileName);
      WriteMovedCount(0, move);
      (out << kPackFailedText).EndLine();
      TellWorkSkipped();
      return;
    }
  }

  // Every status of the walk counts: a record that could not be archived
  // is not deleted, and a table or archive that could not be written is
  // not packed (its records would go without their copies).
  long count = 0;
  int walk = query_status != 0 ? query_status : query.QueryTop();
  while (walk == 0) {
    if (move) walk = ArchiveRecord(*archive, *table_);
    if (walk == 0) walk = table_->DeleteRecord();
    // The mark is counted once it is stored.
    if (walk == 0) walk = table_->CommitRecord();
    if (walk != 0) break;
    console::Spin();
    ++count;
    walk = query.QuerySkip(1);
  }
  int failure = walk == xbase::kEndOfTable ? 0 : walk;
  failure = FirstFailure(failure, query.QueryUnlock());
  query.QueryFree();
  if (move) {
    failure = FirstFailure(failure, archive->CommitRecord());
    failure = FirstFailure(failure, archive->CloseTable());
    archive.reset();
  }

  if (failure != 0) {
    TellFailure(failure, move ? kArchiveFileName : kTableFileName);
    WriteMovedCount(count, move);
    (out << kPackFailedText).EndLine();
    Status = failure;
    TellWorkSkipped();
    return;
  }
  WriteMovedCount(count, move);
  Status = table_->Pack();
  if (Status != 0) {
    TellFailure(Status, kTableFileName);
    (out << kPackFailedText).EndLine();
    TellWorkSkipped();
  }
}
