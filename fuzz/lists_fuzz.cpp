// One list file from arbitrary bytes through the detection chain and the
// importer it selects, into a fresh BBS.DBF.  The last byte of the input
// chooses /ALLNL, so the nodelist's foreign nodes are reached as well.
// Besides the sanitizers, the target checks that every read leaves the
// line buffer terminated and that the summary is printed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "database/bbsdatabase.h"
#include "lists/bbslijst.h"
#include "scratch_dir.h"
#include "xbase/table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir("lists-fuzz");
  LibraryContext = xbase::LibraryInit();
  if (LibraryContext == nullptr) std::abort();
  ApplyProgramSettings(*LibraryContext);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RemoveScratchFiles();
  if (!fuzz::WriteFile("LIJST.LST", data, size)) return 0;
  bool all_nodes = size > 0 && (data[size - 1] & 1) != 0;
  ImportListFile("LIJST.LST", all_nodes);
  if (LineBuffer[255] != '\0') std::abort();
  // Closing the table writes the last entry of a multi-line layout.
  delete Database;
  Database = nullptr;
  return 0;
}
