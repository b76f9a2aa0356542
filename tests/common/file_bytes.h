// Whole files as bytes, for tests that build, damage or compare them.
#ifndef VALKR_TESTS_COMMON_FILE_BYTES_H_
#define VALKR_TESTS_COMMON_FILE_BYTES_H_

#include <string>

namespace testcommon {

// Empty when the file cannot be read.
std::string ReadFile(const std::string& path);
// Creates or replaces the file.
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace testcommon

#endif  // VALKR_TESTS_COMMON_FILE_BYTES_H_
