// Whole files as bytes, for tests that build, damage or compare them.
#ifndef VALKR_TESTS_COMMON_FILE_BYTES_H_
#define VALKR_TESTS_COMMON_FILE_BYTES_H_

#include <cstddef>
#include <string>

namespace testcommon {

// Empty when the file cannot be read.
std::string ReadFile(const std::string& path);
// Creates or replaces the file.
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// From the header of a .DBF's bytes: where the first record starts, and
// the length of a record (0 when the bytes are too short to tell).
std::size_t DbfHeaderLength(const std::string& dbf_bytes);
std::size_t DbfRecordLength(const std::string& dbf_bytes);
// An .MDX's bytes with the stamp of its table's file (its length and times,
// bytes 48 to 79) cleared, to compare indexes written at other moments.
std::string MdxWithoutTableStamp(std::string mdx_bytes);

}  // namespace testcommon

#endif  // VALKR_TESTS_COMMON_FILE_BYTES_H_
