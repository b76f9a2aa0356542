// The tokens of a dBASE expression.  Positions are byte offsets into the
// expression text; messages show them counted from 1.
#ifndef VALKR_XBASE_EXPR_LEXER_H_
#define VALKR_XBASE_EXPR_LEXER_H_

#include <string>

namespace xbase {

enum class ExprToken : char {
  kEnd,
  kName,    // a field or function name, upper-cased in text
  kString,  // "..." '...' [...]; text holds what is between the delimiters
  kNumber,
  kDate,  // {...}; text holds what is between the braces
  kOpen,
  kClose,
  kComma,
  kPlus,
  kMinus,
  kEqual,       // =
  kExactEqual,  // ==
  kNotEqual,    // <> # !=
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kContains,  // $
  kAnd,
  kOr,
  kNot,  // .NOT. !
  kTrue,
  kFalse,
};

struct ExprLexeme {
  ExprToken kind = ExprToken::kEnd;
  int position = 0;
  int end = 0;  // one past the token's last byte
  std::string text;
  double number = 0;
};

class ExprLexer {
 public:
  explicit ExprLexer(const char* text) : text_(text) {}
  // Reads the next token; false with a message when the text holds none.
  bool Next(ExprLexeme* token, std::string* error);
  const char* Text() const { return text_; }

 private:
  bool ReadString(ExprLexeme* token, char close, std::string* error);
  bool ReadDate(ExprLexeme* token, std::string* error);
  bool ReadNumber(ExprLexeme* token);
  bool ReadName(ExprLexeme* token);
  bool ReadDotWord(ExprLexeme* token, std::string* error);
  bool ReadOperator(ExprLexeme* token, std::string* error);

  const char* text_;
  int at_ = 0;
};

// "position 7", or "the end" for the terminator's offset of text.
std::string ExprPlace(const char* text, int position);

}  // namespace xbase

#endif  // VALKR_XBASE_EXPR_LEXER_H_
