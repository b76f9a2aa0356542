/*
 * Checks how dBASE expressions are compiled and computed. Parse turns a text into an expression
 * against a list of fields, settling its type, its greatest length and whether it is one bare
 * field. Evaluate then reads the raw bytes of a record at the fields' offsets and fills an
 * ExprValue. The tables of cases pair a text with its expected result or fault message, mostly
 * over one shared sample record. The later tests reuse compiled expressions over several records,
 * among them blank, overlong and senseless ones, which must still give a value.
 */
#include "xbase/expr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "xbase/status.h"

namespace xbase {
namespace {

// One record of a small table: the deletion mark, then the fields below.
const std::vector<ExprField> kFields = {
    {"NAAM", 'C', 1, 10, 0},  {"TELEFOONNR", 'C', 11, 16, 0}, {"LAST_DATE", 'D', 27, 8, 0},
    {"NODES", 'N', 35, 3, 0}, {"BEDRAG", 'N', 38, 7, 2},      {"ACTIEF", 'L', 45, 1, 0},
    {"LEEG", 'D', 46, 8, 0},  {"OPME", 'C', 54, 5, 0},
};
// One byte for the deletion mark plus the field lengths 10 + 16 + 8 + 3 + 7 + 1 + 8 + 5 = 58. It
// must change together with kFields and the format in Record.
constexpr int kRecordWidth = 59;

// Builds the bytes of a record in the layout of kFields. Text is set to the left and numbers to
// the right of their fields, as the "-" in the format decides. The field LEEG gets no argument
// from the caller: the "%8s" with an empty string keeps it at eight blanks.
std::string Record(const char* naam, const char* telefoon, const char* date, const char* nodes,
                   const char* bedrag, const char* actief, const char* opme = "ab cd") {
  char record[kRecordWidth + 1];
  // The arguments that vary have both a width and a precision, so a short one is filled with
  // blanks and a long one is cut. Without the precision a long name would push the later fields
  // off their offsets.
  std::snprintf(record, sizeof record, " %-10.10s%-16.16s%-8.8s%3.3s%7.7s%1.1s%8s%-5.5s", naam,
                telefoon, date, nodes, bedrag, actief, "", opme);
  // The length is given so that the string holds the 59 record bytes without the closing zero.
  return std::string(record, kRecordWidth);
}

// The sample the tables count on: NODES is 2, BEDRAG is -12.5 and LEEG is a blank date.
const std::string kRecord = Record("De Ster", "010-1234567", "19950315", "2", "-12.50", "T");

// The value as the tables below write it: text as it is, numbers with %g,
// logicals as .T. or .F.
std::string Shown(const ExprValue& value) {
  // Dates take the default branch with text, since their value is also in text, as eight digits or
  // eight blanks.
  switch (value.type) {
    case ExprType::kNumeric: {
      char text[32];
      std::snprintf(text, sizeof text, "%g", value.number);
      return text;
    }
    case ExprType::kLogical:
      return value.logical ? ".T." : ".F.";
    default:
      return value.text;
  }
}

// Parses and evaluates in one step, for a record laid out as kFields says. A failure comes back as
// a text, because gtest's ASSERT macros cannot be used in a function that returns a value; the
// caller's comparison then fails and shows the reason.
std::string EvaluateOver(const char* text, const std::string& record, ExprType* type = nullptr) {
  Expression expression;
  std::string error;
  if (expression.Parse(text, kFields, &error) != kOk) return "parse error: " + error;
  ExprValue value;
  if (expression.Evaluate(record.data(), &value) != kOk) return "evaluation error";
  if (type != nullptr) *type = expression.Type();
  // The type settled by Parse must be the one the value really carries.
  EXPECT_EQ(value.type, expression.Type()) << text;
  return Shown(value);
}

// The expected texts keep their trailing blanks, which tell operators apart: NAAM + "!" would put
// the mark after the three blanks of "De Ster   ", while NAAM - "!" moves those blanks to the end
// and gives "De Ster!   ".
TEST(ExpressionEvaluate, TableOfExpressions) {
  struct Case {
    const char* text;
    ExprType type;
    const char* value;
    // The greatest length, known without a record, so the value may be shorter: TRIM(NAAM) says 10
    // but gives 7 characters. SUBSTR(TELEFOONNR, 5) can say 16 - 4 = 12, but with NODES in its
    // start and count it says the full 16, though the value is "12".
    int length;
  } cases[] = {
      // fields, literals and the text functions
      {"NAAM", ExprType::kCharacter, "De Ster   ", 10},
      {"naam", ExprType::kCharacter, "De Ster   ", 10},
      {"'De' + [ Ster]", ExprType::kCharacter, "De Ster", 7},
      {"TRIM(NAAM)", ExprType::kCharacter, "De Ster", 10},
      {"UPPER(NAAM)", ExprType::kCharacter, "DE STER   ", 10},
      {"TRIM(NAAM) + \"!\"", ExprType::kCharacter, "De Ster!", 11},
      {"NAAM - \"!\"", ExprType::kCharacter, "De Ster!   ", 11},
      {"LTRIM(\"  a \")", ExprType::kCharacter, "a ", 4},
      {"ALLTRIM(\"  a \")", ExprType::kCharacter, "a", 4},
      {"SUBSTR(TELEFOONNR, 1, 3)", ExprType::kCharacter, "010", 3},
      {"SUBSTR(TELEFOONNR, 5)", ExprType::kCharacter, "1234567     ", 12},
      {"SUBSTR(TELEFOONNR, 15, 5)", ExprType::kCharacter, "  ", 2},
      {"SUBSTR(TELEFOONNR, 20, 2)", ExprType::kCharacter, "", 0},
      {"SUBSTR(TELEFOONNR, 0, 3)", ExprType::kCharacter, "010", 3},
      {"SUBSTR(TELEFOONNR, NODES + 3, NODES)", ExprType::kCharacter, "12", 16},
      {"TELEFOONNR + DTOS(LAST_DATE)", ExprType::kCharacter, "010-1234567     19950315", 24},
      // dates
      {"LAST_DATE", ExprType::kDate, "19950315", 8},
      {"DTOS(LAST_DATE)", ExprType::kCharacter, "19950315", 8},
      {"DTOS(LEEG)", ExprType::kCharacter, "        ", 8},
      {"{15/03/95}", ExprType::kDate, "19950315", 8},
      {"CTOD('01/01/2000')", ExprType::kDate, "20000101", 8},
      {"CTOD(SUBSTR(OPME, 1, 2))", ExprType::kDate, "        ", 8},  // not a date: blank
      {"DTOS(LAST_DATE) < \"19950101\"", ExprType::kLogical, ".F.", 1},
      {"DTOS(LAST_DATE) < \"19960101\"", ExprType::kLogical, ".T.", 1},
      {"DTOS(LAST_DATE) < \"19950315\"", ExprType::kLogical, ".F.", 1},
      {"DTOS(LEEG) < \"19950101\"", ExprType::kLogical, ".T.", 1},
      {"LAST_DATE < {01/01/96}", ExprType::kLogical, ".T.", 1},
      {"LAST_DATE >= {15/03/1995}", ExprType::kLogical, ".T.", 1},
      {"LAST_DATE = CTOD(\"15/03/95\")", ExprType::kLogical, ".T.", 1},
      {"LEEG = {}", ExprType::kLogical, ".T.", 1},
      {"LEEG < LAST_DATE", ExprType::kLogical, ".T.", 1},
      // numbers
      {"NODES", ExprType::kNumeric, "2", 12},
      {"NODES + 1", ExprType::kNumeric, "3", 12},
      {"BEDRAG", ExprType::kNumeric, "-12.5", 12},
      {"-BEDRAG - 0.5", ExprType::kNumeric, "12", 12},
      {"1 + 2 - 3 + 4.5", ExprType::kNumeric, "4.5", 12},
      {"NODES >= 2 .AND. BEDRAG < -12.4", ExprType::kLogical, ".T.", 1},
      // text comparisons: = is dBASE's, over the right operand's length
      {"NAAM = \"De\"", ExprType::kLogical, ".T.", 1},
      {"\"De\" = NAAM", ExprType::kLogical, ".F.", 1},
      {"NAAM = \"\"", ExprType::kLogical, ".T.", 1},
      {"NAAM == \"De\"", ExprType::kLogical, ".F.", 1},
      {"NAAM == \"De Ster   \"", ExprType::kLogical, ".T.", 1},
      {"NAAM # \"De\"", ExprType::kLogical, ".F.", 1},
      {"NAAM <> \"Xy\"", ExprType::kLogical, ".T.", 1},
      {"NAAM != \"De Ster\"", ExprType::kLogical, ".F.", 1},
      {"TELEFOONNR > \"010\"", ExprType::kLogical, ".F.", 1},
      {"TELEFOONNR >= \"010\"", ExprType::kLogical, ".T.", 1},
      {"TELEFOONNR < \"0101\"", ExprType::kLogical, ".T.", 1},
      {"\"010\" < TELEFOONNR", ExprType::kLogical, ".T.", 1},
      {"\"\x89\" > \"z\"", ExprType::kLogical, ".T.", 1},  // bytes compare unsigned
      {"\"Ster\" $ NAAM", ExprType::kLogical, ".T.", 1},
      {"\"ster\" $ NAAM", ExprType::kLogical, ".F.", 1},
      {"\"STER\" $ UPPER(NAAM)", ExprType::kLogical, ".T.", 1},
      {"\"\" $ NAAM", ExprType::kLogical, ".F.", 1},
      // logic and precedence
      {"ACTIEF", ExprType::kLogical, ".T.", 1},
      {"!ACTIEF", ExprType::kLogical, ".F.", 1},
      {".not. ACTIEF .or. NODES = 2", ExprType::kLogical, ".T.", 1},
      {".NOT. (ACTIEF .OR. NODES = 2)", ExprType::kLogical, ".F.", 1},
      {".T. .AND. .F. .OR. .T.", ExprType::kLogical, ".T.", 1},
      {".F. .OR. .T. .AND. .F.", ExprType::kLogical, ".F.", 1},
      {".NOT. .F. .AND. .F.", ExprType::kLogical, ".F.", 1},
      {"NODES + 1 = 3 .AND. 'a' + 'b' = 'ab'", ExprType::kLogical, ".T.", 1},
      {"NODES = 2 = .T.", ExprType::kLogical, ".T.", 1},
      {"ACTIEF = .Y.", ExprType::kLogical, ".T.", 1},
  };
  for (const Case& c : cases) {
    Expression expression;
    std::string error;
    // Stops at the first text that does not parse, since type and length mean nothing after that.
    ASSERT_EQ(expression.Parse(c.text, kFields, &error), kOk) << c.text << ": " << error;
    EXPECT_EQ(expression.Type(), c.type) << c.text;
    EXPECT_EQ(expression.Length(), c.length) << c.text;
    EXPECT_EQ(EvaluateOver(c.text, kRecord), c.value) << c.text;
  }
}

// Positions count from 1 and name the spot at fault: in "NAAM = NAAMX" the unknown field starts at
// 8, while for the mismatch in "NAAM = 5" it is the operator at 6. An impossible constant date is
// refused here, whereas CTOD over a field's text gives a blank date when evaluated.
TEST(ExpressionParse, FaultsAreNamedWithTheirPlace) {
  std::string deep(250, '(');
  deep += "NODES" + std::string(250, ')');
  std::string long_sum = "NODES";
  // A plain sum without parentheses also counts towards the nesting limit, so 300 additions must
  // be refused just as 250 parentheses are.
  for (int i = 0; i < 300; ++i) long_sum += "+1";
  // Long enough that a parser recursing once per sign without a limit could exhaust the stack.
  std::string many_signs = std::string(100000, '-') + "1";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"NAAMX", "unknown field NAAMX at position 1"},
      {"NAAM = NAAMX", "unknown field NAAMX at position 8"},
      {"FOO(NAAM)", "unknown function FOO() at position 1"},
      {"NAAM = 5", "text cannot be compared with a number at position 6"},
      {"LAST_DATE = \"19950315\"", "a date cannot be compared with text"},
      {"DTOS(NAAM)", "DTOS() needs a date, not text, at position 6"},
      {"UPPER(LAST_DATE)", "UPPER() needs text"},
      {"TRIM(NODES)", "TRIM() needs text"},
      {"NAAM +", "expected a value at the end"},
      {"(NAAM", "expected \")\" at the end"},
      {"NAAM)", "expected an operator at position 5, found \")\""},
      {"NAAM = NAAM NAAM", "expected an operator at position 13"},
      {"\"abc", "closing \" from position 1"},
      {"NAAM = [abc", "closing ] from position 8"},
      {"{15/03/95", "closing }"},
      {"NAAM .XOR. NAAM", "unknown operator \".XOR.\" at position 6"},
      {"{31/02/95}", "not a date"},
      {"{15-03-95}", "not a date"},
      {"CTOD(\"32/01/95\")", "not a date"},
      {"SUBSTR(NAAM)", "takes 2 or 3 arguments, not 1"},
      {"SUBSTR(NAAM, 1, 2, 3)", "takes 2 or 3 arguments, not 4"},
      {"DTOS()", "takes 1 argument, not 0"},
      {"SUBSTR(NAAM, \"1\")", "needs a number as its start"},
      {"SUBSTR(NAAM, 1, LAST_DATE)", "needs a number as its count"},
      {"SUBSTR(NAAM 1)", "expected \",\" or \")\" at position 13"},
      {".NOT. NAAM", ".NOT. needs a logical value"},
      {"NAAM .AND. ACTIEF", ".AND. needs logical values, not text, at position 6"},
      {"ACTIEF .OR. 1", ".OR. needs logical values"},
      {"ACTIEF < .T.", "no order"},
      {"NODES + NAAM", "+ cannot join a number and text"},
      {"LAST_DATE + 1", "+ cannot join a date and a number"},
      {"NAAM - 1", "- cannot take a number from text"},
      {"-NAAM", "a sign needs a number"},
      {"NAAM * 2", "unexpected character \"*\" at position 6"},
      {"NAAM $ 5", "$ needs text"},
      {"NAAM = \x01", "unexpected character \"byte 1\""},
      {"NODES,", "expected an operator"},
      {deep, "nested too deeply"},
      {long_sum, "nested too deeply"},
      {many_signs, "nested too deeply"},
  };
  for (const Case& c : cases) {
    Expression expression;
    std::string error;
    // Failure texts are cut to 40 characters, since the longest case has 100,001.
    EXPECT_EQ(expression.Parse(c.text.c_str(), kFields, &error), kErrorExpression)
        << c.text.substr(0, 40);
    // The expected message may be a part of the full one, so most cases leave out the position.
    EXPECT_NE(error.find(c.message), std::string::npos)
        << c.text.substr(0, 40) << " gave: " << error;
    ExprValue value;
    // A refused expression must report an error when evaluated instead of giving a value.
    EXPECT_EQ(expression.Evaluate(kRecord.data(), &value), kErrorExpression);
  }
}

// Blanks and parentheses around a field leave it a single field, and case does not matter; a
// function around it does not, even when the length stays 16. Joined texts add their lengths:
// DTOS(LAST_DATE)+NAAM is 8 + 10 = 18.
TEST(ExpressionParse, KeyShapes) {
  struct Case {
    const char* text;
    ExprType type;
    int length;
    bool single_field;
  } cases[] = {
      {"TELEFOONNR", ExprType::kCharacter, 16, true},
      {" telefoonnr ", ExprType::kCharacter, 16, true},
      {"UPPER(TELEFOONNR)", ExprType::kCharacter, 16, false},
      {"(TELEFOONNR)", ExprType::kCharacter, 16, true},
      {"DTOS(LAST_DATE)+NAAM", ExprType::kCharacter, 18, false},
      {"LAST_DATE", ExprType::kDate, 8, true},
      {"NODES", ExprType::kNumeric, 12, true},
      {"ACTIEF", ExprType::kLogical, 1, true},
  };
  for (const Case& c : cases) {
    Expression expression;
    std::string error;
    ASSERT_EQ(expression.Parse(c.text, kFields, &error), kOk) << c.text << ": " << error;
    EXPECT_EQ(expression.Type(), c.type) << c.text;
    EXPECT_EQ(expression.Length(), c.length) << c.text;
    EXPECT_EQ(expression.IsSingleField(), c.single_field) << c.text;
  }
}

TEST(ExpressionParse, AFailedParseForgetsThePreviousExpression) {
  Expression expression;
  std::string error;
  ASSERT_EQ(expression.Parse("NODES", kFields, &error), kOk);
  EXPECT_TRUE(expression.IsSingleField());
  // The same object is parsed again, so anything left of "NODES" would show in the two checks that
  // follow.
  EXPECT_EQ(expression.Parse("NODES +", kFields, &error), kErrorExpression);
  EXPECT_FALSE(expression.IsSingleField());
  ExprValue value;
  EXPECT_EQ(expression.Evaluate(kRecord.data(), &value), kErrorExpression);
  // A null text is an ordinary fault with the same status, not a crash.
  EXPECT_EQ(expression.Parse(nullptr, kFields, &error), kErrorExpression);
}

TEST(ExpressionEvaluate, EachRecordGetsItsOwnValue) {
  Expression expression;
  std::string error;
  ASSERT_EQ(expression.Parse("UPPER(TRIM(NAAM)) + '|' + SUBSTR(TELEFOONNR, 1, 3)", kFields, &error),
            kOk);
  // The compiled form must survive a move, so the evaluations below use the new object.
  Expression moved = std::move(expression);
  std::string long_name = Record("Zeer lange", "0123-456789", "19970101", "1", "0", "F");
  std::string short_name = Record("Ab", "070-1", "", "", "", "");
  ExprValue value;
  ASSERT_EQ(moved.Evaluate(long_name.data(), &value), kOk);
  EXPECT_EQ(value.text, "ZEER LANGE|012");
  // The same ExprValue is filled again with a shorter result, "AB|070" after "ZEER LANGE|012", so
  // leftovers of the first would be seen.
  ASSERT_EQ(moved.Evaluate(short_name.data(), &value), kOk);
  EXPECT_EQ(value.text, "AB|070");

  // Blank fields have values too: a number reads as 0, a logical as false, and a date equals the
  // empty date {}.
  EXPECT_EQ(EvaluateOver("NODES", short_name), "0");
  EXPECT_EQ(EvaluateOver("ACTIEF", short_name), ".F.");
  EXPECT_EQ(EvaluateOver("LAST_DATE = {}", short_name), ".T.");
}

// Evaluation must succeed whatever the bytes are; for the filled records just the status is
// checked, as their values have no particular meaning.
TEST(ExpressionEvaluate, AnyRecordBytesGiveAValue) {
  const char* expressions[] = {
      "UPPER(NAAM) + TRIM(OPME) - ALLTRIM(TELEFOONNR)",
      "SUBSTR(NAAM, NODES, BEDRAG) $ TELEFOONNR",
      "DTOS(LAST_DATE) < '19950101' .OR. CTOD(OPME) = LEEG",
      "NODES + BEDRAG - -NODES > 0 .AND. .NOT. ACTIEF",
  };
  std::vector<Expression> compiled(std::size(expressions));
  std::string error;
  for (std::size_t i = 0; i < compiled.size(); ++i)
    ASSERT_EQ(compiled[i].Parse(expressions[i], kFields, &error), kOk) << error;
  std::string record(kRecordWidth, ' ');
  ExprValue value;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int byte = 0; byte < 256; ++byte) {
    // Fills the deletion mark as well as the fields. At byte 0 the record is all zeros, so its end
    // cannot be found by a terminator.
    record.assign(kRecordWidth, static_cast<char>(byte));
    for (const Expression& e : compiled) EXPECT_EQ(e.Evaluate(record.data(), &value), kOk);
  }
  // Starts and counts far beyond any whole number.
  std::string huge = Record("x", "", "", "999", "9999999", "?");
  // Here SUBSTR gets the start 999 and the count 9999999 on a field of 10 characters.
  for (const Expression& e : compiled) EXPECT_EQ(e.Evaluate(huge.data(), &value), kOk);
  // The start of about 1e20 does not fit a 64-bit integer, and converting such a double to one is
  // undefined in C++, so it has to be bounded first. A start past the end and a negative count
  // both give empty text.
  EXPECT_EQ(EvaluateOver("SUBSTR(NAAM, 99999999999999999999, 1)", huge), "");
  EXPECT_EQ(EvaluateOver("SUBSTR(NAAM, 1, -99999999999999999999)", huge), "");
}

// Another program's float field may hold an exponent; the value is the one
// its index key has.
TEST(ExpressionEvaluate, AFloatFieldWithAnExponent) {
  // Reading stops at the first byte that cannot belong to the number: "7e" without exponent digits
  // is 7, and "1.25E+1x" is 12.5.
  const std::vector<ExprField> fields = {{"GETAL", 'F', 1, 10, 0}};
  const struct {
    const char* bytes;
    double value;
  } cases[] = {
      {" 1.5E+02  ", 150}, {"-2.5e-1   ", -0.25}, {"     12.50", 12.5},
      {"  3E2     ", 300}, {"  7e      ", 7},     {"  1.25E+1x", 12.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Expression expression;
    std::string error;
    ASSERT_EQ(expression.Parse("GETAL", fields, &error), kOk) << error;
    ExprValue value;
    // The blank in front stands for the deletion mark, as the field starts at offset 1. The
    // temporary string lives until the call has returned.
    ASSERT_EQ(expression.Evaluate((std::string(" ") + c.bytes).data(), &value), kOk);
    EXPECT_EQ(value.number, c.value);
  }
}

// A date value is eight characters whatever the field's length: of the ten bytes "19950315xx" the
// last two are dropped, and the four bytes "1995" are filled up with four blanks.
TEST(ExpressionEvaluate, ForeignDateFieldOfAnotherLength) {
  const std::vector<ExprField> fields = {{"D", 'D', 1, 10, 0}, {"K", 'D', 11, 4, 0}};
  std::string record = " 19950315xx1995";
  Expression expression;
  std::string error;
  ASSERT_EQ(expression.Parse("DTOS(D) + '|' + DTOS(K)", fields, &error), kOk) << error;
  ExprValue value;
  ASSERT_EQ(expression.Evaluate(record.data(), &value), kOk);
  EXPECT_EQ(value.text, "19950315|1995    ");
}

}  // namespace
}  // namespace xbase
