// PTTBASIS.DAT from arbitrary bytes: the table is loaded as the local list
// loads it and every key and member is looked up.  Besides the sanitizers,
// the target checks what the local list relies on: a file with a whole row
// replaces the built-in table with exactly its rows, a lookup answers the
// first row with that key, and the bytes 0D and 1A are plain data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "database/pttbasis.h"
#include "scratch_dir.h"

namespace {

constexpr std::size_t kRowBytes = kPttSlots * 2;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::int16_t SlotInFile(const std::uint8_t* data, std::size_t row, int slot) {
  std::size_t at = row * kRowBytes + 2 * static_cast<std::size_t>(slot);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[at] | data[at + 1] << 8));
}

const PttRow* FirstRowWithKey(const PTTBASIS& table, std::int16_t key) {
  for (std::size_t row = 0; row < table.RowCount; ++row)
    if (table.Rows[row][0] == key) return &table.Rows[row];
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir("pttbasis-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A missing file is the first case; an input starting with "-" asks for it.
  fuzz::RemoveScratchFiles();
  bool no_file = size == 1 && data[0] == '-';
  if (!no_file && !fuzz::WriteFile("PTTBASIS.DAT", data, size)) return 0;
  PTTBASIS table;
  std::size_t file_rows = no_file ? 0 : size / kRowBytes;
  if (file_rows == 0) {
    Check(table.Rows == kBuiltInPttRows && table.RowCount == kBuiltInPttRowCount);
  } else {
    Check(table.RowCount == file_rows);
    for (std::size_t row = 0; row < file_rows; ++row)
      for (int slot = 0; slot < kPttSlots; ++slot)
        Check(table.Rows[row][slot] == SlotInFile(data, row, slot));
  }
  // Every key, and the members of the first rows: enough to reach each
  // kind of answer without a quadratic run over a big file.
  for (std::size_t row = 0; row < table.RowCount && row < 256; ++row) {
    std::int16_t key = table.Rows[row][0];
    Check(table.Lookup(key) == FirstRowWithKey(table, key));
    for (int slot = 1; slot < kPttSlots && row < 4; ++slot) {
      std::int16_t member = table.Rows[row][slot];
      Check(table.Lookup(member) == FirstRowWithKey(table, member));
      (void)PttRowHasMember(table.Rows[row], member);
    }
  }
  for (std::int16_t code : {0, 10, 172, -1, INT16_MIN, INT16_MAX})
    Check(table.Lookup(code) == FirstRowWithKey(table, code));
  return 0;
}
