// Index keys as the .MDX stores them, and their order.
//   C: the expression's text, blank-padded; compared byte by byte.
//   D: the Julian Day Number (1970-01-01 = 2440588.0) as a little-endian
//      IEEE double, 8 bytes; compared as numbers.  An empty date is 0.0, so
//      records without a date come before every real date.
//   N: 12 bytes of packed decimal: byte 0 = 0x34 + the exponent (digits
//      before the point), byte 1 = 0x80 when negative, | 0x01, | the count of
//      significant digits << 2; bytes 2-11 the significant digits, two per
//      byte, high nibble first.  Compared by sign, exponent, then digits.
#ifndef VALKR_XBASE_MDX_KEYS_H_
#define VALKR_XBASE_MDX_KEYS_H_

namespace xbase {

constexpr int kDateKeyLength = 8;
constexpr int kNumericKeyLength = 12;

// ccyymmdd: 8 characters; blanks or anything that is not a date give 0.0.
void EncodeDateKey(const char* ccyymmdd, char out[8]);
// The Julian day of a date key.
double DecodeDateKey(const char* key);
// Julian Day Number of a Gregorian date.
long JulianDay(int year, int month, int day);

// text: a number as a numeric field holds it (blanks around, optional sign,
// decimal point, exponent); blank or unreadable text is zero.
void EncodeNumericKey(const char* text, char out[12]);
void EncodeNumericKey(double value, char out[12]);

// < 0, 0 or > 0 as a sorts before, with or after b in ascending order.
int CompareKeys(char type, const char* a, const char* b, int length);

}  // namespace xbase

#endif  // VALKR_XBASE_MDX_KEYS_H_
