// Purge by date: records not seen in any list since the cut-off date are
// deleted from BBS.DBF, with /B after a byte copy into BBSOLD.DBF.
#include <cstring>
#include <string>

#include "database/bbsdatabase.h"
#include "database/fields.h"

namespace {

constexpr const char* kArchiveFileName = "BBSOLD.DBF";
constexpr int kDateTextLength = 6;

// The year is 1900 to 1999 here, so 00 means 1900, no leap year: 290296 passes and 290200 is
// refused.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; IsPurgeDate tests that before it calls.
int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int TwoDigits(const char* text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// DDMMYY with the century 19: a typo in the date must never delete records,
// so anything else is refused.
bool IsPurgeDate(const char* text) {
  // The length comes first, so that TwoDigits has six characters to read; a bare /D or /B gives an
  // empty text and is refused here.
  if (std::strlen(text) != kDateTextLength) return false;
  for (int i = 0; i < kDateTextLength; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  int day = TwoDigits(text);
  int month = TwoDigits(text + 2);
  int year = 1900 + TwoDigits(text + 4);
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month, year);
}

// DTOS(LAST_DATE) < "CCYYMMDD": equal dates stay.
std::string CutOffFilter(const xbase::Date& cut_off) {
  // For 010297 the filter is DTOS(LAST_DATE) < "19970201". With the year first, comparing the
  // texts compares the dates.
  xbase::TextBuffer filter("DTOS(LAST_DATE) < \"");
  xbase::TextAppendBytes(filter, cut_off.Data(), cut_off.Length());
  xbase::TextAppend(filter, "\"");
  return std::string(filter.Data(), static_cast<std::size_t>(filter.Length()));
}

// Each step runs only when the one before it returned 0; the first failure goes back to Purge,
// which then skips its loop.
int OpenCutOffQuery(xbase::Query& query, xbase::Table& table, const xbase::Date& cut_off) {
  int status = query.QueryOpen(table);
  if (status == 0) status = query.QuerySetFilter(CutOffFilter(cut_off).c_str());
  if (status == 0) status = query.QuerySetSort(nullptr);
  return status;
}

// Written and flushed before Pack starts, so the packing text is out while Pack runs.
void WriteMovedCount(long count, bool move) {
  console::Stream& out = console::Out();
  out << count << " Records " << (move ? "verplaatst" : "verwijderd") << ".\n";
  out << kPackingText;
  out.Flush();
}

}  // namespace

void BBSDATABASE::Purge(const char* date_text, bool move) {
  if (Status != 0) return;
  // Status is still 0 after a refused date, so the lists asked for in the same run go on.
  if (!IsPurgeDate(date_text)) {
    (console::Err() << "Ongeldige datum opgegeven: " << date_text).EndLine();
    return;
  }
  xbase::DateFromText(ImportDate, date_text, "DDMMYY");
  console::Stream& out = console::Out();
  (out << (move ? "Verplaatsen" : "Verwijderen")
       << " van records ouder dan: " << xbase::DateFormat(ImportDate, "DD/MM/CCYY"))
      .EndLine();

  xbase::Query query;
  // Kept apart from Status, because OpenOrCreate reports through Status and is checked before the
  // query's result is used.
  int query_status = OpenCutOffQuery(query, *table_, ImportDate);
  std::unique_ptr<xbase::Table> archive;
  if (move) {
    OpenOrCreate(archive, kArchiveFileName);
    // Without an archive nothing may be deleted, so this returns before the loop and the pack.
    if (Status != 0) {
      query.QueryFree();
      archive.reset();
      WriteMovedCount(0, move);
      (out << kPackFailedText).EndLine();
      return;
    }
  }

  long count = 0;
  const int width = table_->RecordWidth();
  // The loop runs until Status is not 0, so running out of records ends it the same way as an
  // error; Pack's result replaces that code below.
  Status = query_status != 0 ? query_status : query.QueryTop();
  while (Status == 0) {
    if (move) {
      // A record that could not be archived is not deleted either.
      int appended = archive->AppendStart();
      // The whole record is copied as bytes, which needs the same field order and widths in both
      // tables.
      if (appended == 0) {
        std::memcpy(archive->RecordBuffer(), table_->RecordBytes(),
                    static_cast<std::size_t>(width));
        archive->SetChanged(true);
        appended = archive->Append();
      }
      if (appended != 0) {
        Status = appended;
        break;
      }
    }
    table_->DeleteRecord();
    console::Spin();
    ++count;
    Status = query.QuerySkip(1);
  }
  query.QueryUnlock();
  query.QueryFree();
  if (move) {
    // The archive is committed and closed before Pack takes the moved records out of the main
    // table.
    archive->CommitRecord();
    archive->CloseTable();
    archive.reset();
  }

  WriteMovedCount(count, move);
  Status = table_->Pack();
  if (Status != 0) (out << kPackFailedText).EndLine();
}
