/*
 * Builds each result in a string of its own, byte by byte, so the caller's text stays as it was.
 */
#include "xbase/names.h"

namespace xbase {

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trimmed(const char* text) {
  std::string result = text ? text : "";
  const auto first = result.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // Some non-blank exists by now, so last is not before first: two blanks, "AB" and a blank give 2
  // and 3, length 2.
  const auto last = result.find_last_not_of(' ');
  return result.substr(first, last - first + 1);
}

std::string Directory(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace xbase
