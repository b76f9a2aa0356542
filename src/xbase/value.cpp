// Values work on their bytes as they stand.  A text buffer keeps a NUL after
// its last byte so that its storage may be handed to C text functions, but
// the NUL is never part of the value.
#include "xbase/value.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "system/dates.h"

namespace xbase {

namespace {

constexpr int kTextCapacity = 255;
constexpr int kDateLength = 8;
constexpr const char* kBlankDate = "        ";

// The one result buffer shared by ValueText and DateFormat.
char shared_result[kTextCapacity + 1];

int ShorterOf(int a, int b) { return a < b ? a : b; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where a kind of date digit lives inside CCYYMMDD.
int DigitOffset(char letter) {
  switch (letter) {
    case 'C':
      return 0;
    case 'Y':
      return 2;
    case 'M':
      return 4;
    case 'D':
      return 6;
    default:
      return -1;
  }
}

// The characters of one kind of letter gathered from a picture: the text
// characters at the letter positions (DateFromText) or the positions
// themselves (DateFormat), in picture order.
struct LetterRun {
  char chars[kTextCapacity + 1];
  int positions[kTextCapacity + 1];
  int count = 0;
};

}  // namespace

Field::Field(char* data, int length, char type, int decimals, const char* name, FieldOwner* owner)
    : Value(data, length, length, true), type_(type), decimals_(decimals) {
  owner_ = owner;
  std::memset(name_, 0, sizeof name_);
  if (name != nullptr) std::strncpy(name_, name, sizeof name_ - 1);
}

TextBuffer::TextBuffer() : Value(storage_, 0, kTextCapacity, false) {
  std::memset(storage_, 0, sizeof storage_);
}

TextBuffer::TextBuffer(const char* text) : TextBuffer() { AssignText(*this, text); }

Date::Date() : Value(storage_, kDateLength, kDateLength, true) {
  std::memcpy(storage_, kBlankDate, kDateLength);
  storage_[kDateLength] = '\0';
}

Date::Date(const Date& other) : Date() { std::memcpy(storage_, other.storage_, kDateLength); }

Date& Date::operator=(const Date& other) {
  if (this != &other) AssignValue(*this, other);
  return *this;
}

void AssignBytes(Value& target, const char* bytes, int length) {
  if (bytes == nullptr || length < 0) length = 0;
  // The owner may move the field to the record's own copy; bytes taken from
  // the record stay valid where they are.
  if (target.owner_ != nullptr) target.owner_->FieldWillChange();
  if (target.fixed_) {
    int kept = ShorterOf(length, target.length_);
    // memmove: a value may be assigned a piece of itself.
    if (kept > 0) std::memmove(target.data_, bytes, kept);
    std::memset(target.data_ + kept, ' ', target.length_ - kept);
  } else {
    int kept = ShorterOf(length, target.capacity_);
    if (kept > 0) std::memmove(target.data_, bytes, kept);
    target.length_ = kept;
    target.data_[kept] = '\0';
  }
}

void AssignText(Value& target, const char* text) {
  // Never look further than the target can hold: the text may be long.
  const auto limit = static_cast<std::size_t>(target.capacity_ > 0 ? target.capacity_ : 0);
  const int length = text != nullptr ? static_cast<int>(strnlen(text, limit)) : 0;
  AssignBytes(target, text, length);
}

void AssignValue(Value& target, const Value& source) {
  AssignBytes(target, source.Data(), source.Length());
}

// A number wider than a fixed value is shown as asterisks, as dBASE shows a
// numeric overflow: cutting digits would store a different number.
void AssignNumber(Value& target, long number) {
  char digits[32];
  int length = std::snprintf(digits, sizeof digits, "%ld", number);
  if (!target.fixed_) {
    AssignBytes(target, digits, length);
    return;
  }
  if (target.owner_ != nullptr) target.owner_->FieldWillChange();
  int width = target.length_;
  if (length > width) {
    std::memset(target.data_, '*', width);
  } else {
    std::memset(target.data_, ' ', width - length);
    std::memcpy(target.data_ + width - length, digits, length);
  }
}

bool ValueEquals(const Value& a, const Value& b) {
  return a.Length() == b.Length() && std::memcmp(a.Data(), b.Data(), a.Length()) == 0;
}

bool ValueGreater(const Value& a, const Value& b) {
  int order = std::memcmp(a.Data(), b.Data(), ShorterOf(a.Length(), b.Length()));
  if (order != 0) return order > 0;
  return a.Length() > b.Length();
}

char CharAt(const Value& value, int index) {
  if (index < 0 || index >= value.Length()) return '\0';
  return value.Data()[index];
}

char FirstChar(const Value& value) { return CharAt(value, 0); }

// Saturates instead of overflowing: a value may hold 255 digits.
long IntValue(const Value& value) {
  const char* data = value.Data();
  int length = value.Length();
  int at = 0;
  while (at < length && data[at] == ' ') ++at;
  bool negative = false;
  if (at < length && (data[at] == '-' || data[at] == '+')) {
    negative = data[at] == '-';
    ++at;
  }
  long result = 0;
  for (; at < length && IsDigit(data[at]); ++at) {
    int digit = data[at] - '0';
    if (negative) {
      if (result < (LONG_MIN + digit) / 10) return LONG_MIN;
      result = result * 10 - digit;
    } else {
      if (result > (LONG_MAX - digit) / 10) return LONG_MAX;
      result = result * 10 + digit;
    }
  }
  return result;
}

void TextAppendBytes(TextBuffer& text, const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return;
  int room = text.capacity_ - text.length_;
  int kept = ShorterOf(length, room);
  if (kept > 0) std::memmove(text.data_ + text.length_, bytes, kept);
  text.length_ += kept;
  text.data_[text.length_] = '\0';
}

void TextAppend(TextBuffer& text, const char* more) {
  if (more == nullptr) return;
  int room = kTextCapacity - text.Length();
  int length = 0;
  while (length < room && more[length] != '\0') ++length;
  TextAppendBytes(text, more, length);
}

const char* ValueText(const Value& value) {
  int length = ShorterOf(value.Length(), kTextCapacity);
  std::memmove(shared_result, value.Data(), length);
  shared_result[length] = '\0';
  return shared_result;
}

// A run of a letter takes its digits right-aligned: "D" gives the units of
// the day, "YYYY" the century and the year.  A blank date gives blanks.
const char* DateFormat(const Value& date, const char* picture) {
  if (picture == nullptr) picture = "";
  int length = 0;
  while (length < kTextCapacity && picture[length] != '\0') ++length;
  for (int at = 0; at < length;) {
    char letter = picture[at];
    int offset = DigitOffset(letter);
    if (offset < 0) {
      shared_result[at++] = letter;
      continue;
    }
    int run = 1;
    while (at + run < length && picture[at + run] == letter) ++run;
    int first = offset, available = 2;
    if (letter == 'Y' && run >= 4) first = 0, available = 4;
    for (int k = 0; k < run; ++k) {
      int from_end = run - 1 - k;  // 0 for the last letter of the run
      int digit = first + available - 1 - from_end;
      char c = ' ';
      if (digit >= first && digit < date.Length()) c = date.Data()[digit];
      shared_result[at + k] = c;
    }
    at += run;
  }
  shared_result[length] = '\0';
  return shared_result;
}

void DateBlank(Date& date) { AssignText(date, ""); }

void DateToday(Date& date) {
  os::LocalDate today;
  (void)os::Today(&today);
  AssignNumber(date, today.AsNumber());
}

void DateFromText(Date& date, const char* text, const char* picture) {
  if (text == nullptr) text = "";
  if (picture == nullptr) picture = "";
  LetterRun runs[4];  // C, Y, M, D
  const char letters[] = "CYMD";
  bool text_ended = false;
  bool any_text = false;
  for (int at = 0; at < kTextCapacity && picture[at] != '\0'; ++at) {
    // Past the text's terminator every position reads as a blank.
    if (!text_ended && text[at] == '\0') text_ended = true;
    char c = text_ended ? ' ' : text[at];
    const char* kind = std::strchr(letters, picture[at]);
    if (kind == nullptr) continue;
    LetterRun& run = runs[kind - letters];
    run.chars[run.count++] = c;
    if (c != ' ') any_text = true;
  }
  if (!any_text) {
    DateBlank(date);
    return;
  }
  char digits[kDateLength] = {'1', '9', '0', '0', '0', '0', '0', '0'};
  // Each kind fills its two digits from its last letters; a "YYYY" without
  // C also fills the century.
  auto fill = [&](const LetterRun& run, int offset, int width) {
    for (int k = 0; k < width && k < run.count; ++k) {
      char c = run.chars[run.count - 1 - k];
      digits[offset + width - 1 - k] = c == ' ' ? '0' : c;
    }
  };
  const LetterRun& century = runs[0];
  const LetterRun& year = runs[1];
  if (century.count > 0) {
    digits[0] = digits[1] = '0';
    fill(century, 0, 2);
    fill(year, 2, 2);
  } else if (year.count >= 4) {
    fill(year, 0, 4);
  } else {
    fill(year, 2, 2);
  }
  fill(runs[2], 4, 2);
  fill(runs[3], 6, 2);
  AssignBytes(date, digits, kDateLength);
}

bool DateIsValid(const Value& date) {
  if (date.Length() != kDateLength) return false;
  const char* d = date.Data();
  for (int i = 0; i < kDateLength; ++i) {
    if (!IsDigit(d[i])) return false;
  }
  auto number = [d](int from, int count) {
    int n = 0;
    for (int i = from; i < from + count; ++i) n = n * 10 + (d[i] - '0');
    return n;
  };
  int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

}  // namespace xbase
