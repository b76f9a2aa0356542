// The three layouts of the NNBLijst: 132 columns with a check date, 80
// columns, and the 132 columns of 06/94 whose last column is the CD-ROM one.
#include <cstring>

#include "database/bbsdatabase.h"
#include "lists/columns.h"
#include "lists/formats.h"
#include "lists/import_loop.h"
#include "xbase/value.h"

using columns::At;
using columns::CutAll;
using columns::IsBlank;
using columns::Text;
using lists::ImportLines;

namespace {

bool IsDateSeparator(int column) { return At(column) == '/' || At(column) == '*'; }

constexpr std::size_t kCheckDateLength = 8;  // DD/MM/YY

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two digits, or a blank before the digit as some editions write a day or
// month below 10.  A blank after a digit is no digit: it is a line cut
// short (15/03/9 would be 1990).
bool IsNumberOfTwo(const char* text) {
  return IsDigit(text[1]) && (IsDigit(text[0]) || text[0] == ' ');
}

// The check date as it stands when it is a real date of the calendar, else
// an empty text, which stores a blank date: 31/02/95, 15/13/95, 00/00/00 or
// xx/03/95 stored as given would make a date field that other programs
// refuse to read or read as another date.  Positions past the text's end
// read as blanks, as the field setter reads them.
const char* RealCheckDate(const char* text) {
  char date_text[kCheckDateLength + 1];
  std::memset(date_text, ' ', kCheckDateLength);
  date_text[kCheckDateLength] = '\0';
  std::memcpy(date_text, text, strnlen(text, kCheckDateLength));
  if (!IsNumberOfTwo(date_text) || !IsNumberOfTwo(date_text + 3) || !IsNumberOfTwo(date_text + 6)) {
    return "";
  }
  xbase::Date date;
  xbase::DateFromText(date, date_text, "DD/MM/YY");
  return xbase::DateIsValid(date) ? text : "";
}

// Columns up to the sysop are the same in both 132-column layouts.
bool Has132Columns() {
  // NUL is not a blank, so the test at 93 refuses a line of fewer than 94 characters.
  return IsBlank(30) && IsBlank(33) && At(34) == '0' && IsBlank(49) && IsBlank(59) && IsBlank(65) &&
         IsBlank(80) && IsBlank(93);
}

// Needs the cuts already made, and leaves the record open so that the caller can add its own last
// column before EndRecord.
void Store132Columns(BBSDATABASE& database) {
  database.StartRecord(Text(34));
  database.SetNAAM_NNBL(Text(0));
  database.SetLIJNN_NNBL(Text(31));
  database.SetMODEM_NNBL(Text(50));
  database.SetOTIJD_NNBL(Text(60));
  database.SetSOORT_NNBL(Text(66));
  database.SetSPECI_NNBL(Text(81));
  database.SetSYSOP_NNBL(Text(94));
}

void Store132Entry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  CutAll(121, 93, 80, 65, 59, 49, 33, 30);
  Store132Columns(database);
  database.SetKONTR_NNBL(RealCheckDate(Text(122)));
  database.EndRecord();
}

void Store80Entry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  // These four are the blanks that RecogniseNNBLijst80 tested, so no text is lost; the number is
  // columns 31 to 43.
  CutAll(60, 54, 44, 30);
  database.StartRecord(Text(31));
  database.SetNAAM_NNBL(Text(0));
  database.SetMODEM_NNBL(Text(45));
  database.SetOTIJD_NNBL(Text(55));
  database.SetSYSOP_NNBL(Text(61));
  database.EndRecord();
}

void Store132NieuwEntry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  // SYSOP ends before 117 here instead of 121, which leaves it 23 characters (94 to 116) against
  // 27. Has132Columns does not test column 117, so whatever stands there is dropped.
  CutAll(117, 93, 80, 65, 59, 49, 33, 30);
  Store132Columns(database);
  database.SetCDROM_ABN(Text(118));
  database.EndRecord();
}

}  // namespace

int RecogniseNNBLijst132() {
  // The last column starts at 122, so a date written as 01/06/94 has its separators at 124 and
  // 127.
  return Has132Columns() && IsBlank(121) && IsDateSeparator(124) && IsDateSeparator(127) ? 1 : 0;
}

int RecogniseNNBLijst80() {
  return IsBlank(30) && At(31) == '0' && IsBlank(44) && IsBlank(54) && IsBlank(60) ? 1 : 0;
}

// Accepts dated lines as well, so the detection chain has to try RecogniseNNBLijst132 first.
int RecogniseNNBLijst132Nieuw() { return Has132Columns() ? 1 : 0; }

void ImportNNBLijst132(BBSLIJST& lijst) {
  ImportLines(lijst, "NNBLijst 132 koloms formaat herkend", [&lijst] {
    // Once this layout is chosen, a line with the 132 columns but no date is skipped, not stored
    // the 06/94 way.
    if (RecogniseNNBLijst132() != 0) Store132Entry(lijst);
  });
}

void ImportNNBLijst80(BBSLIJST& lijst) {
  ImportLines(lijst, "NNBLijst 80 koloms formaat herkend", [&lijst] {
    if (RecogniseNNBLijst80() != 0) Store80Entry(lijst);
  });
}

void ImportNNBLijst132Nieuw(BBSLIJST& lijst) {
  ImportLines(lijst, "NNBLijst 132 koloms (nieuw 06/94) formaat herkend", [&lijst] {
    if (RecogniseNNBLijst132Nieuw() != 0) Store132NieuwEntry(lijst);
  });
}
