// The base-rate area table: for an area code (its digits without the leading
// 0, so 010 is 10), the area codes that can be called at the local rate.
// Read from PTTBASIS.DAT when that file holds a whole row, else built in.
#ifndef VALKR_DATABASE_PTTBASIS_H_
#define VALKR_DATABASE_PTTBASIS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Slot 0 is the key; slots 1 to 16 are the members, ended by the first 0.
constexpr int kPttSlots = 17;
using PttRow = std::array<std::int16_t, kPttSlots>;

constexpr std::size_t kBuiltInPttRowCount = 141;
extern const PttRow kBuiltInPttRows[kBuiltInPttRowCount];

// True when the area code is one of the row's members.
bool PttRowHasMember(const PttRow& row, std::int16_t area_code);

class PTTBASIS {
 public:
  PTTBASIS();  // loads PTTBASIS.DAT, or takes the built-in table
  PTTBASIS(const PTTBASIS&) = delete;
  PTTBASIS& operator=(const PTTBASIS&) = delete;

  const PttRow* Rows = nullptr;
  // Not bounded by the 64 KB block of the DOS original: a file is read whole.
  std::size_t RowCount = 0;

  void Load();
  // The first row whose key is the area code; null when there is none.
  const PttRow* Lookup(std::int16_t area_code) const;

 private:
  std::unique_ptr<PttRow[]> loaded_;
};

#endif  // VALKR_DATABASE_PTTBASIS_H_
