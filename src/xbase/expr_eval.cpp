// Evaluation of a parsed tree over one record.  The parser has checked every
// type, so each node only computes; any record bytes give some value.
#include <algorithm>
#include <climits>
#include <cstring>

#include "xbase/expr_node.h"

namespace xbase {

namespace {

// Eight blanks, the width of CCYYMMDD. A blank sorts below any digit, so a blank date compares as
// earlier than every real one.
constexpr std::string_view kBlankDate = "        ";

// Returns a narrower view of the same bytes. Nothing is copied, so the result lives only as long
// as the text passed in.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// A double turned into a whole number within [low, high]; NaN gives low.
long Whole(double value, long low, long high) {
  // Written as a negated >= because every comparison with NaN is false. A plain "value < low"
  // would let NaN through to the cast, which is undefined for it.
  if (!(value >= low)) return low;
  // Tested before the cast, since a double beyond the range of long cannot be converted. Where
  // long has 64 bits, LONG_MAX rounds up to 2^63 as a double, and >= still catches that value.
  if (value >= high) return high;
  return static_cast<long>(value);
}

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
int Sign(int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

// Text order as dBASE has it with SET EXACT OFF: a right operand that is a
// prefix of the left one compares equal, so "ABCD" = "AB" is true while
// "AB" = "ABCD" is not.  Bytes compare unsigned.
int CompareText(std::string_view left, std::string_view right) {
  std::size_t shorter = std::min(left.size(), right.size());
  // An empty view may have a null data pointer, which memcmp must not be given even for zero
  // bytes.
  int order = shorter == 0 ? 0 : std::memcmp(left.data(), right.data(), shorter);
  if (order != 0) return Sign(order);
  // The common bytes are equal here. "ABCD" against "AB" gives 0 and "AB" against "ABCD" gives -1,
  // so the order is not symmetric, and an empty right operand equals any left one.
  return right.size() <= left.size() ? 0 : -1;
}

int CompareNumbers(double left, double right) { return left < right ? -1 : left > right ? 1 : 0; }

// Turns an order into the truth of one operator. == on text never gets here, as Compare settles it
// first; for the other types == and = mean the same.
bool Holds(ExprCompare compare, int order) {
  switch (compare) {
    case ExprCompare::kEqual:
    case ExprCompare::kExactEqual:
      return order == 0;
    case ExprCompare::kNotEqual:
      return order != 0;
    case ExprCompare::kLess:
      return order < 0;
    case ExprCompare::kLessEqual:
      return order <= 0;
    case ExprCompare::kGreater:
      return order > 0;
    case ExprCompare::kGreaterEqual:
      return order >= 0;
  }
  return false;
}

}  // namespace

// Bytes without a leading number give 0, so a blank field reads as zero.
double ExprNumberFromBytes(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] == ' ') ++at;
  bool negative = false;
  if (at < bytes.size() && (bytes[at] == '-' || bytes[at] == '+')) negative = bytes[at++] == '-';
  // All digits go into one whole number that is divided once at the end,
  // so that "123.45" gives the same double as the literal 123.45.
  double mantissa = 0;
  // The power of ten the mantissa is divided by. It counts digits after the point and turns
  // negative when an exponent outweighs them.
  int decimals = 0;
  bool point = false;
  for (; at < bytes.size(); ++at) {
    char c = bytes[at];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + (c - '0');
      if (point) ++decimals;
    } else {
      break;
    }
  }
  // A float field may hold an exponent ("1.5E+02"), as the keys read it.
  if (at < bytes.size() && (bytes[at] == 'e' || bytes[at] == 'E')) {
    // Looks ahead with its own index. An "E" without digits leaves any false and the number as it
    // was, so "1.5E" reads as 1.5.
    std::size_t digit = at + 1;
    bool below_one = false;
    if (digit < bytes.size() && (bytes[digit] == '-' || bytes[digit] == '+'))
      below_one = bytes[digit++] == '-';
    int exponent = 0;
    bool any = false;
    for (; digit < bytes.size() && bytes[digit] >= '0' && bytes[digit] <= '9'; ++digit) {
      // Stops growing at four digits, so a long exponent cannot overflow the int, yet 9999 is
      // still far beyond the range of a double.
      if (exponent < 1000) exponent = exponent * 10 + (bytes[digit] - '0');
      any = true;
    }
    // "1.5E+02" has mantissa 15 and decimals 1; the exponent makes decimals 1 - 2 = -1, and 15 *
    // 10 gives 150.
    if (any) decimals += below_one ? exponent : -exponent;
  }
  if (mantissa == 0) return negative ? -0.0 : 0.0;  // and no 0 times infinity
  double scale = 1;
  // Runs as often as the absolute value of decimals: the first condition serves positive counts,
  // the second negative ones.
  for (int i = 0; i < decimals || i < -decimals; ++i) scale *= 10;
  double value = decimals >= 0 ? mantissa / scale : mantissa * scale;
  return negative ? -value : value;
}

// The static type picks the member of the slot that is written: number, logical, or text for both
// characters and dates. The other members stay untouched, so a caller must read only the one that
// fits the type.
void ExprNode::Evaluate(const char* record, ExprSlot* out) const {
  switch (type) {
    case ExprType::kNumeric:
      EvaluateNumber(record, out);
      break;
    case ExprType::kLogical:
      EvaluateLogical(record, out);
      break;
    default:
      EvaluateText(record, out);
      break;
  }
}

void ExprNode::EvaluateField(const char* record, ExprSlot* out) const {
  // The record must hold at least offset + length bytes; nothing here checks it. ParseField has
  // already refused negative values.
  std::string_view bytes(record + offset, static_cast<std::size_t>(length));
  switch (type) {
    case ExprType::kNumeric:
      out->number = ExprNumberFromBytes(bytes);
      break;
    case ExprType::kLogical:
      // strchr also finds the terminator of the list, so a zero byte has to be ruled out
      // separately. Any other byte, a blank included, is false.
      out->logical = !bytes.empty() && std::strchr("TtYy", bytes[0]) != nullptr && bytes[0] != 0;
      break;
    case ExprType::kDate:
      // A date field of a foreign table may be longer or shorter than 8.
      if (length == 8) {
        // A view straight into the record, so it is good only while the record's buffer is
        // unchanged.
        out->text = bytes;
      } else {
        scratch.assign(kBlankDate);
        // Six bytes are followed by two blanks and ten are cut to eight, so every date compares
        // over the same length.
        scratch.replace(0, std::min<std::size_t>(8, bytes.size()), bytes.substr(0, 8));
        out->text = scratch;
      }
      break;
    default:
      out->text = bytes;
      break;
  }
}

// Operators that make new bytes build them in scratch and break to the last line. Those that only
// pass on or narrow a view fill out and return.
void ExprNode::EvaluateText(const char* record, ExprSlot* out) const {
  ExprSlot a, b;
  switch (op) {
    case ExprOp::kField:
      EvaluateField(record, out);
      return;
    case ExprOp::kText:
    case ExprOp::kDate:
      out->text = text;
      return;
    case ExprOp::kConcat:
      left->Evaluate(record, &a);
      right->Evaluate(record, &b);
      scratch.assign(a.text);
      scratch.append(b.text);
      break;
    case ExprOp::kConcatBlanks: {
      left->Evaluate(record, &a);
      right->Evaluate(record, &b);
      // "AB  " - "CD" gives "ABCD  ": the two blanks cut from the left are added again at the end,
      // so the total length stays the sum of both.
      std::string_view kept = TrimRight(a.text);
      scratch.assign(kept);
      scratch.append(b.text);
      scratch.append(a.text.size() - kept.size(), ' ');
      break;
    }
    // A date is already held as its CCYYMMDD characters, so they serve as the text unchanged.
    case ExprOp::kDtos:
      left->Evaluate(record, out);
      return;
    case ExprOp::kUpper:
      left->Evaluate(record, &a);
      scratch.assign(a.text);
      for (char& c : scratch) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      break;
    case ExprOp::kTrim:
      left->Evaluate(record, out);
      out->text = TrimRight(out->text);
      return;
    case ExprOp::kLtrim:
      left->Evaluate(record, out);
      out->text = TrimLeft(out->text);
      return;
    case ExprOp::kAlltrim:
      left->Evaluate(record, out);
      out->text = TrimLeft(TrimRight(out->text));
      return;
    case ExprOp::kSubstr:
      EvaluateSubstr(record, out);
      return;
    case ExprOp::kCtod: {
      left->Evaluate(record, &a);
      char date[8];
      // Text that is no date gives a blank date here rather than an error. The array has no
      // terminator, hence the explicit length of 8.
      if (!ExprDateFromText(a.text, date)) std::memcpy(date, kBlankDate.data(), 8);
      scratch.assign(date, 8);
      break;
    }
    default:
      out->text = std::string_view();
      return;
  }
  // The view points into this node's own buffer, which the next evaluation overwrites. Two threads
  // therefore must not evaluate one tree at the same time.
  out->text = scratch;
}

// SUBSTR(text, start, count): start counts from 1 (below 1 counts as 1); a
// start past the end gives an empty text, a count past the end the rest.
void ExprNode::EvaluateSubstr(const char* record, ExprSlot* out) const {
  ExprSlot start, count;
  left->Evaluate(record, out);
  right->Evaluate(record, &start);
  long size = static_cast<long>(out->text.size());
  long from = Whole(start.number, 1, LONG_MAX) - 1;
  if (from >= size) {
    out->text = std::string_view();
    return;
  }
  long rest = size - from;
  long taken = rest;
  if (third != nullptr) {
    third->Evaluate(record, &count);
    // For "ABCDEF", start 3 and count 2, from is 2, rest is 4 and taken is 2, which gives "CD". A
    // count of 10 is held to 4, a negative one to 0.
    taken = Whole(count.number, 0, rest);
  }
  out->text = out->text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(taken));
}

void ExprNode::EvaluateNumber(const char* record, ExprSlot* out) const {
  ExprSlot a, b;
  switch (op) {
    case ExprOp::kField:
      EvaluateField(record, out);
      return;
    case ExprOp::kNumber:
      out->number = number;
      return;
    case ExprOp::kAdd:
      left->Evaluate(record, &a);
      right->Evaluate(record, &b);
      out->number = a.number + b.number;
      return;
    case ExprOp::kSubtract:
      left->Evaluate(record, &a);
      right->Evaluate(record, &b);
      out->number = a.number - b.number;
      return;
    case ExprOp::kNegate:
      left->Evaluate(record, &a);
      out->number = -a.number;
      return;
    default:
      out->number = 0;
      return;
  }
}

void ExprNode::EvaluateLogical(const char* record, ExprSlot* out) const {
  ExprSlot a, b;
  switch (op) {
    case ExprOp::kField:
      EvaluateField(record, out);
      return;
    case ExprOp::kLogical:
      out->logical = logical;
      return;
    case ExprOp::kAnd:
      left->Evaluate(record, &a);
      // The right side is skipped when the left one decides. b then keeps its default of false,
      // which leaves the result below correct.
      if (a.logical) right->Evaluate(record, &b);
      out->logical = a.logical && b.logical;
      return;
    case ExprOp::kOr:
      left->Evaluate(record, &a);
      if (!a.logical) right->Evaluate(record, &b);
      out->logical = a.logical || b.logical;
      return;
    case ExprOp::kNot:
      left->Evaluate(record, &a);
      out->logical = !a.logical;
      return;
    case ExprOp::kContains:
      left->Evaluate(record, &a);
      right->Evaluate(record, &b);
      // An empty text is contained in nothing, as dBASE's AT() finds it nowhere.
      out->logical = !a.text.empty() && b.text.find(a.text) != std::string_view::npos;
      return;
    case ExprOp::kCompare:
      out->logical = Compare(record);
      return;
    default:
      out->logical = false;
      return;
  }
}

bool ExprNode::Compare(const char* record) const {
  ExprSlot a, b;
  left->Evaluate(record, &a);
  right->Evaluate(record, &b);
  int order = 0;
  // Looking at the left type is enough, because BuildComparison refuses operands of different
  // types.
  switch (left->type) {
    case ExprType::kCharacter:
      if (compare == ExprCompare::kExactEqual) return a.text == b.text;
      order = CompareText(a.text, b.text);
      break;
    case ExprType::kDate:
      // Both sides are eight bytes with the year first, so byte order is also calendar order.
      order = CompareText(a.text, b.text);
      break;
    case ExprType::kNumeric:
      order = CompareNumbers(a.number, b.number);
      break;
    case ExprType::kLogical:
      // Only equal or unequal matters; the 1 has no meaning as an order, and the parser refuses <
      // and its kin on logical values.
      order = a.logical == b.logical ? 0 : 1;
      break;
  }
  return Holds(compare, order);
}

}  // namespace xbase
