// Field numbers of the BBS table (1-based, as in BbsFields) and the texts
// that several operations of BBSDATABASE share.
#ifndef VALKR_DATABASE_FIELDS_H_
#define VALKR_DATABASE_FIELDS_H_

#include "xbase/table.h"

namespace bbsfield {

enum Number : int {
  kTelefoonnr = 1,
  kNaamNnbl = 2,
  kNaamAbn = 3,
  kNaamBbsl = 4,
  kNaamAmil = 5,
  kNaamNdl = 6,
  kLocatNdl = 7,
  kSysopBbsl = 8,
  kSysopNnbl = 9,
  kSysopAmil = 10,
  kSysopNdl = 11,
  kNodenAbn = 12,
  kNodenBbsl = 13,
  kNodenNdl = 14,
  kSoortAbn = 15,
  kSoortNnbl = 16,
  kSoortBbsl = 17,
  kCodeAbn = 18,
  kCodeBbsl = 19,
  kOtijdAbn = 20,
  kOtijdNnbl = 21,
  kLijnnNnbl = 22,
  kLijnnAmil = 23,
  kKontrNnbl = 24,
  kOpme1Abn = 25,
  kOpme1Bbsl = 29,
  kSpeciNnbl = 32,
  kCdromAbn = 33,
  kModemAbn = 34,
  kModemBbsl = 35,
  kModemNnbl = 36,
  kModemAmil = 37,
  kFlagsNdl = 38,
  kLastDate = 39,
};

constexpr int kFieldCount = 39;

}  // namespace bbsfield

// The table of the run, and the archive of the purge.
constexpr const char* kTableFileName = "BBS.DBF";
constexpr const char* kArchiveFileName = "BBSOLD.DBF";

// Closing lines of the maintenance commands that pack the table.
constexpr const char* kPackingText = "Packen van de database, even geduld a.u.b...\n";
constexpr const char* kPackFailedText = "\n*** Packen niet gelukt!!! ?";

#endif  // VALKR_DATABASE_FIELDS_H_
