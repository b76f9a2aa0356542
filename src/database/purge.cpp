// Purge by date: records not seen in any list since the cut-off date are
// deleted from BBS.DBF, with /B after a byte copy into BBSOLD.DBF.
#include <cstring>
#include <string>
#include <vector>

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

// 1 when the archive holds the current record of the table already, byte
// for byte but for the deletion mark: a run that stopped between the copy
// and the deletion mark left the record in both.  Two records of one
// number and one LAST_DATE that differ in another field are two records.
// 0 when it does not; a negative status when the archive cannot be read.
int ArchiveHolds(xbase::Table& archive, xbase::Table& table) {
  const xbase::Field& number = *table.FieldByNumber(bbsfield::kTelefoonnr);
  // The whole key, blanks and all: the exact number, not the first that
  // begins with it.
  const std::string key(number.Data(), static_cast<std::size_t>(number.Length()));
  int status = archive.SeekKey(key.c_str());
  const xbase::Field& archived_number = *archive.FieldByNumber(bbsfield::kTelefoonnr);
  const auto fields_width = static_cast<std::size_t>(table.RecordWidth() - 1);
  while (status == 0 && xbase::ValueEquals(archived_number, number)) {
    if (std::memcmp(archive.RecordBytes() + 1, table.RecordBytes() + 1, fields_width) == 0)
      return 1;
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

// The end of a walk: 0 when it reached the end, else the status that
// stopped it, or the first failure of writing back its last record.
int WalkEnd(int walk, xbase::Query& query) {
  return FirstFailure(walk == xbase::kEndOfTable ? 0 : walk, query.QueryUnlock());
}

// /D: every record of the query marked deleted, counted.
int DeleteOlder(xbase::Query& query, xbase::Table& table, long& count) {
  int walk = query.QueryTop();
  while (walk == 0) {
    walk = table.DeleteRecord();
    // A mark is counted once it is stored.
    if (walk == 0) walk = table.CommitRecord();
    if (walk != 0) break;
    console::Spin();
    ++count;
    walk = query.QuerySkip(1);
  }
  return WalkEnd(walk, query);
}

// /B, first half: a copy of every record of the query in the archive, and
// the numbers of those records.  Nothing of the table changes: its records
// are marked only once the archive holds them on disk, so that a failed
// archive leaves no mark that a later pack would act on.
int ArchiveOlder(xbase::Query& query, xbase::Table& archive, xbase::Table& table,
                 std::vector<long>& archived) {
  int walk = query.QueryTop();
  while (walk == 0) {
    walk = ArchiveRecord(archive, table);
    if (walk != 0) break;
    console::Spin();
    archived.push_back(table.RecordNumber());
    walk = query.QuerySkip(1);
  }
  return WalkEnd(walk, query);
}

// /B, second half: the archived records marked deleted, counted.
int DeleteRecords(xbase::Table& table, const std::vector<long>& records, long& count) {
  for (const long record : records) {
    int status = table.GoTo(record);
    if (status == 0) status = table.DeleteRecord();
    if (status == 0) status = table.CommitRecord();
    if (status != 0) return status;
    ++count;
  }
  return 0;
}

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
  bool archive_failed = move;  // until the archive is whole on disk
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
  int failure = query_status;
  if (failure != 0) {
    query.QueryFree();
    archive.reset();
  } else if (move) {
    std::vector<long> archived;
    failure = ArchiveOlder(query, *archive, *table_, archived);
    query.QueryFree();
    failure = FirstFailure(failure, archive->CommitRecord());
    failure = FirstFailure(failure, archive->CloseTable());
    archive.reset();
    if (failure == 0) {
      archive_failed = false;
      failure = DeleteRecords(*table_, archived, count);
    }
  } else {
    failure = DeleteOlder(query, *table_, count);
    query.QueryFree();
  }

  if (failure != 0) {
    TellFailure(failure, archive_failed ? kArchiveFileName : kTableFileName);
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
