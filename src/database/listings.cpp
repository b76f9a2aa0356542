// The full and the local list of BBSes: one line of 79 columns per record,
// in NUMMER order.
#include <cstring>
#include <string>

#include "database/bbsdatabase.h"
#include "database/fields.h"
#include "database/pttbasis.h"

namespace {

constexpr int kLineWidth = 79;
constexpr int kNumberColumn = 0;
constexpr int kNumberWidth = 14;
constexpr int kNameColumn = 15;
constexpr int kNameWidth = 30;
constexpr int kSysopColumn = 46;
constexpr int kSysopWidth = 27;
constexpr int kFlagsColumn = 74;

// Name fields in the order of preference, with their letters of "AOBNM".
constexpr int kNameFields[] = {bbsfield::kNaamAbn, bbsfield::kNaamNdl, bbsfield::kNaamBbsl,
                               bbsfield::kNaamNnbl, bbsfield::kNaamAmil};
constexpr const char* kSourceLetters = "AOBNM";
constexpr int kSysopFields[] = {bbsfield::kSysopNdl, bbsfield::kSysopBbsl, bbsfield::kSysopNnbl,
                                bbsfield::kSysopAmil};

constexpr const char* kHeadingText =
    "Telefoonnummer BBS-naam                       Sysop-naam                  AOBNM\n";

bool IsPresent(const xbase::Field& field) { return xbase::FirstChar(field) != ' '; }

void PutText(char* line, int column, int width, const xbase::Field& field) {
  int length = field.Length() < width ? field.Length() : width;
  std::memcpy(line + column, field.Data(), static_cast<std::size_t>(length));
}

// The first present field of the list, else the last one, of the table's
// current record.
template <std::size_t N>
const xbase::Field& ChooseField(xbase::Table& fields, const int (&numbers)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const xbase::Field& field = *fields.FieldByNumber(numbers[i]);
    if (IsPresent(field)) return field;
  }
  return *fields.FieldByNumber(numbers[N - 1]);
}

// The kLineWidth columns of a record's line.
void MakeListLine(xbase::Table& fields, char* line) {
  std::memset(line, ' ', kLineWidth);
  PutText(line, kNumberColumn, kNumberWidth, *fields.FieldByNumber(bbsfield::kTelefoonnr));
  PutText(line, kNameColumn, kNameWidth, ChooseField(fields, kNameFields));
  PutText(line, kSysopColumn, kSysopWidth, ChooseField(fields, kSysopFields));
  for (int i = 0; i < 5; ++i) {
    line[kFlagsColumn + i] =
        IsPresent(*fields.FieldByNumber(kNameFields[i])) ? kSourceLetters[i] : '-';
  }
}

std::string TodayText() {
  xbase::Date today;
  xbase::DateToday(today);
  return xbase::DateFormat(today, "DD/MM/CCYY");
}

void WriteTitleBlock(const std::string& title) {
  console::Stream& out = console::Out();
  out.EndLine();
  (out << title).EndLine();
  out.EndLine();
  out << kHeadingText << std::string(kLineWidth, '-') << "\n";
  out.EndLine();
}

void WriteClosingCount(long count, const char* what) {
  console::Stream& out = console::Out();
  out.EndLine();
  (out << "Er staan " << count << " " << what << " in deze lijst.").EndLine();
}

std::int16_t AreaCodeOf(const xbase::Field& number) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<unsigned long>(xbase::IntValue(number)) & 0xFFFF));
}

// The lines of a list in tag order, each after the spinner's turn for its
// record.  With an area, only the records whose area code is in its
// base-rate area are listed (the spinner still turns for every record).
// The count of lines listed; a failed step ends the walk after the records
// before it, and the library has said why.
long WriteList(xbase::Table& table, const PttRow* area) {
  console::Stream& out = console::Out();
  long count = 0;
  char line[kLineWidth];
  for (int r = table.GoTop(); r == 0; r = table.Skip(1)) {
    console::Spin();
    if (area != nullptr &&
        !PttRowHasMember(*area, AreaCodeOf(*table.FieldByNumber(bbsfield::kTelefoonnr))))
      continue;
    MakeListLine(table, line);
    out.Write(line, sizeof line);
    out.EndLine();
    ++count;
  }
  return count;
}

}  // namespace

void BBSDATABASE::WriteListLine(console::Stream& out) {
  char line[kLineWidth];
  MakeListLine(*table_, line);
  out.Write(line, sizeof line);
  out.EndLine();
}

void BBSDATABASE::ListAll() {
  if (Status != 0) return;
  (console::Err() << "Lijst van bbs'en genereren.").EndLine();
  WriteTitleBlock("Lijst van bbs'en gegenereerd op: " + TodayText());
  WriteClosingCount(WriteList(*table_, nullptr), "bbs'en");
  Status = 0;
}

void BBSDATABASE::ListLocal(std::int16_t area_code) {
  if (Status != 0) return;
  PTTBASIS areas;
  const PttRow* row = areas.Lookup(area_code);
  if (row == nullptr) {
    (console::Err() << "Ongeldig netnummer opgegeven: 0" << static_cast<int>(area_code)).EndLine();
    console::MarkRunFailed();
    return;
  }
  (console::Err() << "Lijst van bbs'en in het basis tarief gebied van 0"
                  << static_cast<int>(area_code) << " genereren.")
      .EndLine();
  WriteTitleBlock("Lijst van lokale bbs'en voor 0" + std::to_string(area_code) +
                  " gegenereerd op: " + TodayText());
  WriteClosingCount(WriteList(*table_, row), "lokale bbs'en");
  Status = 0;
}
