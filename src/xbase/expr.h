// dBASE expressions over one record: field names, string, numeric and date
// literals, DTOS(), UPPER(), TRIM(), SUBSTR(), +, the comparisons =, <>, #,
// <, <=, >, >=, $, and .AND., .OR., .NOT., parentheses.  Used for the key
// expressions of index tags and for query filters.
//
// Texts compare as dBASE does with SET EXACT OFF: when the right operand is
// shorter, only its length is compared ("ABCD" = "AB" is true, "AB" = "ABCD"
// is not); == compares exactly.  Date literals are {DD/MM/YY} or
// {DD/MM/CCYY} (a two-digit year is in the 1900s) and CTOD("DD/MM/YY").
#ifndef VALKR_XBASE_EXPR_H_
#define VALKR_XBASE_EXPR_H_

#include <memory>
#include <string>
#include <vector>

namespace xbase {

struct ExprField {
  std::string name;  // upper case
  char type;         // 'C', 'D', 'N', 'L'
  int offset;        // from the start of the record (after the deletion mark: offset >= 1)
  int length;
  int decimals;
};

enum class ExprType : char { kCharacter = 'C', kNumeric = 'N', kDate = 'D', kLogical = 'L' };

struct ExprValue {
  ExprType type = ExprType::kCharacter;
  std::string text;  // C: the text; D: eight characters CCYYMMDD (blanks for none)
  double number = 0;
  bool logical = false;
};

class Expression {
 public:
  Expression();
  ~Expression();
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;

  // 0, or kErrorExpression with a message naming the place of the fault.
  int Parse(const char* text, const std::vector<ExprField>& fields, std::string* error);
  ExprType Type() const;
  // Width of the result: C its fixed length (a field's length, sums of
  // them, SUBSTR's count ...), D 8, N 12 (as a key), L 1.
  int Length() const;
  bool IsSingleField() const;
  // The bytes of a record the expression reads: [*first, *end), empty when
  // it reads no field.
  void FieldBytes(int* first, int* end) const;
  // Evaluates over a whole record buffer (deletion mark at byte 0).
  int Evaluate(const char* record, ExprValue* result) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
  ExprType type_ = ExprType::kCharacter;
  int length_ = 0;
  bool single_field_ = false;
  int first_byte_ = 0;
  int end_byte_ = 0;
};

}  // namespace xbase

#endif  // VALKR_XBASE_EXPR_H_
