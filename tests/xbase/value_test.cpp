/*
 * Checks how text, numbers and dates are stored in, compared with and read from fixed and varying
 * length values. The cases run through TextBuffer, whose length follows its source, and through
 * Date and Field, which keep their own length and are cut or filled with blanks. Most tests walk a
 * table of cases and build a new value for each one, so that nothing carries over between them.
 * DateFormat and ValueText hand out the same result buffer, so a result holds only until the next
 * call of either.
 */
#include "xbase/value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace xbase {
namespace {

// Takes the length from the value, so trailing blanks count in a comparison and no terminator is
// needed: a field inside a record is followed directly by the next byte.
std::string Bytes(const Value& value) { return std::string(value.Data(), value.Length()); }

// A field over its own piece of record, with guard bytes on both sides so
// that a write outside the field shows.
struct FieldFixture : FieldOwner {
  // A length of 5 makes a record of seven bytes, with the field on indexes 1 to 5 and a '#' at 0
  // and 6.
  explicit FieldFixture(int length)
      : record(std::string(length + 2, '#')),
        field(record.data() + 1, length, 'C', 0, "NAAM", this) {}
  void FieldWillBeRead(const char*) const override {}
  void FieldWillChange() override { changed = true; }
  // Must stay declared above field: members are initialised in this order, and field takes a
  // pointer into this string's buffer.
  std::string record;
  // Set by the field's notice of a change and never reset, so each check needs a fixture of its
  // own.
  bool changed = false;
  Field field;
};

TEST(ValueAssign, FixedLengthCutsAndPads) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"", "     "}, {"ab", "ab   "}, {"abcde", "abcde"}, {"abcdefgh", "abcde"}, {" x ", " x   "},
  };
  for (const Case& c : cases) {
    FieldFixture f(5);
    AssignText(f.field, c.text);
    EXPECT_EQ(f.record, std::string("#") + c.stored + "#") << c.text;
    EXPECT_TRUE(f.changed) << c.text;
  }
}

TEST(ValueAssign, TextBufferTakesTheSourceLengthUpTo255) {
  TextBuffer text("abc  ");
  EXPECT_EQ(Bytes(text), "abc  ");
  EXPECT_FALSE(text.FixedLength());
  AssignText(text, "");
  EXPECT_EQ(text.Length(), 0);
  std::string long_text(300, 'x');
  AssignText(text, long_text.c_str());
  EXPECT_EQ(text.Length(), 255);

  FieldFixture f(4);
  AssignText(f.field, "0101");
  AssignValue(text, f.field);
  EXPECT_EQ(Bytes(text), "0101");
}

TEST(ValueAssign, ValueIntoFieldAndDateKeepsTheirLength) {
  TextBuffer source("19950315 and more");
  Date date;
  AssignValue(date, source);
  EXPECT_EQ(Bytes(date), "19950315");

  FieldFixture f(10);
  AssignValue(f.field, date);
  EXPECT_EQ(f.record, "#19950315  #");
  EXPECT_TRUE(f.changed);

  // A value assigned a piece of itself.
  AssignBytes(f.field, f.field.Data() + 4, 4);
  // The source is offsets 4 to 7 of "19950315  ", inside the part that is then padded. Filling
  // with blanks before the bytes are moved would wipe out "0315".
  EXPECT_EQ(f.record, "#0315      #");
}

// A number too wide for its field leaves no digits at all: 12345 in three bytes gives "***", not a
// cut "123" that would pass for a real value.
TEST(ValueAssign, NumberIsRightAlignedAndOverflowShowsAsterisks) {
  struct Case {
    int width;
    long number;
    const char* stored;
  } cases[] = {
      {8, 19971113, "19971113"}, {5, 42, "   42"}, {5, -42, "  -42"},
      {3, 12345, "***"},         {1, 0, "0"},
  };
  for (const Case& c : cases) {
    FieldFixture f(c.width);
    AssignNumber(f.field, c.number);
    EXPECT_EQ(Bytes(f.field), c.stored) << c.number;
    EXPECT_TRUE(f.changed);
  }
  TextBuffer text;
  AssignNumber(text, -1234);
  EXPECT_EQ(Bytes(text), "-1234");
  // LONG_MIN has no positive counterpart in a long, so a conversion that first flips the sign
  // would overflow here.
  AssignNumber(text, LONG_MIN);
  EXPECT_EQ(Bytes(text), std::to_string(LONG_MIN));
}

// Trailing blanks count: "abc" is less than "abc ", as a prefix is less than the longer text. Byte
// 0x89 is 137 and sorts after 'z' (122); as a signed char it would be -119 and sort before it.
TEST(ValueCompare, EqualsAndGreater) {
  struct Case {
    const char* a;
    const char* b;
    bool equals;
    bool a_greater;
    bool b_greater;
  } cases[] = {
      {"abc", "abc", true, false, false}, {"abc", "abd", false, false, true},
      {"abc", "ab", false, true, false},  {"abc", "abc ", false, false, true},
      {"b", "abc", false, true, false},   {"", "", true, false, false},
      {"\x89", "z", false, true, false},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    TextBuffer a(c.a), b(c.b);
    EXPECT_EQ(ValueEquals(a, b), c.equals) << c.a << "|" << c.b;
    EXPECT_EQ(ValueGreater(a, b), c.a_greater) << c.a << "|" << c.b;
    EXPECT_EQ(ValueGreater(b, a), c.b_greater) << c.a << "|" << c.b;
  }
}

TEST(ValueRead, CharAtAndFirstChar) {
  TextBuffer text("0123");
  EXPECT_EQ(CharAt(text, 0), '0');
  EXPECT_EQ(CharAt(text, 3), '3');
  EXPECT_EQ(CharAt(text, 4), '\0');
  EXPECT_EQ(CharAt(text, -1), '\0');
  EXPECT_EQ(FirstChar(text), '0');
  TextBuffer empty;
  EXPECT_EQ(FirstChar(empty), '\0');
  Date blank;
  EXPECT_EQ(FirstChar(blank), ' ');
}

// Reading is decimal in spite of a leading zero ("010" is 10, not 8) and stops at the first
// character that is no digit. A sign must touch its digits, so "- 5" gives 0, and numbers out of
// range stop at the limits of long.
TEST(ValueRead, IntValueReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    long number;
  } cases[] = {
      {"010-1234567", 10},
      {"0123-456789", 123},
      {"  -45x", -45},
      {"+7", 7},
      {"", 0},
      {"abc", 0},
      {"   ", 0},
      {"- 5", 0},
      {"99999999999999999999999", LONG_MAX},
      {"-99999999999999999999999", LONG_MIN},
  };
  for (const Case& c : cases) {
    TextBuffer text(c.text);
    EXPECT_EQ(IntValue(text), c.number) << c.text;
  }
}

TEST(ValueText, AppendCutsAt255AndValueTextTerminates) {
  TextBuffer text("DTOS(LAST_DATE) < \"");
  TextAppend(text, "19950101");
  TextAppend(text, "\"");
  EXPECT_STREQ(ValueText(text), "DTOS(LAST_DATE) < \"19950101\"");

  std::string long_text(250, 'a');
  TextBuffer full(long_text.c_str());
  TextAppend(full, "bcdefghij");
  EXPECT_EQ(full.Length(), 255);
  // 250 characters leave room for five of the nine appended.
  EXPECT_EQ(Bytes(full), long_text + "bcdef");
  TextAppendBytes(full, "z", 1);
  EXPECT_EQ(full.Length(), 255);

  FieldFixture f(6);
  AssignText(f.field, "ab");
  EXPECT_STREQ(ValueText(f.field), "ab    ");
  // The guard after the field is still '#', so the terminator was put in a copy and not in the
  // record.
  EXPECT_EQ(f.record, "#ab    #");
}

// YY always gets the century 19, so "00" is 1900. In "1 /3 /95" the day "1 " becomes "10" and the
// month "3 " becomes "30", while a text without any digits gives a blank date instead of zeros.
TEST(DateValue, FromTextByPicture) {
  struct Case {
    const char* text;
    const char* picture;
    const char* date;
  } cases[] = {
      {"15/03/95", "DD/MM/YY", "19950315"},
      {"        ", "DD/MM/YY", "        "},
      {"", "DD/MM/YY", "        "},
      {"  /  /  ", "DD/MM/YY", "        "},
      {"01/01/00", "DD/MM/YY", "19000101"},
      {"1 /3 /95", "DD/MM/YY", "19953010"},  // blanks become zeros, unchecked
      {"15/0", "DD/MM/YY", "19000015"},      // past the end reads as blanks
      {"311297", "DDMMYY", "19971231"},
      {"010195", "DDMMYY", "19950101"},
      {"xx0195", "DDMMYY", "199501xx"},  // nothing is checked
      {"25/12/2001", "DD/MM/CCYY", "20011225"},
      {"2001-12-25", "YYYY-MM-DD", "20011225"},
  };
  for (const Case& c : cases) {
    Date date;
    // Starts from a real date, so that a blank result proves the old one was overwritten.
    AssignText(date, "20000101");
    DateFromText(date, c.text, c.picture);
    EXPECT_EQ(Bytes(date), c.date) << c.text << " " << c.picture;
  }
}

TEST(DateValue, FromTextNeverReadsPastTheTerminator) {
  // An exactly sized heap block: the sanitizer sees any read beyond it.
  std::unique_ptr<char[]> text(new char[3]{'1', '5', '\0'});
  Date date;
  DateFromText(date, text.get(), "DD/MM/CCYY");
  // Only the day was there to read; month and year become zeros, and with CCYY no 19 is filled in.
  EXPECT_EQ(Bytes(date), "00000015");
}

TEST(DateValue, FormatByPicture) {
  struct Case {
    const char* date;
    const char* picture;
    const char* text;
  } cases[] = {
      {"19950101", "DD/MM/CCYY", "01/01/1995"}, {"19971231", "DD/MM/YY", "31/12/97"},
      {"19971231", "CCYYMMDD", "19971231"},     {"20011225", "YYYY-MM-DD", "2001-12-25"},
      {"        ", "DD/MM/CCYY", "  /  /    "}, {"19950101", "", ""},
  };
  for (const Case& c : cases) {
    Date date;
    AssignText(date, c.date);
    EXPECT_STREQ(DateFormat(date, c.picture), c.text) << c.date << " " << c.picture;
  }
}

TEST(DateValue, SharedResultBufferIsReusedByBothFunctions) {
  Date date;
  AssignText(date, "19950101");
  const char* formatted = DateFormat(date, "DD/MM/CCYY");
  const char* text = ValueText(date);
  // The same address means the second call has overwritten the first result: formatted no longer
  // reads "01/01/1995". A caller that needs both must copy the first.
  EXPECT_EQ(formatted, text);
  EXPECT_STREQ(formatted, "19950101");
}

TEST(DateValue, BlankTodayCopyAndValidity) {
  Date date;
  EXPECT_EQ(Bytes(date), "        ");
  DateToday(date);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  local = *std::localtime(&now);  // the C library's own, on every system
  char expected[16];
  std::strftime(expected, sizeof expected, "%Y%m%d", &local);
  EXPECT_EQ(Bytes(date), expected);  // fails only across midnight
  EXPECT_TRUE(DateIsValid(date));

  Date copy(date);
  EXPECT_TRUE(ValueEquals(copy, date));
  DateBlank(date);
  EXPECT_EQ(Bytes(date), "        ");
  copy = date;
  EXPECT_EQ(Bytes(copy), "        ");

  // 1900 divides by 100 but not by 400 and so has no 29 February, while 2000 has one. Year 0000,
  // day 00 and a blank among the digits are refused as well.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"19950101", true},  {"20000229", true},  {"19000229", false}, {"19960229", true},
      {"19970229", false}, {"19951301", false}, {"19950100", false}, {"19950431", false},
      {"1995010 ", false}, {"        ", false}, {"00000101", false}, {"1995-1-1", false},
  };
  for (const Case& c : cases) {
    Date d;
    AssignText(d, c.text);
    EXPECT_EQ(DateIsValid(d), c.valid) << c.text;
  }
  TextBuffer wrong_length("1995010");
  EXPECT_FALSE(DateIsValid(wrong_length));
}

}  // namespace
}  // namespace xbase
