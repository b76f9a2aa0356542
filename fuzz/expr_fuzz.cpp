// A dBASE expression from arbitrary text, parsed against the fields of a
// small table and evaluated over a fixed record and over a record made of
// the input's own bytes.  Besides the sanitizers, the target checks what the
// table library relies on: a failed parse says where, a parsed expression
// evaluates, its result has the parsed type, and a text result is never
// wider than the key width the parse announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xbase/expr.h"
#include "xbase/status.h"

namespace {

const std::vector<xbase::ExprField> kFields = {
    {"NAAM", 'C', 1, 10, 0},  {"TELEFOONNR", 'C', 11, 16, 0}, {"LAST_DATE", 'D', 27, 8, 0},
    {"NODES", 'N', 35, 3, 0}, {"BEDRAG", 'N', 38, 7, 2},      {"ACTIEF", 'L', 45, 1, 0},
    {"LEEG", 'D', 46, 8, 0},  {"OPME", 'C', 54, 5, 0},
};
constexpr std::size_t kRecordWidth = 59;
const char kRecord[] = " De Ster   010-1234567     19950315  2 -12.50T        ab cd";
static_assert(sizeof kRecord == kRecordWidth + 1);

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckResult(const xbase::Expression& expression, const char* record) {
  xbase::ExprValue value;
  Check(expression.Evaluate(record, &value) == xbase::kOk);
  Check(value.type == expression.Type());
  switch (value.type) {
    case xbase::ExprType::kCharacter:
      Check(value.text.size() <= static_cast<std::size_t>(expression.Length()));
      break;
    case xbase::ExprType::kDate:
      Check(value.text.size() == 8);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  xbase::Expression expression;
  std::string error;
  int status = expression.Parse(text.c_str(), kFields, &error);
  if (status != xbase::kOk) {
    Check(status == xbase::kErrorExpression);
    Check(error.find("position") != std::string::npos || error == "the expression is empty");
    return 0;
  }
  CheckResult(expression, kRecord);
  std::string record(kRecordWidth, ' ');
  for (std::size_t i = 0; i < kRecordWidth && size > 0; ++i) record[i] = text[i % size];
  CheckResult(expression, record.data());
  return 0;
}
