#include "database/pttbasis.h"

#include <cstdio>

namespace {

constexpr const char* kPttFileName = "PTTBASIS.DAT";
constexpr std::size_t kRowBytes = kPttSlots * 2;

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

long FileLength(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  long length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) return 0;
  return length;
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

void PTTBASIS::Load() {
  RowCount = 0;
  std::FILE* file = std::fopen(kPttFileName, "rb");
  if (file == nullptr) return;
  std::size_t wanted = static_cast<std::size_t>(FileLength(file)) / kRowBytes * kRowBytes;
  std::vector<unsigned char> bytes(wanted);
  std::size_t got = wanted > 0 ? std::fread(bytes.data(), 1, wanted, file) : 0;
  std::fclose(file);
  std::size_t rows = got / kRowBytes;
  if (rows == 0) return;
  loaded_.clear();
  loaded_.reserve(rows);
  for (std::size_t row = 0; row < rows; ++row)
    loaded_.push_back(DecodeRow(&bytes[row * kRowBytes]));
  Rows = loaded_.data();
  RowCount = rows;
}

const PttRow* PTTBASIS::Lookup(std::int16_t area_code) const {
  for (std::size_t row = 0; row < RowCount; ++row) {
    if (Rows[row][0] == area_code) return &Rows[row];
  }
  return nullptr;
}
