// The constant record of this build, shown by the start banner and by the
// revision screen.
#ifndef VALKR_DRIVER_REVISION_H_
#define VALKR_DRIVER_REVISION_H_

#include <cstdint>

namespace driver {

struct RevisionRecord {
  const char* Datum;
  const char* Tijd;
  std::int16_t Revisie;
  const char* Versie;
  const char* ProgName;
  const char* ShortName;
  const char* Status;
  const char* Programmer;
  const char* Copyright;
};

extern const RevisionRecord RevisionInfo;

// The four texts of the help screen's contact box.
struct ContactRecord {
  const char* Name;   // at most 52 characters
  const char* Bbs;    // number and calling hours, at most 42
  const char* Fido;   // at most 42
  const char* Email;  // at most 42
};

extern const ContactRecord ContactInfo;

}  // namespace driver

#endif  // VALKR_DRIVER_REVISION_H_
