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

#include "phones_table.h"
#include "scratch_dir.h"
#include "xbase/table.h"
#include "xbase/value.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir("pack-journal-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RemoveScratchFiles();
  xbase::Context* context = fuzz::NewContext();
  fuzz::MakePhoneTable(*context, size > 0 ? data[0] & 7 : 0, size > 1 ? data[1] : 0);
  if (!fuzz::WriteFile("PHONES.DBP", data, size)) std::abort();
  if (fuzz::OpenWalkAndAppend(*context)) {
    // A journal the open took in or removed is gone, and the table whole.
    xbase::Table table(*context);
    if (table.OpenTable("PHONES.DBF") != xbase::kOk) std::abort();
    if (table.CloseTable() != xbase::kOk) std::abort();
  }
  xbase::LibraryShutdown(context);
  return 0;
}
