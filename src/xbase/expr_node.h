// The tree of a parsed expression.  Every node knows its static type and
// width; evaluation writes through views into the record and into buffers
// kept in the nodes, so that a filter run over many records allocates
// nothing once the buffers have grown.
#ifndef VALKR_XBASE_EXPR_NODE_H_
#define VALKR_XBASE_EXPR_NODE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr.h"

namespace xbase {

enum class ExprOp : char {
  kField,
  kText,          // text literal
  kNumber,        // numeric literal
  kDate,          // date literal, eight characters in text
  kLogical,       // .T. or .F.
  kConcat,        // C + C
  kConcatBlanks,  // C - C: the left's trailing blanks move to the end
  kAdd,
  kSubtract,
  kNegate,
  kCompare,
  kContains,  // C $ C
  kAnd,
  kOr,
  kNot,
  kDtos,
  kUpper,
  kTrim,  // trailing blanks
  kLtrim,
  kAlltrim,
  kSubstr,
  kCtod,
};

enum class ExprCompare : char {
  kEqual,       // over the right operand's length when it is shorter
  kExactEqual,  // same length and bytes
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
};

// The value of one node during an evaluation.  text stays valid until the
// node that produced it is evaluated again.
struct ExprSlot {
  std::string_view text;
  double number = 0;
  bool logical = false;
};

struct ExprNode {
  ExprOp op = ExprOp::kText;
  ExprType type = ExprType::kCharacter;
  int width = 0;
  int depth = 1;
  ExprCompare compare = ExprCompare::kEqual;
  std::unique_ptr<ExprNode> left, right, third;

  // kField
  int offset = 0;
  int length = 0;
  char field_type = 'C';

  // literals
  std::string text;
  double number = 0;
  bool logical = false;

  mutable std::string scratch;

  void Evaluate(const char* record, ExprSlot* out) const;

 private:
  void EvaluateField(const char* record, ExprSlot* out) const;
  void EvaluateText(const char* record, ExprSlot* out) const;
  void EvaluateNumber(const char* record, ExprSlot* out) const;
  void EvaluateLogical(const char* record, ExprSlot* out) const;
  void EvaluateSubstr(const char* record, ExprSlot* out) const;
  bool Compare(const char* record) const;
};

// Builds the tree of text; 0, or kErrorExpression with the message.
int ExprParse(const char* text, const std::vector<ExprField>& fields,
              std::unique_ptr<ExprNode>* root, std::string* error);

// "DD/MM/YY" or "DD/MM/CCYY" (a two-digit year is in the 1900s) into
// CCYYMMDD; a blank text gives a blank date.  False for any other text or a
// date that does not exist.
bool ExprDateFromText(std::string_view text, char date[8]);

// A number read from the bytes of a numeric field: leading blanks, a sign,
// digits, a decimal point and digits; anything else ends it.
double ExprNumberFromBytes(std::string_view bytes);

}  // namespace xbase

#endif  // VALKR_XBASE_EXPR_NODE_H_
