// The small table the journal fuzz targets put their journals beside:
// PHONES.DBF with tag NUMMER on TELEFOONNR, 42-byte records, made afresh
// for every input; and what each target does with it once the journal is
// there.
#ifndef VALKR_FUZZ_PHONES_TABLE_H_
#define VALKR_FUZZ_PHONES_TABLE_H_

#include <cstdlib>
#include <string>

#include "xbase/table.h"
#include "xbase/value.h"

namespace fuzz {

inline const xbase::FieldSpec kPhoneFields[] = {
    {"TELEFOONNR", 'C', 16, 0}, {"NAAM", 'C', 25, 0}, {nullptr, 0, 0, 0}};
inline const xbase::TagSpec kPhoneTags[] = {{"NUMMER", "TELEFOONNR", "", 0, 0},
                                            {nullptr, nullptr, nullptr, 0, 0}};
inline constexpr long kMaxWalkSteps = 100000;

inline xbase::Context* NewContext() {
  xbase::Context* context = xbase::LibraryInit();
  if (context == nullptr) std::abort();
  xbase::AutoOpenIndex(*context, false);
  xbase::ReportOpenFailure(*context, false);
  xbase::SafeCreate(*context, false);
  xbase::LockRetries(*context, 1);
  return context;
}

// records records, those whose bits are set in deleted marked deleted.
inline void MakePhoneTable(xbase::Context& context, int records, unsigned deleted = 0) {
  xbase::Table table(context);
  if (table.CreateTable("PHONES.DBF", kPhoneFields, kPhoneTags) != xbase::kOk) std::abort();
  for (int i = 0; i < records; ++i) {
    table.AppendBlank();
    xbase::AssignText(*table.FieldByNumber(1), ("030-" + std::to_string(1000 + i)).c_str());
    if ((deleted >> i & 1) != 0) table.DeleteRecord();
  }
  if (table.CloseTable() != xbase::kOk) std::abort();
}

inline unsigned Walk(xbase::Table& table) {
  unsigned sum = 0;
  int status = table.GoTop();
  for (long step = 0; status == xbase::kOk && step < kMaxWalkSteps; ++step) {
    for (int number = 1; number <= table.FieldCount(); ++number)
      sum += static_cast<unsigned char>(xbase::FirstChar(*table.FieldByNumber(number)));
    status = table.Skip(1);
  }
  return sum;
}

// The table opened, walked in tag order and record order, given another
// append and closed; false when it does not open.
inline bool OpenWalkAndAppend(xbase::Context& context) {
  xbase::Table table(context);
  if (table.OpenTable("PHONES.DBF") != xbase::kOk) return false;
  if (table.OpenIndex() != xbase::kOk) std::abort();  // the library rebuilds it when it must
  table.SelectTag(table.FindTag("NUMMER"));
  unsigned sum = Walk(table);
  table.SelectTag(nullptr);
  sum += Walk(table);
  (void)sum;
  if (table.AppendBlank() == xbase::kOk) xbase::AssignText(*table.FieldByNumber(1), "020-7654321");
  if (table.CloseTable() != xbase::kOk) std::abort();
  return true;
}

}  // namespace fuzz

#endif  // VALKR_FUZZ_PHONES_TABLE_H_
