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

// The first present field of the list, else the last one.
template <std::size_t N>
const xbase::Field& ChooseField(xbase::Table& table, const int (&numbers)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const xbase::Field& field = *table.FieldByNumber(numbers[i]);
    if (IsPresent(field)) return field;
  }
  return *table.FieldByNumber(numbers[N - 1]);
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

}  // namespace

void BBSDATABASE::WriteListLine(console::Stream& out) {
  char line[kLineWidth];
  std::memset(line, ' ', sizeof line);
  PutText(line, kNumberColumn, kNumberWidth, *table_->FieldByNumber(bbsfield::kTelefoonnr));
  PutText(line, kNameColumn, kNameWidth, ChooseField(*table_, kNameFields));
  PutText(line, kSysopColumn, kSysopWidth, ChooseField(*table_, kSysopFields));
  for (int i = 0; i < 5; ++i) {
    line[kFlagsColumn + i] =
        IsPresent(*table_->FieldByNumber(kNameFields[i])) ? kSourceLetters[i] : '-';
  }
  out.Write(line, sizeof line);
  out.EndLine();
}

void BBSDATABASE::ListAll() {
  if (Status != 0) return;
  (console::Err() << "Lijst van bbs'en genereren.").EndLine();
  WriteTitleBlock("Lijst van bbs'en gegenereerd op: " + TodayText());
  long count = 0;
  Status = table_->GoTop();
  while (Status == 0) {
    console::Spin();
    ++count;
    WriteListLine(console::Out());
    Status = table_->Skip(1);
  }
  WriteClosingCount(count, "bbs'en");
  Status = 0;
}

void BBSDATABASE::ListLocal(std::int16_t area_code) {
  if (Status != 0) return;
  PTTBASIS areas;
  const PttRow* row = areas.Lookup(area_code);
  if (row == nullptr) {
    (console::Err() << "Ongeldig netnummer opgegeven: 0" << static_cast<int>(area_code)).EndLine();
    return;
  }
  (console::Err() << "Lijst van bbs'en in het basis tarief gebied van 0"
                  << static_cast<int>(area_code) << " genereren.")
      .EndLine();
  WriteTitleBlock("Lijst van lokale bbs'en voor 0" + std::to_string(area_code) +
                  " gegenereerd op: " + TodayText());
  long count = 0;
  const xbase::Field& number = *table_->FieldByNumber(bbsfield::kTelefoonnr);
  Status = table_->GoTop();
  while (Status == 0) {
    console::Spin();
    if (PttRowHasMember(*row, AreaCodeOf(number))) {
      ++count;
      WriteListLine(console::Out());
    }
    Status = table_->Skip(1);
  }
  WriteClosingCount(count, "lokale bbs'en");
  Status = 0;
}
