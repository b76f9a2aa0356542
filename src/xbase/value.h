// Values of the table library: a field of the current record, a text buffer
// of up to 255 characters, and a date of eight characters CCYYMMDD (eight
// blanks for no date).  All operations work on the bytes as they stand: no
// terminator inside a value, blanks for padding.
#ifndef VALKR_XBASE_VALUE_H_
#define VALKR_XBASE_VALUE_H_

namespace xbase {

// The table of a field, told before the field's bytes are read or changed:
// a record of which only some fields are read yet is read whole first, and
// a change makes the record count as changed.
class FieldOwner {
 public:
  virtual void FieldWillBeRead(const char* data) const = 0;
  virtual void FieldWillChange() = 0;

 protected:
  ~FieldOwner() = default;
};

// A run of bytes the value operations read and write.  Fields and dates have
// a fixed length; a text buffer takes the length of what is assigned to it
// (at most 255).
class Value {
 public:
  const char* Data() const {
    if (owner_ != nullptr) owner_->FieldWillBeRead(data_);
    return data_;
  }
  int Length() const { return length_; }
  bool FixedLength() const { return fixed_; }

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

 protected:
  Value(char* data, int length, int capacity, bool fixed)
      : data_(data), length_(length), capacity_(capacity), fixed_(fixed) {}
  ~Value() = default;

  char* data_;
  int length_;
  int capacity_;
  bool fixed_;
  FieldOwner* owner_ = nullptr;  // a field's table, told of every change

  friend void AssignText(Value& target, const char* text);
  friend void AssignBytes(Value& target, const char* bytes, int length);
  friend void AssignNumber(Value& target, long number);
  friend void TextAppendBytes(class TextBuffer& text, const char* bytes, int length);
  friend class Table;
};

// One field of a table's current record.  It stays valid as long as its
// table is open and always shows the current record.
class Field : public Value {
 public:
  Field(char* data, int length, char type, int decimals, const char* name, FieldOwner* owner);
  char Type() const { return type_; }
  int Decimals() const { return decimals_; }
  const char* Name() const { return name_; }

 private:
  friend class Table;
  friend class TableImpl;
  void Rebind(char* data) { data_ = data; }
  char type_;
  int decimals_;
  char name_[11];
};

class TextBuffer : public Value {
 public:
  TextBuffer();
  explicit TextBuffer(const char* text);

 private:
  char storage_[256];
};

class Date : public Value {
 public:
  Date();  // blank
  Date(const Date& other);
  Date& operator=(const Date& other);

 private:
  char storage_[9];
};

// A longer source is cut to the target's length; a shorter one is stored
// left-justified and blank-padded.  Assigning to a field marks its record
// changed.
void AssignText(Value& target, const char* text);
void AssignBytes(Value& target, const char* bytes, int length);
void AssignValue(Value& target, const Value& source);
// Decimal, right-aligned, blank-filled (19971113 into a date gives its text).
// A number wider than a field or date fills it with asterisks, as dBASE
// shows an overflow; a text buffer takes the number's own length.
void AssignNumber(Value& target, long number);

bool ValueEquals(const Value& a, const Value& b);  // same length and bytes
bool ValueGreater(const Value& a,
                  const Value& b);           // bytewise over the shorter, then the longer wins
char CharAt(const Value& value, int index);  // 0-based; NUL outside the value
char FirstChar(const Value& value);          // NUL if empty
long IntValue(const Value& value);           // the leading decimal number
void TextAppend(TextBuffer& text, const char* more);
void TextAppendBytes(TextBuffer& text, const char* bytes, int length);

// Results live in one shared 256-character buffer until the next call of
// either function.
const char* ValueText(const Value& value);
const char* DateFormat(const Value& date, const char* picture);  // e.g. "DD/MM/CCYY"

void DateBlank(Date& date);
void DateToday(Date& date);  // local time
// Picture letters C, Y, M, D take the text character at their position; a
// text blank in all of them gives a blank date; no C in the picture gives
// the century "19"; other blanks become "0".  Nothing is checked.
void DateFromText(Date& date, const char* text, const char* picture);
// Eight digits that form a real date of the Gregorian calendar (years 1 to
// 9999); a blank date is not valid.
bool DateIsValid(const Value& date);

}  // namespace xbase

#endif  // VALKR_XBASE_VALUE_H_
