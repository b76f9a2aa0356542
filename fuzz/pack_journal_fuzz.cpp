// A pack journal of arbitrary bytes left beside a small table, as a pack
// killed part-way leaves one: the next open finishes the pack it tells of,
// removes it or refuses the table, and a table that opens then walks in tag
// order and record order, takes another append and closes.  Nothing may
// read or write outside a buffer or the table's records, and a table that
// opened must open again afterwards.
//
// Input: the journal's bytes.  The table (PHONES.DBF with tag NUMMER on
// TELEFOONNR, 42-byte records) is made afresh for every input with the
// first byte's low three bits as its number of records ("V" gives six),
// the records whose bits are set in the second byte marked deleted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scratch_dir.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace {

const xbase::FieldSpec kFields[] = {
    {"TELEFOONNR", 'C', 16, 0}, {"NAAM", 'C', 25, 0}, {nullptr, 0, 0, 0}};
const xbase::TagSpec kTags[] = {{"NUMMER", "TELEFOONNR", "", 0, 0},
                                {nullptr, nullptr, nullptr, 0, 0}};
constexpr long kMaxSteps = 100000;

xbase::Context* NewContext() {
  xbase::Context* context = xbase::LibraryInit();
  if (context == nullptr) std::abort();
  xbase::AutoOpenIndex(*context, false);
  xbase::ReportOpenFailure(*context, false);
  xbase::SafeCreate(*context, false);
  xbase::LockRetries(*context, 1);
  return context;
}

void MakeTable(xbase::Context& context, int records, unsigned deleted) {
  xbase::Table table(context);
  if (table.CreateTable("PHONES.DBF", kFields, kTags) != xbase::kOk) std::abort();
  for (int i = 0; i < records; ++i) {
    table.AppendBlank();
    xbase::AssignText(*table.FieldByNumber(1), ("030-" + std::to_string(1000 + i)).c_str());
    if ((deleted >> i & 1) != 0) table.DeleteRecord();
  }
  if (table.CloseTable() != xbase::kOk) std::abort();
}

unsigned Walk(xbase::Table& table) {
  unsigned sum = 0;
  int status = table.GoTop();
  for (long step = 0; status == xbase::kOk && step < kMaxSteps; ++step) {
    for (int number = 1; number <= table.FieldCount(); ++number)
      sum += static_cast<unsigned char>(xbase::FirstChar(*table.FieldByNumber(number)));
    status = table.Skip(1);
  }
  return sum;
}

bool OpenWalkAndAppend(xbase::Context& context) {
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir("pack-journal-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RemoveScratchFiles();
  xbase::Context* context = NewContext();
  MakeTable(*context, size > 0 ? data[0] & 7 : 0, size > 1 ? data[1] : 0);
  if (!fuzz::WriteFile("PHONES.DBP", data, size)) std::abort();
  if (OpenWalkAndAppend(*context)) {
    // A journal the open took in or removed is gone, and the table whole.
    xbase::Table table(*context);
    if (table.OpenTable("PHONES.DBF") != xbase::kOk) std::abort();
    if (table.CloseTable() != xbase::kOk) std::abort();
  }
  xbase::LibraryShutdown(context);
  return 0;
}
