/*
 * Turns dates and numbers into fixed-length index keys and compares two keys of the same type.
 * Text that holds no valid date or number still gives a key, the one for zero, so the encoders
 * report no failure. CompareKeys picks the comparison by type, and nothing is kept between calls.
 */
#include "xbase/mdx_keys.h"

#include <cstdio>
#include <cstring>

namespace xbase {

namespace {

constexpr int kExponentBias = 0x34;
constexpr unsigned char kNegativeBit = 0x80;
constexpr unsigned char kAlwaysSetBit = 0x01;
constexpr int kDigitCountShift = 2;
constexpr int kDigitBytes = 10;
constexpr int kMaxDigits = 2 * kDigitBytes;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads n digits at text; false when one is not a digit.
bool ReadDigits(const char* text, int n, int* value) {
  int result = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Sign of a numeric key: -1, 0 (all digits zero) or 1.
int NumericSign(const unsigned char* key) {
  bool zero = true;
  for (int i = 2; i < kNumericKeyLength; ++i) {
    if (key[i] != 0) zero = false;
  }
  if (zero) return 0;
  return (key[1] & kNegativeBit) ? -1 : 1;
}

// The exponent can decide before the digits because EncodeNumericKey stores no leading zeros. For
// negative keys the result is turned round: -5 has exponent byte 0x35 and -12 has 0x36, so -5 is
// smaller in magnitude and sorts after -12.
int CompareNumericKeys(const unsigned char* a, const unsigned char* b) {
  int sign_a = NumericSign(a);
  int sign_b = NumericSign(b);
  if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
  if (sign_a == 0) return 0;
  int magnitude;
  if (a[0] != b[0]) {
    magnitude = a[0] < b[0] ? -1 : 1;
  } else {
    magnitude = std::memcmp(a + 2, b + 2, kDigitBytes);
  }
  return sign_a < 0 ? -magnitude : magnitude;
}

int CompareDateKeys(const char* a, const char* b) {
  double x = DecodeDateKey(a);
  double y = DecodeDateKey(b);
  if (x < y) return -1;
  return x > y ? 1 : 0;
}

}  // namespace

// Years are counted from March, which puts the leap day last; January and February belong to the
// year before. For 1970-01-01, a = 1, y = 6769 and m = 10, and the sum is 1 + 306 + 2470685 + 1692
// - 67 + 16 - 32045 = 2440588.
long JulianDay(int year, int month, int day) {
  long a = (14 - month) / 12;
  long y = year + 4800L - a;
  long m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void EncodeDateKey(const char* ccyymmdd, char out[8]) {
  double julian = 0.0;
  int year, month, day;
  // The month must be known to be 1 to 12 before DaysInMonth uses it as an index. 20230229 fails
  // the last test and stays 0.0.
  if (ReadDigits(ccyymmdd, 4, &year) && ReadDigits(ccyymmdd + 4, 2, &month) &&
      ReadDigits(ccyymmdd + 6, 2, &day) && month >= 1 && month <= 12 && day >= 1 &&
      day <= DaysInMonth(year, month)) {
    julian = static_cast<double>(JulianDay(year, month, day));
  }
  std::memcpy(out, &julian, sizeof julian);  // the file is little-endian, as is the host
}

double DecodeDateKey(const char* key) {
  double julian;
  std::memcpy(&julian, key, sizeof julian);
  return julian;
}

// The text -123.45 collects the digits 1 2 3 4 5 with exponent 3 and becomes 37 95 12 34 50 and
// zeros, where 0x95 is 0x80 | 0x01 | 5 << 2.
void EncodeNumericKey(const char* text, char out[12]) {
  std::memset(out, 0, kNumericKeyLength);
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // Significant digits, and how many of the digits read stood before the point.
  char digits[kMaxDigits];
  int count = 0;
  int exponent = 0;
  bool seen_point = false;
  bool seen_significant = false;
  for (; IsDigit(*p) || (*p == '.' && !seen_point); ++p) {
    if (*p == '.') {
      seen_point = true;
      continue;
    }
    if (*p != '0') seen_significant = true;
    if (!seen_significant) {
      if (seen_point) --exponent;  // a leading zero after the point
      continue;
    }
    if (!seen_point) ++exponent;
    // Digits past the twentieth are dropped without rounding, but those before the point have
    // still raised the exponent, so the magnitude is kept.
    if (count < kMaxDigits) digits[count++] = static_cast<char>(*p - '0');
  }
  if (*p == 'e' || *p == 'E') {
    int shift = 0;
    if (std::sscanf(p + 1, "%d", &shift) == 1) exponent += shift;
  }
  while (count > 0 && digits[count - 1] == 0) --count;
  unsigned char* key = reinterpret_cast<unsigned char*>(out);
  // Zero has one key whatever its sign or spelling; the exponent that 0.00 gathered is dropped. In
  // other numbers trailing zeros are gone by now, so 1.5 and 1.50 give the same bytes.
  if (count == 0) {
    key[0] = kExponentBias;
    key[1] = kAlwaysSetBit;
    return;
  }
  key[0] = static_cast<unsigned char>(kExponentBias + exponent);
  key[1] = static_cast<unsigned char>((negative ? kNegativeBit : 0) | kAlwaysSetBit |
                                      (count << kDigitCountShift));
  for (int i = 0; i < count; ++i) {
    int shift = i % 2 == 0 ? 4 : 0;
    key[2 + i / 2] = static_cast<unsigned char>(key[2 + i / 2] | (digits[i] << shift));
  }
}

// Fifteen digits keep the binary tail of a double out of the key: 0.1 gets the same key as the
// text 0.1. Infinity and NaN print as letters and become zero.
void EncodeNumericKey(double value, char out[12]) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  EncodeNumericKey(text, out);
}

// length counts only for the byte comparison; number and date keys are read at their fixed 12 and
// 8 bytes.
int CompareKeys(char type, const char* a, const char* b, int length) {
  switch (type) {
    case 'N':
      return CompareNumericKeys(reinterpret_cast<const unsigned char*>(a),
                                reinterpret_cast<const unsigned char*>(b));
    case 'D':
      return CompareDateKeys(a, b);
    default:
      return std::memcmp(a, b, static_cast<std::size_t>(length));
  }
}

}  // namespace xbase
