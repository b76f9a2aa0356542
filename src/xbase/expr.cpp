/*
 * Parses an expression once into a tree and then evaluates that tree against any number of record
 * buffers. Parse also stores the facts the accessors return, so they never walk the tree, and
 * Evaluate copies the tree's result into the caller's value.
 */
#include "xbase/expr.h"

#include "xbase/expr_node.h"
#include "xbase/status.h"

namespace xbase {

struct Expression::Node {
  std::unique_ptr<ExprNode> tree;
};

namespace {

// Widens [*first, *end) to cover each field in the tree. An *end of 0 means none was found yet,
// which works because offsets start at 1. Fields at 11 (length 8) and 1 (length 10) give [1, 19);
// a gap between fields is included.
void SpanOfFields(const ExprNode* node, int* first, int* end) {
  if (node == nullptr) return;
  if (node->op == ExprOp::kField && node->length > 0) {
    if (*end == 0 || node->offset < *first) *first = node->offset;
    if (node->offset + node->length > *end) *end = node->offset + node->length;
  }
  SpanOfFields(node->left.get(), first, end);
  SpanOfFields(node->right.get(), first, end);
  SpanOfFields(node->third.get(), first, end);
}

}  // namespace

// These are defaulted here because destroying the unique_ptr needs the complete Node, which the
// header only declares.
Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

int Expression::Parse(const char* text, const std::vector<ExprField>& fields, std::string* error) {
  // Everything is reset first, so after a failed parse no earlier expression remains and Evaluate
  // returns kErrorExpression.
  root_.reset();
  type_ = ExprType::kCharacter;
  length_ = 0;
  single_field_ = false;
  first_byte_ = end_byte_ = 0;
  std::unique_ptr<ExprNode> tree;
  int status = ExprParse(text, fields, &tree, error);
  if (status != kOk) return status;
  type_ = tree->type;
  length_ = tree->width;
  single_field_ = tree->op == ExprOp::kField;
  SpanOfFields(tree.get(), &first_byte_, &end_byte_);
  root_ = std::make_unique<Node>();
  root_->tree = std::move(tree);
  return kOk;
}

ExprType Expression::Type() const { return type_; }

void Expression::FieldBytes(int* first, int* end) const {
  *first = first_byte_;
  *end = end_byte_;
}

int Expression::Length() const { return length_; }

bool Expression::IsSingleField() const { return single_field_; }

// The result's text keeps its capacity from call to call, so a caller that
// reuses one ExprValue allocates nothing once it has grown.
int Expression::Evaluate(const char* record, ExprValue* result) const {
  if (root_ == nullptr || record == nullptr || result == nullptr) return kErrorExpression;
  ExprSlot slot;
  root_->tree->Evaluate(record, &slot);
  result->type = type_;
  switch (type_) {
    case ExprType::kCharacter:
    case ExprType::kDate:
      // The text is copied because the slot ends with this call.
      result->text.assign(slot.text.data(), slot.text.size());
      break;
    case ExprType::kNumeric:
      result->text.clear();
      result->number = slot.number;
      break;
    case ExprType::kLogical:
      result->text.clear();
      result->logical = slot.logical;
      break;
  }
  return kOk;
}

}  // namespace xbase
