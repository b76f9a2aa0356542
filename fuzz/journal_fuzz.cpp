// A journal of arbitrary bytes left beside a small table, as a killed run
// leaves one: the next open takes in what it counts, or puts it aside, and
// the table then opens, walks in tag order and record order, takes another
// append and closes.  Nothing may read outside a buffer, and the table must
// open again afterwards.
//
// Input: the journal's bytes.  The table (PHONES.DBF with tag NUMMER on
// TELEFOONNR, 42-byte records) is made afresh for every input with the
// first byte's low three bits as its number of records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "phones_table.h"
#include "scratch_dir.h"
#include "xbase/table.h"
#include "xbase/value.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir("journal-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RemoveScratchFiles();
  xbase::Context* context = fuzz::NewContext();
  fuzz::MakePhoneTable(*context, size > 0 ? data[0] & 7 : 0);
  if (!fuzz::WriteFile("PHONES.DBJ", data, size)) std::abort();
  fuzz::OpenWalkAndAppend(*context);
  {
    // Whatever the journal held, the table is whole afterwards.
    xbase::Table table(*context);
    if (table.OpenTable("PHONES.DBF") != xbase::kOk) std::abort();
    if (table.CloseTable() != xbase::kOk) std::abort();
  }
  xbase::LibraryShutdown(context);
  return 0;
}
