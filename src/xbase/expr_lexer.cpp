/*
 * Cuts the expression text into tokens, one per call of Next, which looks at the first byte after
 * any blanks and hands over to the reader for that kind of token. The readers share one offset
 * into the text and move it past what they took, so each call goes on where the last one ended. A
 * reader that fails writes a message and leaves the offset where the token began. The text must be
 * zero-terminated, since the scans and the one-byte looks ahead rely on the terminator to stop.
 */
#include "xbase/expr_lexer.h"

#include <cstdlib>
#include <cstring>

namespace xbase {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The underscore counts as a letter, so a name may begin with it. The ranges are plain ASCII and
// do not depend on the locale.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct DotWord {
  const char* word;
  ExprToken kind;
};

// dBASE spells its logical operators and constants between dots.
constexpr DotWord kDotWords[] = {
    {"AND", ExprToken::kAnd}, {"OR", ExprToken::kOr},  {"NOT", ExprToken::kNot},
    {"T", ExprToken::kTrue},  {"Y", ExprToken::kTrue}, {"F", ExprToken::kFalse},
    {"N", ExprToken::kFalse},
};

}  // namespace

std::string ExprPlace(const char* text, int position) {
  if (text[position] == '\0') return "the end (position " + std::to_string(position + 1) + ")";
  return "position " + std::to_string(position + 1);
}

// At the terminator the offset does not move, so further calls keep giving kEnd. On failure kind
// still holds the previous token's value and must not be used.
bool ExprLexer::Next(ExprLexeme* token, std::string* error) {
  while (IsBlank(text_[at_])) ++at_;
  token->position = at_;
  token->text.clear();
  token->number = 0;
  char c = text_[at_];
  bool ok = true;
  if (c == '\0') {
    token->kind = ExprToken::kEnd;
  } else if (c == '"' || c == '\'') {
    ok = ReadString(token, c, error);
  } else if (c == '[') {
    ok = ReadString(token, ']', error);
  } else if (c == '{') {
    ok = ReadDate(token, error);
  } else if (IsDigit(c) || (c == '.' && IsDigit(text_[at_ + 1]))) {
    // Tested before the dot words, so ".5" is a number while ".T." goes to ReadDotWord.
    ok = ReadNumber(token);
  } else if (IsLetter(c)) {
    ok = ReadName(token);
  } else if (c == '.') {
    ok = ReadDotWord(token, error);
  } else {
    ok = ReadOperator(token, error);
  }
  token->end = at_;
  return ok;
}

bool ExprLexer::ReadString(ExprLexeme* token, char close, std::string* error) {
  // There is no escape: the first closing delimiter ends the text. A text containing one kind of
  // quote has to be written with another.
  int start = at_ + 1;
  const char* end = std::strchr(text_ + start, close);
  if (end == nullptr) {
    *error = "text literal without its closing " + std::string(1, close) + " from " +
             ExprPlace(text_, at_);
    return false;
  }
  int length = static_cast<int>(end - (text_ + start));
  token->kind = ExprToken::kString;
  token->text.assign(text_ + start, length);
  at_ = start + length + 1;
  return true;
}

bool ExprLexer::ReadDate(ExprLexeme* token, std::string* error) {
  int start = at_ + 1;
  const char* end = std::strchr(text_ + start, '}');
  if (end == nullptr) {
    *error = "date literal without its closing } from " + ExprPlace(text_, at_);
    return false;
  }
  int length = static_cast<int>(end - (text_ + start));
  // Only the braces are checked here; whether the content is a date is decided by
  // ParseDateLiteral.
  token->kind = ExprToken::kDate;
  token->text.assign(text_ + start, length);
  at_ = start + length + 1;
  return true;
}

bool ExprLexer::ReadNumber(ExprLexeme* token) {
  int start = at_;
  while (IsDigit(text_[at_])) ++at_;
  // A dot belongs to the number only when a digit follows. In "1.AND." the number ends at 1 and
  // the dot is left to start the operator.
  if (text_[at_] == '.' && IsDigit(text_[at_ + 1])) {
    ++at_;
    while (IsDigit(text_[at_])) ++at_;
  }
  // Copied so that strtod sees nothing but these digits. In "1E5" it would otherwise take the
  // exponent, while here the token is 1 and E5 becomes a name.
  std::string digits(text_ + start, at_ - start);
  token->kind = ExprToken::kNumber;
  token->number = std::strtod(digits.c_str(), nullptr);
  return true;
}

bool ExprLexer::ReadName(ExprLexeme* token) {
  token->kind = ExprToken::kName;
  while (IsLetter(text_[at_]) || IsDigit(text_[at_])) token->text += Upper(text_[at_++]);
  return true;
}

bool ExprLexer::ReadDotWord(ExprLexeme* token, std::string* error) {
  int start = at_;
  std::string word;
  // A separate index scans the word, and at_ moves only after a full match with its closing dot.
  int at = at_ + 1;
  while (IsLetter(text_[at])) word += Upper(text_[at++]);
  if (text_[at] == '.') {
    for (const DotWord& known : kDotWords) {
      if (word == known.word) {
        token->kind = known.kind;
        at_ = at + 1;
        return true;
      }
    }
  }
  *error = "unknown operator \"" + std::string(text_ + start, at - start + (text_[at] == '.')) +
           "\" at " + ExprPlace(text_, start);
  return false;
}

bool ExprLexer::ReadOperator(ExprLexeme* token, std::string* error) {
  char c = text_[at_];
  // Reading one byte ahead is in bounds, as Next has ruled out that c is the terminator.
  char next = text_[at_ + 1];
  int width = 1;
  switch (c) {
    case '(':
      token->kind = ExprToken::kOpen;
      break;
    case ')':
      token->kind = ExprToken::kClose;
      break;
    case ',':
      token->kind = ExprToken::kComma;
      break;
    case '+':
      token->kind = ExprToken::kPlus;
      break;
    case '-':
      token->kind = ExprToken::kMinus;
      break;
    case '$':
      token->kind = ExprToken::kContains;
      break;
    case '#':
      token->kind = ExprToken::kNotEqual;
      break;
    case '=':
      token->kind = next == '=' ? ExprToken::kExactEqual : ExprToken::kEqual;
      width = next == '=' ? 2 : 1;
      break;
    case '!':
      token->kind = next == '=' ? ExprToken::kNotEqual : ExprToken::kNot;
      width = next == '=' ? 2 : 1;
      break;
    case '<':
      token->kind = next == '>'   ? ExprToken::kNotEqual
                    : next == '=' ? ExprToken::kLessEqual
                                  : ExprToken::kLess;
      width = next == '>' || next == '=' ? 2 : 1;
      break;
    case '>':
      token->kind = next == '=' ? ExprToken::kGreaterEqual : ExprToken::kGreater;
      width = next == '=' ? 2 : 1;
      break;
    default: {
      unsigned char byte = static_cast<unsigned char>(c);
      // Bytes outside printable ASCII are shown by number, so that the message stays readable.
      std::string shown =
          byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "byte " + std::to_string(byte);
      *error = "unexpected character \"" + shown + "\" at " + ExprPlace(text_, at_);
      return false;
    }
  }
  at_ += width;
  return true;
}

}  // namespace xbase
