// Recursive descent, one function per level of precedence, lowest first:
// .OR., .AND., .NOT., comparisons and $, + and -, unary minus, then the
// values (literals, fields, functions, parentheses).  Every node's type is
// checked as it is built, so evaluation never meets a type it cannot use.
#include <algorithm>
#include <climits>
#include <cstring>

#include "xbase/expr_lexer.h"
#include "xbase/expr_node.h"
#include "xbase/status.h"
#include "xbase/value.h"

namespace xbase {

namespace {

using NodePtr = std::unique_ptr<ExprNode>;

// Deep trees would make evaluation recurse deeply: a real filter or key
// needs a few levels, a hostile text must not exhaust the stack.
constexpr int kMaxDepth = 200;
// Two limits are needed because they grow apart. Parentheses deepen the parser's recursion but add
// no node, while a long chain such as A + B + C is built in a loop and deepens only the tree.
constexpr int kMaxNesting = 200;
// Widths are added up for concatenations; keep the sum an honest int.
constexpr int kMaxWidth = 1 << 20;

// Worded so that each name fits after "needs" or "not" in a message.
const char* TypeName(ExprType type) {
  switch (type) {
    case ExprType::kCharacter:
      return "text";
    case ExprType::kNumeric:
      return "a number";
    case ExprType::kDate:
      return "a date";
    case ExprType::kLogical:
      return "a logical value";
  }
  return "?";
}

// Only text takes its width from the caller; the other types have fixed widths whatever is passed
// in.
int StaticWidth(ExprType type, int width) {
  switch (type) {
    case ExprType::kNumeric:
      return 12;
    case ExprType::kDate:
      return 8;
    case ExprType::kLogical:
      return 1;
    default:
      // With every text node held to 2^20, the sum of two widths in BuildSum is at most 2^21 and
      // fits an int.
      return std::min(width, kMaxWidth);
  }
}

// Only the field name is folded, since the lexer has already upper-cased the other one.
bool SameName(const std::string& upper, const std::string& field_name) {
  if (upper.size() != field_name.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = field_name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

struct FunctionInfo {
  const char* name;
  ExprOp op;
  int min_args;
  int max_args;
};

// Names are in upper case to match the lexer's tokens. Each entry asks for at least one argument,
// which BuildFunction relies on when it reads args[0].
constexpr FunctionInfo kFunctions[] = {
    {"DTOS", ExprOp::kDtos, 1, 1},     {"UPPER", ExprOp::kUpper, 1, 1},
    {"TRIM", ExprOp::kTrim, 1, 1},     {"RTRIM", ExprOp::kTrim, 1, 1},
    {"LTRIM", ExprOp::kLtrim, 1, 1},   {"ALLTRIM", ExprOp::kAlltrim, 1, 1},
    {"SUBSTR", ExprOp::kSubstr, 2, 3}, {"CTOD", ExprOp::kCtod, 1, 1},
};

// Between calls token_ holds the first token not yet used, and each parse function leaves it just
// past what it consumed. A null result means failure, with the message in error_; otherwise the
// finished subtree is handed up to the caller. The text and the field list are not copied and must
// outlive the parser.
class Parser {
 public:
  Parser(const char* text, const std::vector<ExprField>& fields)
      : lexer_(text), text_(text), fields_(fields) {}

  NodePtr Run(std::string* error);

 private:
  // Counts the levels of recursion of the parser itself.
  struct Nesting {
    // The constructor raises the level and the destructor lowers it, so the early returns of the
    // parse functions cannot leave the count wrong.
    explicit Nesting(int* level) : level_(level) { ++*level_; }
    ~Nesting() { --*level_; }
    int* level_;
  };

  bool Advance();
  bool TooDeep();
  NodePtr Fail(const std::string& message);
  NodePtr Expected(const char* what);
  std::string Place(int position) const { return ExprPlace(text_, position); }
  NodePtr Make(ExprOp op, ExprType type, int width, NodePtr left, NodePtr right = nullptr);

  NodePtr ParseOr();
  NodePtr ParseAnd();
  NodePtr ParseNot();
  NodePtr ParseComparison();
  NodePtr ParseSum();
  NodePtr ParseUnary();
  NodePtr ParsePrimary();
  NodePtr ParseName();
  NodePtr ParseField(const std::string& name, int position);
  NodePtr ParseFunction(const std::string& name, int position);
  NodePtr ParseDateLiteral();
  NodePtr BuildLogical(ExprOp op, NodePtr left, NodePtr right, int position);
  NodePtr BuildComparison(ExprToken kind, NodePtr left, NodePtr right, int position);
  NodePtr BuildSum(bool plus, NodePtr left, NodePtr right, int position);
  NodePtr BuildFunction(const FunctionInfo& info, std::vector<NodePtr> args,
                        const std::vector<int>& positions);
  NodePtr BuildSubstr(std::vector<NodePtr> args, const std::vector<int>& positions);
  NodePtr BuildCtod(NodePtr arg, int position);

  ExprLexer lexer_;
  const char* text_;
  const std::vector<ExprField>& fields_;
  ExprLexeme token_;
  std::string error_;
  bool failed_ = false;
  int nesting_ = 0;
};

NodePtr Parser::Run(std::string* error) {
  NodePtr root;
  if (Advance()) {
    if (token_.kind == ExprToken::kEnd) {
      Fail("the expression is empty");
    } else {
      root = ParseOr();
      // ParseOr stops at the first token it cannot use. In "A B" that is B, which would be
      // silently dropped without this test.
      if (root != nullptr && token_.kind != ExprToken::kEnd) root = Expected("an operator");
    }
  }
  // failed_ decides, not the root: an empty expression or a bad first token fails before there is
  // any tree.
  if (failed_) {
    *error = error_;
    return nullptr;
  }
  return root;
}

// Replaces token_, so whatever is needed of the current token must be copied before the call.
// After a failure it reads no more.
bool Parser::Advance() {
  if (failed_) return false;
  std::string message;
  if (!lexer_.Next(&token_, &message)) {
    Fail(message);
    return false;
  }
  return true;
}

bool Parser::TooDeep() {
  // Called after the Nesting object is made, so the count includes the current level: 200 levels
  // pass and the next one fails.
  if (nesting_ <= kMaxNesting) return false;
  Fail("the expression is nested too deeply at " + Place(token_.position));
  return true;
}

// Keeps only the first message, the one nearest the cause. It returns null so that a caller can
// fail and return in one statement.
NodePtr Parser::Fail(const std::string& message) {
  if (!failed_) {
    failed_ = true;
    error_ = message;
  }
  return nullptr;
}

NodePtr Parser::Expected(const char* what) {
  if (token_.kind == ExprToken::kEnd)
    return Fail(std::string("expected ") + what + " at " + Place(token_.position));
  // Quoted from the source rather than from token_.text, which lacks delimiters and has names in
  // upper case.
  std::string found(text_ + token_.position, token_.end - token_.position);
  return Fail(std::string("expected ") + what + " at " + Place(token_.position) + ", found \"" +
              found + "\"");
}

// Takes over both children; a missing one counts as depth 0, so a leaf has depth 1. For A + B + C
// the inner sum has depth 2 and the outer one 3.
NodePtr Parser::Make(ExprOp op, ExprType type, int width, NodePtr left, NodePtr right) {
  auto node = std::make_unique<ExprNode>();
  node->op = op;
  node->type = type;
  node->width = StaticWidth(type, width);
  int below = 0;
  if (left != nullptr) below = std::max(below, left->depth);
  if (right != nullptr) below = std::max(below, right->depth);
  node->depth = below + 1;
  node->left = std::move(left);
  node->right = std::move(right);
  // Checked on every new node, so a chain stops growing at the limit. 199 operators in a row give
  // depth 200 and pass; one more fails.
  if (node->depth > kMaxDepth)
    return Fail("the expression is nested too deeply at " + Place(token_.position));
  return node;
}

// The whole expression, each parenthesis and each function argument come through here, so this is
// the place where their nesting is counted. The loop groups from the left: A .OR. B .OR. C is (A
// .OR. B) .OR. C.
NodePtr Parser::ParseOr() {
  Nesting nesting(&nesting_);
  if (TooDeep()) return nullptr;
  NodePtr left = ParseAnd();
  while (left != nullptr && token_.kind == ExprToken::kOr) {
    // Saved before Advance, so that a type error points at the operator and not at what follows
    // it.
    int position = token_.position;
    if (!Advance()) return nullptr;
    NodePtr right = ParseAnd();
    if (right == nullptr) return nullptr;
    left = BuildLogical(ExprOp::kOr, std::move(left), std::move(right), position);
  }
  return left;
}

// Binds tighter than .OR. because ParseOr takes its operands from here: A .OR. B .AND. C is A .OR.
// (B .AND. C).
NodePtr Parser::ParseAnd() {
  NodePtr left = ParseNot();
  while (left != nullptr && token_.kind == ExprToken::kAnd) {
    int position = token_.position;
    if (!Advance()) return nullptr;
    NodePtr right = ParseNot();
    if (right == nullptr) return nullptr;
    left = BuildLogical(ExprOp::kAnd, std::move(left), std::move(right), position);
  }
  return left;
}

// Sits above the comparisons, so .NOT. A = B negates the whole comparison. It calls itself to
// allow repeated .NOT., and only that path adds a nesting level.
NodePtr Parser::ParseNot() {
  if (token_.kind != ExprToken::kNot) return ParseComparison();
  Nesting nesting(&nesting_);
  if (TooDeep()) return nullptr;
  int position = token_.position;
  if (!Advance()) return nullptr;
  NodePtr operand = ParseNot();
  if (operand == nullptr) return nullptr;
  if (operand->type != ExprType::kLogical)
    return Fail(std::string(".NOT. needs a logical value, not ") + TypeName(operand->type) +
                ", at " + Place(position));
  return Make(ExprOp::kNot, ExprType::kLogical, 1, std::move(operand));
}

NodePtr Parser::BuildLogical(ExprOp op, NodePtr left, NodePtr right, int position) {
  if (left->type != ExprType::kLogical || right->type != ExprType::kLogical) {
    const char* name = op == ExprOp::kAnd ? ".AND." : ".OR.";
    // When both sides are wrong, the left one is named.
    ExprType wrong = left->type != ExprType::kLogical ? left->type : right->type;
    return Fail(std::string(name) + " needs logical values, not " + TypeName(wrong) + ", at " +
                Place(position));
  }
  return Make(op, ExprType::kLogical, 1, std::move(left), std::move(right));
}

bool IsComparison(ExprToken kind) {
  switch (kind) {
    case ExprToken::kEqual:
    case ExprToken::kExactEqual:
    case ExprToken::kNotEqual:
    case ExprToken::kLess:
    case ExprToken::kLessEqual:
    case ExprToken::kGreater:
    case ExprToken::kGreaterEqual:
    case ExprToken::kContains:
      return true;
    default:
      return false;
  }
}

// Comparisons group from the left as well. 1 = 1 = .T. is accepted, since the first one gives a
// logical value to compare with .T.
NodePtr Parser::ParseComparison() {
  NodePtr left = ParseSum();
  while (left != nullptr && IsComparison(token_.kind)) {
    ExprToken kind = token_.kind;
    int position = token_.position;
    if (!Advance()) return nullptr;
    NodePtr right = ParseSum();
    if (right == nullptr) return nullptr;
    left = BuildComparison(kind, std::move(left), std::move(right), position);
  }
  return left;
}

ExprCompare CompareOf(ExprToken kind) {
  switch (kind) {
    case ExprToken::kExactEqual:
      return ExprCompare::kExactEqual;
    case ExprToken::kNotEqual:
      return ExprCompare::kNotEqual;
    case ExprToken::kLess:
      return ExprCompare::kLess;
    case ExprToken::kLessEqual:
      return ExprCompare::kLessEqual;
    case ExprToken::kGreater:
      return ExprCompare::kGreater;
    case ExprToken::kGreaterEqual:
      return ExprCompare::kGreaterEqual;
    // Only kEqual ends up here; BuildComparison deals with $ before it asks for the operator.
    default:
      return ExprCompare::kEqual;
  }
}

NodePtr Parser::BuildComparison(ExprToken kind, NodePtr left, NodePtr right, int position) {
  ExprType a = left->type, b = right->type;
  if (kind == ExprToken::kContains) {
    if (a != ExprType::kCharacter || b != ExprType::kCharacter)
      return Fail(std::string("$ needs text on both sides, not ") +
                  TypeName(a != ExprType::kCharacter ? a : b) + ", at " + Place(position));
    return Make(ExprOp::kContains, ExprType::kLogical, 1, std::move(left), std::move(right));
  }
  // Evaluation looks only at the left type to choose which slot member to compare, so a mismatch
  // must be stopped here.
  if (a != b)
    return Fail(std::string(TypeName(a)) + " cannot be compared with " + TypeName(b) + " at " +
                Place(position));
  ExprCompare compare = CompareOf(kind);
  bool equality = compare == ExprCompare::kEqual || compare == ExprCompare::kExactEqual ||
                  compare == ExprCompare::kNotEqual;
  // For logical values Compare knows only equal and unequal, which could not answer < or >.
  if (a == ExprType::kLogical && !equality)
    return Fail("logical values have no order, at " + Place(position));
  NodePtr node = Make(ExprOp::kCompare, ExprType::kLogical, 1, std::move(left), std::move(right));
  // Make does not take the operator, so it is set afterwards, and only if the depth limit has not
  // turned the node into null.
  if (node != nullptr) node->compare = compare;
  return node;
}

// Groups from the left, which matters for minus: 10 - 3 - 2 is (10 - 3) - 2 = 5.
NodePtr Parser::ParseSum() {
  NodePtr left = ParseUnary();
  while (left != nullptr && (token_.kind == ExprToken::kPlus || token_.kind == ExprToken::kMinus)) {
    bool plus = token_.kind == ExprToken::kPlus;
    int position = token_.position;
    if (!Advance()) return nullptr;
    NodePtr right = ParseUnary();
    if (right == nullptr) return nullptr;
    left = BuildSum(plus, std::move(left), std::move(right), position);
  }
  return left;
}

// The operand types choose the meaning: two texts are joined, two numbers are calculated. Every
// other pair is refused, so a number cannot be added to a date.
NodePtr Parser::BuildSum(bool plus, NodePtr left, NodePtr right, int position) {
  ExprType a = left->type, b = right->type;
  if (a == ExprType::kCharacter && b == ExprType::kCharacter) {
    int width = std::min(left->width + right->width, kMaxWidth);
    return Make(plus ? ExprOp::kConcat : ExprOp::kConcatBlanks, ExprType::kCharacter, width,
                std::move(left), std::move(right));
  }
  if (a == ExprType::kNumeric && b == ExprType::kNumeric)
    return Make(plus ? ExprOp::kAdd : ExprOp::kSubtract, ExprType::kNumeric, 12, std::move(left),
                std::move(right));
  if (plus)
    return Fail(std::string("+ cannot join ") + TypeName(a) + " and " + TypeName(b) + " at " +
                Place(position));
  return Fail(std::string("- cannot take ") + TypeName(b) + " from " + TypeName(a) + " at " +
              Place(position));
}

// Calls itself, so signs may be repeated, as in - -5; each sign counts as a nesting level. A plus
// sign leaves no node behind.
NodePtr Parser::ParseUnary() {
  if (token_.kind != ExprToken::kMinus && token_.kind != ExprToken::kPlus) return ParsePrimary();
  Nesting nesting(&nesting_);
  if (TooDeep()) return nullptr;
  bool minus = token_.kind == ExprToken::kMinus;
  int position = token_.position;
  if (!Advance()) return nullptr;
  NodePtr operand = ParseUnary();
  if (operand == nullptr) return nullptr;
  if (operand->type != ExprType::kNumeric)
    return Fail(std::string("a sign needs a number, not ") + TypeName(operand->type) + ", at " +
                Place(position));
  if (!minus) return operand;
  if (operand->op == ExprOp::kNumber) {  // a negative literal stays a literal
    // Keeping kNumber also lets BuildSubstr see a signed start or count as a constant when it
    // works out the width.
    operand->number = -operand->number;
    return operand;
  }
  return Make(ExprOp::kNegate, ExprType::kNumeric, 12, std::move(operand));
}

// Literals and parentheses share the Advance at the end. Names and dates return early because
// their functions move past their own tokens.
NodePtr Parser::ParsePrimary() {
  NodePtr node;
  switch (token_.kind) {
    case ExprToken::kString:
      node =
          Make(ExprOp::kText, ExprType::kCharacter, static_cast<int>(token_.text.size()), nullptr);
      // Copied before the final Advance, which overwrites token_.
      if (node != nullptr) node->text = token_.text;
      break;
    case ExprToken::kNumber:
      node = Make(ExprOp::kNumber, ExprType::kNumeric, 12, nullptr);
      if (node != nullptr) node->number = token_.number;
      break;
    case ExprToken::kTrue:
    case ExprToken::kFalse:
      node = Make(ExprOp::kLogical, ExprType::kLogical, 1, nullptr);
      if (node != nullptr) node->logical = token_.kind == ExprToken::kTrue;
      break;
    case ExprToken::kDate:
      return ParseDateLiteral();
    case ExprToken::kName:
      return ParseName();
    case ExprToken::kOpen: {
      if (!Advance()) return nullptr;
      // The inner tree is returned as it is. Parentheses only shape the grouping and cost nothing
      // during evaluation.
      node = ParseOr();
      if (node == nullptr) return nullptr;
      if (token_.kind != ExprToken::kClose) return Expected("\")\"");
      break;
    }
    default:
      return Expected("a value");
  }
  if (node == nullptr || !Advance()) return nullptr;
  return node;
}

NodePtr Parser::ParseDateLiteral() {
  char date[8];
  // A wrong date is reported while parsing, not once per record. {31/12/99} is stored as 19991231,
  // and {} as a blank date.
  if (!ExprDateFromText(token_.text, date))
    return Fail("{" + token_.text + "} is not a date (DD/MM/YY or DD/MM/CCYY) at " +
                Place(token_.position));
  NodePtr node = Make(ExprOp::kDate, ExprType::kDate, 8, nullptr);
  if (node == nullptr) return nullptr;
  node->text.assign(date, 8);
  if (!Advance()) return nullptr;
  return node;
}

NodePtr Parser::ParseName() {
  // A copy, because the Advance below replaces the token with the one after the name.
  std::string name = token_.text;
  int position = token_.position;
  if (!Advance()) return nullptr;
  // Only the "(" makes a name a function, so a field called TRIM can still be used.
  if (token_.kind == ExprToken::kOpen) return ParseFunction(name, position);
  return ParseField(name, position);
}

// Searches in list order, so of two fields with the same name the first one is taken.
NodePtr Parser::ParseField(const std::string& name, int position) {
  for (const ExprField& field : fields_) {
    if (!SameName(name, field.name)) continue;
    ExprType type;
    switch (field.type) {
      case 'C':
        type = ExprType::kCharacter;
        break;
      case 'D':
        type = ExprType::kDate;
        break;
      // N and F share a type, as both are read from their bytes by ExprNumberFromBytes.
      case 'N':
      case 'F':
        type = ExprType::kNumeric;
        break;
      case 'L':
        type = ExprType::kLogical;
        break;
      default:
        return Fail("field " + name + " of type " + std::string(1, field.type) +
                    " cannot be used in an expression, at " + Place(position));
    }
    // EvaluateField adds the offset to the record pointer and casts the length to an unsigned
    // size, where a negative value would become a huge one.
    if (field.offset < 0 || field.length < 0)
      return Fail("field " + name + " has no place in the record, at " + Place(position));
    NodePtr node = Make(ExprOp::kField, type, field.length, nullptr);
    if (node == nullptr) return nullptr;
    node->offset = field.offset;
    // Kept apart from width: a numeric field has the static width 12 whatever its number of bytes,
    // and evaluation needs the real length.
    node->length = field.length;
    node->field_type = field.type;
    return node;
  }
  return Fail("unknown field " + name + " at " + Place(position));
}

NodePtr Parser::ParseFunction(const std::string& name, int position) {
  const FunctionInfo* info = nullptr;
  for (const FunctionInfo& known : kFunctions) {
    if (name == known.name) info = &known;
  }
  if (info == nullptr) return Fail("unknown function " + name + "() at " + Place(position));
  std::vector<NodePtr> args;
  std::vector<int> positions;
  if (!Advance()) return nullptr;  // past "("
  // "()" skips the loop, so that the count check below reports zero arguments instead of ParseOr
  // complaining about a missing value.
  if (token_.kind != ExprToken::kClose) {
    for (;;) {
      // Runs parallel to args, so that a wrong type can be reported at the argument itself.
      positions.push_back(token_.position);
      NodePtr arg = ParseOr();
      if (arg == nullptr) return nullptr;
      args.push_back(std::move(arg));
      if (token_.kind != ExprToken::kComma) break;
      if (!Advance()) return nullptr;
    }
  }
  if (token_.kind != ExprToken::kClose) return Expected("\",\" or \")\"");
  int count = static_cast<int>(args.size());
  // Must come before BuildFunction, which uses args[0] without looking at the size.
  if (count < info->min_args || count > info->max_args) {
    std::string wanted = std::to_string(info->min_args);
    if (info->max_args != info->min_args) wanted += " or " + std::to_string(info->max_args);
    return Fail(name + "() takes " + wanted + " argument" + (info->max_args > 1 ? "s" : "") +
                ", not " + std::to_string(count) + ", at " + Place(position));
  }
  // Done before the node is built, so token_ is already the one after the call when control
  // returns to ParsePrimary's caller.
  if (!Advance()) return nullptr;  // past ")"
  return BuildFunction(*info, std::move(args), positions);
}

NodePtr Parser::BuildFunction(const FunctionInfo& info, std::vector<NodePtr> args,
                              const std::vector<int>& positions) {
  // Checks the first argument only: DTOS takes a date, the others text. SUBSTR's numbers are
  // checked in BuildSubstr.
  ExprType wanted = info.op == ExprOp::kDtos ? ExprType::kDate : ExprType::kCharacter;
  if (args[0]->type != wanted)
    return Fail(std::string(info.name) + "() needs " + TypeName(wanted) + ", not " +
                TypeName(args[0]->type) + ", at " + Place(positions[0]));
  switch (info.op) {
    case ExprOp::kDtos:
      return Make(ExprOp::kDtos, ExprType::kCharacter, 8, std::move(args[0]));
    case ExprOp::kSubstr:
      return BuildSubstr(std::move(args), positions);
    case ExprOp::kCtod:
      return BuildCtod(std::move(args[0]), positions[0]);
    default: {
      // Read into a local first, because the order in which call arguments are evaluated is not
      // fixed and the move could empty args[0] before its width is read. For the trims this is an
      // upper bound, as the value may be shorter.
      int width = args[0]->width;
      return Make(info.op, ExprType::kCharacter, width, std::move(args[0]));
    }
  }
}

// A start or count below 1 counts as 1 or 0, as the evaluation does.
long ConstantWhole(const ExprNode& node, long low) {
  double value = node.number;
  // The negated test also sends NaN to low. The cap at INT_MAX below keeps the width arithmetic
  // within a long.
  if (!(value >= low)) return low;
  if (value >= INT_MAX) return INT_MAX;
  return static_cast<long>(value);
}

NodePtr Parser::BuildSubstr(std::vector<NodePtr> args, const std::vector<int>& positions) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i]->type != ExprType::kNumeric)
      return Fail(std::string("SUBSTR() needs a number as its ") + (i == 1 ? "start" : "count") +
                  ", not " + TypeName(args[i]->type) + ", at " + Place(positions[i]));
  }
  // Text of width 10 with start 3 and count 4 gives 10 - 2 = 8, then min(8, 4) = 4; start 20 gives
  // 0. A start or count that is not constant leaves the width as it was, which is still an upper
  // bound.
  long width = args[0]->width;
  if (args[1]->op == ExprOp::kNumber)
    width = std::max(0L, width - (ConstantWhole(*args[1], 1) - 1));
  if (args.size() == 3 && args[2]->op == ExprOp::kNumber)
    width = std::min(width, ConstantWhole(*args[2], 0));
  // The constants have to be read before this call, as it moves the first two arguments away.
  NodePtr node = Make(ExprOp::kSubstr, ExprType::kCharacter, static_cast<int>(width),
                      std::move(args[0]), std::move(args[1]));
  if (node == nullptr) return nullptr;
  if (args.size() == 3) {
    // Make knows only two children, so the third one's depth is added here and the limit is tested
    // again.
    node->depth = std::max(node->depth, args[2]->depth + 1);
    node->third = std::move(args[2]);
    if (node->depth > kMaxDepth)
      return Fail("the expression is nested too deeply at " + Place(token_.position));
  }
  return node;
}

NodePtr Parser::BuildCtod(NodePtr arg, int position) {
  // Only a plain literal is converted now. CTOD("01/01/" + "99") is a concatenation, so it is
  // evaluated for each record, where a wrong text gives a blank date.
  if (arg->op != ExprOp::kText) return Make(ExprOp::kCtod, ExprType::kDate, 8, std::move(arg));
  // A constant text is turned into a date now, so that a wrong one is found.
  char date[8];
  if (!ExprDateFromText(arg->text, date))
    return Fail("CTOD(\"" + arg->text + "\") is not a date (DD/MM/YY or DD/MM/CCYY) at " +
                Place(position));
  NodePtr node = Make(ExprOp::kDate, ExprType::kDate, 8, nullptr);
  if (node != nullptr) node->text.assign(date, 8);
  return node;
}

}  // namespace

// error may be null, root may not. An earlier tree in root is released first, so after a failure
// root is empty. The new tree holds copies of all it needs and does not depend on text or fields
// afterwards.
int ExprParse(const char* text, const std::vector<ExprField>& fields, NodePtr* root,
              std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  root->reset();
  if (text == nullptr) {
    *error = "no expression";
    return kErrorExpression;
  }
  Parser parser(text, fields);
  *root = parser.Run(error);
  return *root == nullptr ? kErrorExpression : kOk;
}

bool ExprDateFromText(std::string_view text, char date[8]) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Nothing but blanks and slashes, such as "  /  /  ", is an unfilled date and counts as blank,
  // not as an error.
  if (text.find_first_not_of(" /") == std::string_view::npos) {
    std::memset(date, ' ', 8);
    return true;
  }
  int parts[3] = {0, 0, 0};
  // Digits are counted apart from the values, because "99" and "0099" have the same value but mean
  // the years 1999 and 99.
  int digits[3] = {0, 0, 0};
  int part = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Four digits are the most a part may have, which also keeps the int from overflowing.
      if (++digits[part] > 4) return false;
      parts[part] = parts[part] * 10 + (c - '0');
    } else if (c == '/' && part < 2) {
      // A third slash never gets here, so part stays a valid index into both arrays.
      ++part;
    } else {
      return false;
    }
  }
  // Both slashes must be present, and day and month may have one or two digits, so "5/3/99" is
  // accepted.
  if (part != 2 || digits[0] == 0 || digits[0] > 2 || digits[1] == 0 || digits[1] > 2) return false;
  int year = parts[2];
  if (digits[2] == 2) {
    year += 1900;
  } else if (digits[2] != 4) {
    return false;
  }
  Date value;
  // "5/3/99" becomes 1999 * 10000 + 3 * 100 + 5 = 19990305. A text such as "31/02/99" passes the
  // digit checks and is left to DateIsValid.
  AssignNumber(value, year * 10000L + parts[1] * 100L + parts[0]);
  if (!DateIsValid(value)) return false;
  // Written only once the date has proved valid, so the caller's buffer is untouched when the
  // result is false. Eight characters without a terminator.
  std::memcpy(date, value.Data(), 8);
  return true;
}

}  // namespace xbase
