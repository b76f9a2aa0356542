// The five layouts of the BBSLijst: the first one and those of 06/94, 03/95,
// 01/96 and 02/97.  The two newest follow an entry line with up to three
// remark lines, so their record stays open until the next entry.
#include <cstdint>

#include "database/bbsdatabase.h"
#include "lists/columns.h"
#include "lists/formats.h"
#include "lists/import_loop.h"

using columns::At;
using columns::CutAll;
using columns::HasEntryMark;
using columns::Holds;
using columns::IsBlank;
using columns::Text;
using lists::ImportLines;

namespace {

// The detection chain selects the 01/96 and 02/97 layouts only on answer 1, so this value has to
// stay equal to the accepted_answer in their two rows.
constexpr int kEntryLine = 1;
constexpr int kRemarkLine = 2;
constexpr std::int16_t kRemarkFields = 3;  // OPME1_BBSL to OPME3_BBSL

// Placeholders that the list's own legend uses; they are not BBSes.
constexpr char kSampleSubscriber[] = "1234567";
constexpr char kSampleNumber[] = "010-1234567";
constexpr char kRemarkIndent[] = "                       ";  // 23 blanks

// Compared as char with char, so the test holds whether char is signed or not.
constexpr char kRemarkArrow = '\xc4';  // the horizontal line of code page 437

// Stores a remark of the open entry under the next index, 0 to 2. A remark before the first entry,
// or a fourth one, is dropped. With cut 87 and text 27 the remark is columns 27 to 86, at most 60
// characters; on a shorter line the cut only rewrites a NUL.
void StoreRemark(BBSLIJST& lijst, int cut_column, int text_column) {
  if (lijst.EntryOpen == 0 || lijst.RemarkIndex >= kRemarkFields) return;
  columns::Cut(cut_column);
  EnsureDatabase().SetOPME_BBSL(Text(text_column), lijst.RemarkIndex);
  ++lijst.RemarkIndex;
}

// The previous entry, with its remarks, is written before the next begins.
void OpenEntry(BBSLIJST& lijst) {
  EnsureDatabase().EndRecord();
  lijst.RemarkIndex = 0;
  lijst.EntryOpen = 1;
  lijst.CountEntry();
}

void StoreFirstEntry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  // Text gives only the start of a field, so the cuts have to come first: MODEM is then columns 0
  // to 8 and the number 37 to 49. CODE at 10 has no cut behind it, so the string passed for it
  // runs on through the name.
  CutAll(71, 50, 36, 9);
  database.StartRecord(Text(37));
  database.SetMODEM_BBSL(Text(0));
  database.SetCODE_BBSL(Text(10));
  database.SetNAAM_BBSL(Text(11));
  database.SetSYSOP_BBSL(Text(51));
  database.SetNODEN_BBSL(Text(72));
  database.EndRecord();
}

void Store0694Entry(BBSLIJST& lijst) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  CutAll(53, 39, 12);
  database.StartRecord(Text(40));
  database.SetMODEM_BBSL(Text(0));
  database.SetCODE_BBSL(Text(13));
  database.SetNAAM_BBSL(Text(14));
  database.SetSYSOP_BBSL(Text(54));
  database.EndRecord();
}

// 03/95 and 01/96 share their columns.
void Store0395Columns() {
  // The record is still open on return: the 03/95 importer ends it at once, the 01/96 importer
  // keeps it open for remark lines.
  BBSDATABASE& database = EnsureDatabase();
  CutAll(90, 69, 55, 28);
  database.StartRecord(Text(56));
  database.SetMODEM_BBSL(Text(0));
  database.SetCODE_BBSL(Text(29));
  database.SetNAAM_BBSL(Text(30));
  database.SetSYSOP_BBSL(Text(70));
  database.SetNODEN_BBSL(Text(91));
}

void Store0297Columns() {
  BBSDATABASE& database = EnsureDatabase();
  // The columns shared with 03/95 all lie six further right, such as the number at 62 instead of
  // 56.
  CutAll(96, 75, 61, 34);
  database.StartRecord(Text(62));
  database.SetMODEM_BBSL(Text(0));
  database.SetCODE_BBSL(Text(35));
  database.SetNAAM_BBSL(Text(36));
  database.SetSYSOP_BBSL(Text(76));
  // The type of BBS runs to the end of the line; only then is the node
  // number cut off in front of it.
  database.SetSOORT_BBSL(Text(108));
  // The NUL lands on the type's own first byte, not on a blank between the two fields, so cutting
  // earlier would pass an empty type.
  columns::Cut(108);
  database.SetNODEN_BBSL(Text(97));
}

}  // namespace

int RecogniseBBSLijst() {
  // The blanks at 9, 36 and 50 are bytes that StoreFirstEntry overwrites, so those cuts lose no
  // text; column 71 is cut untested. A line too short to reach a tested blank reads NUL there and
  // is refused.
  return At(0) != ';' && IsBlank(9) && IsBlank(36) && At(42) == '-' && IsBlank(50) ? kEntryLine : 0;
}

int RecogniseBBSLijst0694() {
  return HasEntryMark() && IsBlank(12) && IsBlank(39) && At(45) == '-' && IsBlank(53) ? kEntryLine
                                                                                      : 0;
}

int RecogniseBBSLijst0395() {
  return HasEntryMark() && IsBlank(28) && IsBlank(55) && At(61) == '-' && IsBlank(69) &&
                 IsBlank(90) && !Holds(62, kSampleSubscriber, 7)
             ? kEntryLine
             : 0;
}

int RecogniseBBSLijst0196() {
  // The number starts at 56, so 070-1234567 has its hyphen at 59. The 03/95 test wants it at 61,
  // which tells the two layouts apart although they share their columns.
  if (HasEntryMark() && IsBlank(28) && IsBlank(55) && (At(59) == '-' || At(60) == '-') &&
      At(58) != '-' && IsBlank(69) && IsBlank(90) && !Holds(56, kSampleNumber, 11)) {
    return kEntryLine;
  }
  if (At(24) == kRemarkArrow && At(25) == '>' && IsBlank(26) && Holds(0, kRemarkIndent, 23)) {
    return kRemarkLine;
  }
  return 0;
}

int RecogniseBBSLijst0297() {
  if (HasEntryMark() && IsBlank(34) && IsBlank(61) && (At(65) == '-' || At(66) == '-') &&
      At(64) != '-' && IsBlank(75) && !Holds(62, kSampleNumber, 11)) {
    return kEntryLine;
  }
  if (At(30) == kRemarkArrow && At(31) == '>' && IsBlank(32)) return kRemarkLine;
  return 0;
}

void ImportBBSLijst(BBSLIJST& lijst) {
  ImportLines(lijst, "BBSLijst herkend", [&lijst] {
    // The line that selected the layout comes through here first, then the rest of the file, so
    // headings between entries have to be refused again.
    if (RecogniseBBSLijst() == kEntryLine) StoreFirstEntry(lijst);
  });
}

void ImportBBSLijst0694(BBSLIJST& lijst) {
  ImportLines(lijst, "BBSLijst (nieuw 06/94) herkend", [&lijst] {
    if (RecogniseBBSLijst0694() == kEntryLine) Store0694Entry(lijst);
  });
}

void ImportBBSLijst0395(BBSLIJST& lijst) {
  ImportLines(lijst, "BBSLijst (nieuw 03/95) herkend", [&lijst] {
    if (RecogniseBBSLijst0395() != kEntryLine) return;
    lijst.CountEntry();
    Store0395Columns();
    EnsureDatabase().EndRecord();
  });
}

void ImportBBSLijst0196(BBSLIJST& lijst) {
  ImportLines(lijst, "BBSLijst (nieuw 01/96) herkend", [&lijst] {
    switch (RecogniseBBSLijst0196()) {
      case kEntryLine:
        // This goes before the columns are stored: it ends the previous record, and in the other
        // order it would end the new one before its remarks arrive.
        OpenEntry(lijst);
        Store0395Columns();
        break;
      case kRemarkLine:
        StoreRemark(lijst, 87, 27);
        break;
    }
  });
}

void ImportBBSLijst0297(BBSLIJST& lijst) {
  ImportLines(lijst, "BBSLijst (02/97) herkend", [&lijst] {
    switch (RecogniseBBSLijst0297()) {
      case kEntryLine:
        OpenEntry(lijst);
        Store0297Columns();
        break;
      case kRemarkLine:
        StoreRemark(lijst, 93, 33);
        break;
    }
  });
}
