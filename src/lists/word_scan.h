// Searching a line eight bytes at a time: the reader and the nodelist
// parser look at every byte of a file of a million lines.
#ifndef VALKR_LISTS_WORD_SCAN_H_
#define VALKR_LISTS_WORD_SCAN_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace wordscan {

// True where the loop may take eight bytes at once: the lowest marked byte
// of a word is its first byte in memory only on a little-endian machine.
constexpr bool kEnabled = std::endian::native == std::endian::little;

inline std::uint64_t Load(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of each byte of the word that equals the byte; exact for the
// lowest such byte (bytes above it may carry false marks).
constexpr std::uint64_t BytesEqual(std::uint64_t word, char byte) {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t diff = word ^ (kEveryByte * static_cast<unsigned char>(byte));
  return (diff - kEveryByte) & ~diff & kHighBits;
}

// The high bit of every byte of the word that equals the byte, and of no
// other: dearer than BytesEqual, for changing all of them at once.
constexpr std::uint64_t EveryByteEqual(std::uint64_t word, char byte) {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
  constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
  std::uint64_t diff = word ^ (kEveryByte * static_cast<unsigned char>(byte));
  return ~(((diff & kLowBits) + kLowBits) | diff | kLowBits);
}

// The offset of the lowest marked byte of a non-zero mark word.
inline int FirstMarked(std::uint64_t marks) { return std::countr_zero(marks) / 8; }

}  // namespace wordscan

#endif  // VALKR_LISTS_WORD_SCAN_H_
