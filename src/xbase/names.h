// Small helpers for the names of files, fields and tags.
#ifndef VALKR_XBASE_NAMES_H_
#define VALKR_XBASE_NAMES_H_

#include <string>

namespace xbase {

// The text with its ASCII letters in upper or lower case (names of fields,
// tags and files are ASCII in dBASE; the program's locale stays "C").
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
// The text without its leading and trailing blanks; "" for null.
std::string Trimmed(const char* text);
// The folder part of a path, with its last slash; "" for a bare name.
std::string Directory(const std::string& path);

}  // namespace xbase

#endif  // VALKR_XBASE_NAMES_H_
