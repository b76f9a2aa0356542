// Date and numeric keys: the bytes other producers write, and their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xbase/mdx_keys.h"

namespace {

std::string NumericKey(const char* text) {
  char key[12];
  xbase::EncodeNumericKey(text, key);
  return std::string(key, 12);
}

// Byte 0 is 0x34 plus the count of digits before the decimal point, less the zeros just after it:
// 342 gives 0x37, 0.07 gives 0x33, and zero stays at 0x34. The digits follow two to a byte from
// the first that is not zero, so 342 packs as 34 20.
TEST(MdxKeys, NumericKeysHaveTheBytesOfSampleFiles) {
  struct Case {
    const char* text;
    std::string bytes;  // exponent byte, then the digits (byte 1 is checked apart)
  };
  const Case kCases[] = {
      {"0", std::string("\x34", 1)},
      {"       3", std::string("\x35\x30", 2)},
      {"-16", std::string("\x36\x16", 2)},
      {"342", std::string("\x37\x34\x20", 3)},
      {"0.07", std::string("\x33\x70", 2)},
      {"10", std::string("\x36\x10", 2)},
      {"1234.5", std::string("\x38\x12\x34\x50", 4)},
  };
  for (const Case& c : kCases) {
    std::string key = NumericKey(c.text);
    // Byte 1 is copied from the key under test, so this comparison cannot fail on it; its lowest
    // bit and its sign bit are checked on their own below.
    std::string expected = c.bytes.substr(0, 1) + key[1] + c.bytes.substr(1);
    // The bytes after the last digit must be zero.
    expected.resize(12, '\0');
    EXPECT_EQ(key, expected) << c.text;
    EXPECT_EQ(key[1] & 0x01, 0x01) << c.text;
    EXPECT_EQ((key[1] & 0x80) != 0, c.text[0] == '-') << c.text;
  }
}

TEST(MdxKeys, NumericKeysSortAsTheirValues) {
  // Texts within one group must give equal keys, and blank or empty text counts as zero.
  const std::vector<std::vector<const char*>> kAscending = {
      {"-1000"}, {"-999.5"}, {"-16", "  -16.00"},
      {"-0.5"},  {"-0.001"}, {"0", "", "-0", "0.000", "  "},
      {"0.001"}, {"0.07"},   {"1", "1.0", "+1"},
      {"9.99"},  {"10"},     {"100"},
      {"1e10"}};
  std::vector<std::string> previous;
  for (const auto& equal_group : kAscending) {
    std::string first = NumericKey(equal_group[0]);
    for (const char* text : equal_group) {
      EXPECT_EQ(xbase::CompareKeys('N', first.data(), NumericKey(text).data(), 12), 0) << text;
      // Both directions are compared, since a comparison that is right one way round may still be
      // wrong the other way.
      for (const std::string& lower : previous) {
        EXPECT_LT(xbase::CompareKeys('N', lower.data(), NumericKey(text).data(), 12), 0) << text;
        EXPECT_GT(xbase::CompareKeys('N', NumericKey(text).data(), lower.data(), 12), 0) << text;
      }
    }
    // Added only after the whole group is done, or the group would be asked to sort below itself.
    previous.push_back(first);
  }
  char from_double[12];
  xbase::EncodeNumericKey(-999.5, from_double);
  EXPECT_EQ(std::string(from_double, 12), NumericKey("-999.5"));
}

TEST(MdxKeys, DateKeysAreJulianDaysAndEmptyOrWrongDatesAreZero) {
  // 21000229 is wrong because 2100 is no leap year, while 20000229 is a real day.
  const std::pair<const char*, double> kCases[] = {
      {"19700101", 2440588.0}, {"20000229", 2451604.0}, {"19970201", 2450481.0},
      {"00010101", 1721426.0}, {"        ", 0.0},       {"19970230", 0.0},
      {"1997 201", 0.0},       {"19971301", 0.0},       {"21000229", 0.0}};
  for (const auto& [text, julian] : kCases) {
    char key[8];
    xbase::EncodeDateKey(text, key);
    EXPECT_EQ(xbase::DecodeDateKey(key), julian) << text;
  }
  char early[8], late[8], empty[8];
  xbase::EncodeDateKey("19961231", early);
  xbase::EncodeDateKey("19970101", late);
  xbase::EncodeDateKey("        ", empty);
  EXPECT_LT(xbase::CompareKeys('D', early, late, 8), 0);
  EXPECT_LT(xbase::CompareKeys('D', empty, early, 8), 0);
  EXPECT_EQ(xbase::CompareKeys('D', late, late, 8), 0);
}

}  // namespace
