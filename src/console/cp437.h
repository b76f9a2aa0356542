// Code page 437, the character set of the DOS console, in UTF-8 for the
// terminals of today.
#ifndef VALKR_CONSOLE_CP437_H_
#define VALKR_CONSOLE_CP437_H_

#include <cstddef>
#include <string>

namespace console {

// The Unicode code point of a code page 437 byte.  The bytes below 0x80
// are ASCII; the control bytes among them (tab, carriage return, line feed,
// escape ...) stay the controls they are in a console stream rather than
// the pictures that the DOS screen showed for them.
char32_t Cp437CodePoint(unsigned char byte);

// Appends the code page 437 text as UTF-8.
void AppendCp437AsUtf8(const char* text, std::size_t size, std::string* utf8);

}  // namespace console

#endif  // VALKR_CONSOLE_CP437_H_
