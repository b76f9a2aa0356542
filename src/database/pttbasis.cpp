#include "database/pttbasis.h"

#include <new>

#include "system/file.h"

namespace {

constexpr const char* kPttFileName = "PTTBASIS.DAT";
constexpr std::size_t kRowBytes = kPttSlots * 2;
static_assert(sizeof(PttRow) == kRowBytes, "rows are decoded where they were read");

// The file holds little-endian two's-complement slots, whatever this
// machine's byte order.
PttRow DecodeRow(const unsigned char* bytes) {
  PttRow row;
  for (int slot = 0; slot < kPttSlots; ++slot) {
    unsigned value = bytes[2 * slot] | (bytes[2 * slot + 1] << 8);
    row[slot] = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  }
  return row;
}

// The length of a plain file; 0 for anything else (a folder, a pipe, a
// device), whose length cannot be told.
std::uint64_t FileLength(const os::File& file) {
  os::FileInfo info;
  if (file.Info(&info) != 0 || info.kind != os::FileKind::kRegular) return 0;
  return info.size;
}

// Reads up to size bytes from the start; false on a read error.  Fewer
// bytes when the file is shorter than it was.
bool ReadFromStart(const os::File& file, unsigned char* into, std::size_t size, std::size_t* got) {
  return file.ReadAt(0, into, size, got) == 0;
}

}  // namespace

bool PttRowHasMember(const PttRow& row, std::int16_t area_code) {
  for (int slot = 1; slot < kPttSlots && row[slot] != 0; ++slot) {
    if (row[slot] == area_code) return true;
  }
  return false;
}

PTTBASIS::PTTBASIS() {
  Load();
  if (RowCount == 0) {
    Rows = kBuiltInPttRows;
    RowCount = kBuiltInPttRowCount;
  }
}

// The rows are decoded where they were read: a file of rows, not the
// rows, says how much memory they take, and a file too large for it (or a
// read that fails) leaves the built-in table in use, as a missing one does.
// Opened without waiting, so that a pipe of that name cannot hold up the
// run.
void PTTBASIS::Load() {
  RowCount = 0;
  os::File file;
  if (file.OpenReadWithoutWaiting(kPttFileName) != 0) return;
  const std::uint64_t length = FileLength(file);
  const std::uint64_t rows_in_file = length / kRowBytes;
  std::unique_ptr<PttRow[]> rows;
  if (rows_in_file > 0 && rows_in_file <= SIZE_MAX / sizeof(PttRow)) {
    rows.reset(new (std::nothrow) PttRow[static_cast<std::size_t>(rows_in_file)]);
  }
  std::size_t got = 0;
  const bool read =
      rows != nullptr && ReadFromStart(file, reinterpret_cast<unsigned char*>(rows.get()),
                                       static_cast<std::size_t>(rows_in_file) * kRowBytes, &got);
  file.Close();
  const std::size_t rows_read = read ? got / kRowBytes : 0;
  if (rows_read == 0) return;
  for (std::size_t row = 0; row < rows_read; ++row) {
    rows[row] = DecodeRow(reinterpret_cast<const unsigned char*>(&rows[row]));
  }
  loaded_ = std::move(rows);
  Rows = loaded_.get();
  RowCount = rows_read;
}

const PttRow* PTTBASIS::Lookup(std::int16_t area_code) const {
  for (std::size_t row = 0; row < RowCount; ++row) {
    if (Rows[row][0] == area_code) return &Rows[row];
  }
  return nullptr;
}
