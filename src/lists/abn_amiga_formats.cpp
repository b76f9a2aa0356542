// The ABN list, one block of lines per BBS, and the two layouts of the Amiga
// BBS list, one line per BBS.
#include <cstdint>
#include <cstring>

#include "database/bbsdatabase.h"
#include "lists/columns.h"
#include "lists/formats.h"
#include "lists/import_loop.h"

using columns::At;
using columns::CutAll;
using columns::IsBlank;
using columns::Text;
using lists::ImportLines;

namespace {

constexpr int kLabelColumns = 27;  // the node-number label of a block's second line
constexpr int kRemarkColumn = 28;  // ABN remarks: columns 28-77
constexpr int kRemarkEnd = 78;
constexpr std::int16_t kRemarkFields = 4;  // OPME1_ABN to OPME4_ABN

// An empty line (length 0, not a line of blanks) ends an ABN block.
bool ReadBlockLine(BBSLIJST& lijst) { return lijst.ReadLine() && At(0) != '\0'; }

// "Fido: 2:280/1": the node number starts two columns after the first ":".
void StoreNodeNumber(BBSDATABASE& database) {
  columns::Cut(kLabelColumns);
  const void* colon = std::memchr(LineBuffer, ':', kLabelColumns);
  database.SetNODEN_ABN(colon != nullptr ? static_cast<const char*>(colon) + 2 : "");
}

void StoreAbnRemark(BBSDATABASE& database, std::int16_t index) {
  columns::Cut(kRemarkEnd);
  database.SetOPME_ABN(Text(kRemarkColumn), index);
}

// The block after the entry line: the node number with the first remark,
// then up to three more remarks, until an empty line or the end of the file.
void StoreContinuation(BBSDATABASE& database, BBSLIJST& lijst) {
  if (!ReadBlockLine(lijst)) return;
  StoreNodeNumber(database);
  StoreAbnRemark(database, 0);
  for (std::int16_t index = 1; index < kRemarkFields; ++index) {
    if (!ReadBlockLine(lijst)) return;
    StoreAbnRemark(database, index);
  }
}

void StoreAbnEntry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  CutAll(59, 46, 29, 27);
  database.StartRecord(Text(31));
  database.SetNAAM_ABN(Text(0));
  database.SetSOORT_ABN(Text(28));
  database.SetCODE_ABN(Text(30));
  database.SetMODEM_ABN(Text(47));
  database.SetOTIJD_ABN(Text(60));
  StoreContinuation(database, lijst);
  database.EndRecord();
}

void StoreAmigaEntry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  CutAll(77, 64, 43);
  database.StartRecord(Text(25));
  // The name has no cut of its own: its field's 25 characters stop it
  // before the telephone.
  database.SetNAAM_AMIL(Text(0));
  database.SetMODEM_AMIL(Text(65));
  database.SetSYSOP_AMIL(Text(44));
  database.EndRecord();
}

void StoreAmiga0196Entry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  CutAll(78, 64, 43, 37, 25);
  database.StartRecord(Text(26));
  database.SetNAAM_AMIL(Text(0));
  database.SetMODEM_AMIL(Text(65));
  database.SetLIJNN_AMIL(Text(38));
  database.SetSYSOP_AMIL(Text(44));
  database.EndRecord();
}

}  // namespace

int RecogniseABNLijst() {
  return IsBlank(27) && IsBlank(29) && At(31) == '0' && (At(35) == '-' || At(36) == '-') &&
                 IsBlank(46)
             ? 1
             : 0;
}

int RecogniseAmigaLijst() {
  return At(25) == '0' && IsBlank(30) && At(31) == '-' && IsBlank(32) && IsBlank(43) && IsBlank(64)
             ? 1
             : 0;
}

int RecogniseAmigaLijst0196() {
  return IsBlank(25) && At(26) == '0' && (At(29) == '-' || At(30) == '-') && IsBlank(37) &&
                 IsBlank(43) && IsBlank(64)
             ? 1
             : 0;
}

void ImportABNLijst(BBSLIJST& lijst) {
  ImportLines(lijst, "ABNLijst herkend", [&lijst] {
    if (RecogniseABNLijst() != 0) StoreAbnEntry(lijst);
  });
}

void ImportAmigaLijst(BBSLIJST& lijst) {
  ImportLines(lijst, "Amiga BBS Lijst herkend", [&lijst] {
    if (RecogniseAmigaLijst() != 0) StoreAmigaEntry(lijst);
  });
}

void ImportAmigaLijst0196(BBSLIJST& lijst) {
  ImportLines(lijst, "Amiga BBS Lijst (nieuw 01/96) herkend", [&lijst] {
    if (RecogniseAmigaLijst0196() != 0) StoreAmiga0196Entry(lijst);
  });
}
