/*
 * Moves whole files to and from strings in binary mode, and reads or blanks fixed header positions
 * in bytes already loaded.
 */
#include "common/file_bytes.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace testcommon {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

namespace {

std::size_t Little16(const std::string& bytes, std::size_t at) {
  if (bytes.size() < at + 2) return 0;
  // Low byte first: 0xC1 0x01 gives 0xC1 + 0x100 = 449. Without the unsigned casts, a byte from
  // 0x80 up could sign-extend and spoil the higher bits.
  return static_cast<unsigned char>(bytes[at]) |
         static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

}  // namespace

std::size_t DbfHeaderLength(const std::string& dbf_bytes) { return Little16(dbf_bytes, 8); }
std::size_t DbfRecordLength(const std::string& dbf_bytes) { return Little16(dbf_bytes, 10); }

std::string MdxWithoutTableStamp(std::string mdx_bytes) {
  constexpr std::size_t kStampAt = 48, kStampSize = 32;
  // Zeros replace the stamp one for one, so later offsets hold; under 80 bytes the input comes
  // back unchanged.
  if (mdx_bytes.size() >= kStampAt + kStampSize)
    mdx_bytes.replace(kStampAt, kStampSize, kStampSize, '\0');
  return mdx_bytes;
}

}  // namespace testcommon
