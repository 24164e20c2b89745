// The scanning half of TExpressionParser: text, tokens, blanks and comments,
// line and column tracking, source marks and the parse error messages.
#include <string>
#include <string_view>

#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"
#include "engine/expr/parser.h"

namespace vedrix {

namespace {

// Scans expression text into tokens one at a time and reports parse errors with a line and column.
// SetExpression resets the state; NextToken then skips blanks and comments, notes where the token
// starts and leaves FPtr just past its end, so the token's text is the range from FTokenPtr to
// FPtr. The current line's start and column offset are tracked along with FPtr, and columns are
// worked out from them. MarkSaveToken keeps a token's position for later, so it must run before
// GetNewExpToken or an error raised for the saved token.
bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }
bool IsLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes 128 to 254 count as letters, so names with non-ASCII characters scan as identifiers. The
// parameter must stay unsigned, since a signed char would make these bytes negative.
bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
bool IsIdentPart(unsigned char c) {
  return IsIdentStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

// When a selected quote is followed by itself, the second one is jumped over: a''b becomes a'b,
// and four quotes in a row become two.
std::string Undouble(const std::string& text, bool single, bool dbl) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out += c;
    if (((single && c == '\'') || (dbl && c == '"')) && i + 1 < text.size() && text[i + 1] == c) ++i;
  }
  return out;
}

// Suits token kinds that are character codes, which is how NextToken returns punctuation.
std::string TokenName(int token) {
  return std::string(1, static_cast<char>(token));
}

}  // namespace

TExpressionParser::TExpressionParser(TExpContextObject* owner) : FOwner(owner) {
  SetExpression(std::string(), 1, 1);
}

void TExpressionParser::SetExpression(const std::string& text, std::int32_t line_offset,
                                      std::int32_t column_offset) {
  // VX_AT gives zero as the end mark, so the text is cut at its first zero byte and the stored
  // length agrees with where scanning stops.
  std::size_t zero = text.find('\0');
  FExpression = zero == std::string::npos ? text : text.substr(0, zero);
  FPtr = FTokenPtr = FSaveTokenPtr = FStringPtr = FStatementPtr = FExpressionPtr = FLastPtr = 0;
  FLinePtr = FSaveLinePtr = FTokenLinePtr = 0;
  FToken = tkEnd;
  FCurLine = FCurSaveTokenLine = FTokenLine = line_offset;
  // Added to the distance from the line start: with column_offset 10, a token at index 4 of the
  // first line reports column 14.
  FColumnOffset = FSaveColumnOffset = FTokenColumnOffset = column_offset;
  FNesting = 0;
  FCaseOperandDepth = 0;
}

// Character at `i`, zero at and past the end.
#define VX_AT(i) (static_cast<unsigned char>((i) < FExpression.size() ? FExpression[(i)] : '\0'))

void TExpressionParser::PassLineBreak() {
  // A CR LF pair is one line break; taken singly, it would raise the line number twice.
  if (VX_AT(FPtr) == '\r' && VX_AT(FPtr + 1) == '\n') {
    FPtr += 2;
  } else {
    FPtr += 1;
  }
  ++FCurLine;
  FLinePtr = FPtr;
  // The caller's column offset holds for the first line only; after a break the first character of
  // a line is column 1.
  FColumnOffset = 1;
}

void TExpressionParser::SkipBlanks() {
  for (;;) {
    unsigned char c = VX_AT(FPtr);
    // IsBlank accepts line breaks too, so they must be tested first, or FCurLine and FLinePtr
    // would fall behind.
    if (IsLineBreak(c)) {
      PassLineBreak();
    } else if (IsBlank(c)) {
      ++FPtr;
    } else {
      return;
    }
  }
}

void TExpressionParser::SkipComments() {
  if (VX_AT(FPtr) == '-' && VX_AT(FPtr + 1) == '-') {
    // The line break that ends the comment is left in place for SkipBlanks, which counts it.
    FPtr += 2;
    while (VX_AT(FPtr) != '\0' && !IsLineBreak(VX_AT(FPtr))) ++FPtr;
    return;
  }
  if (VX_AT(FPtr) == '/' && VX_AT(FPtr + 1) == '*') {
    FPtr += 2;
    for (;;) {
      unsigned char c = VX_AT(FPtr);
      if (c == '\0') {
        // The comment runs to the end of the text.
        FTokenPtr = FPtr;
        // The token is moved to the end of the text before the error is raised, so the message
        // says Missing and gives the position where the text ran out, not that of the previous
        // token.
        FToken = tkEnd;
        FTokenLine = FCurLine;
        FTokenLinePtr = FLinePtr;
        FTokenColumnOffset = FColumnOffset;
        ExpectedTokenError('/');
      }
      if (c == '*' && VX_AT(FPtr + 1) == '/') {
        FPtr += 2;
        return;
      }
      if (IsLineBreak(c)) {
        PassLineBreak();
      } else {
        ++FPtr;
      }
    }
  }
}

void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    // One round passes blanks and at most one comment, so rounds repeat until FPtr stands still;
    // two comments in a row need two rounds.
    std::size_t before = FPtr;
    SkipBlanks();
    SkipComments();
    if (FPtr == before) return;
  }
}

int TExpressionParser::NextToken() {
  // Taken before blanks are skipped, so FLastPtr is the end of the previous token.
  // StatementAsString and ExpressionAsString rely on this to leave out the token that was read
  // ahead.
  FLastPtr = FPtr;
  SkipBlanksAndComments();
  FTokenPtr = FPtr;
  FTokenLine = FCurLine;
  FTokenLinePtr = FLinePtr;
  FTokenColumnOffset = FColumnOffset;
  unsigned char c = VX_AT(FPtr);
  if (c == '\0') {
    // FPtr does not move at the end, so further calls keep returning tkEnd.
    FToken = tkEnd;
    return FToken;
  }
  if (IsIdentStart(c)) {
    while (IsIdentPart(VX_AT(FPtr))) ++FPtr;
    FToken = tkIdentifier;
  } else if (c == '#') {
    ++FPtr;
    while (IsDigit(VX_AT(FPtr))) ++FPtr;
    FToken = tkCharConst;
  } else if (c == '\'' || c == '"') {
    FToken = c == '\'' ? tkString : tkQuotedName;
    ++FPtr;
    for (;;) {
      unsigned char d = VX_AT(FPtr);
      // A quoted token may not cross a line. The loop relies on this error not returning: past the
      // end VX_AT keeps giving zero, and the loop would never finish.
      if (d == '\0' || IsLineBreak(d)) ExpectedTokenError(c);
      ++FPtr;
      if (d == c) {
        if (VX_AT(FPtr) == c) {
          ++FPtr;  // a doubled delimiter stands for one
          continue;
        }
        break;
      }
    }
    FStringPtr = FPtr;
  } else if (c == '[') {
    FToken = tkBracketName;
    ++FPtr;
    for (;;) {
      unsigned char d = VX_AT(FPtr);
      if (d == '\0' || IsLineBreak(d)) ExpectedTokenError(']');
      ++FPtr;
      // Brackets have no doubling rule, so the first closing bracket ends the name.
      if (d == ']') break;
    }
    FStringPtr = FPtr;
  } else if (IsDigit(c) || (c == '.' && IsDigit(VX_AT(FPtr + 1)))) {
    bool leading_point = c == '.';
    ++FPtr;
    std::size_t digits_end = FPtr;
    if (!leading_point) {
      while (IsDigit(VX_AT(FPtr))) ++FPtr;
      digits_end = FPtr;
    }
    // A sign belongs to the number only directly after E or e, so 1E+5 is one token while 1+5
    // stops before the plus.
    for (;;) {
      unsigned char d = VX_AT(FPtr);
      if (IsDigit(d) || d == 'E' || d == 'e' || (!leading_point && d == '.')) {
        ++FPtr;
      } else if ((d == '+' || d == '-') && (VX_AT(FPtr - 1) == 'E' || VX_AT(FPtr - 1) == 'e')) {
        ++FPtr;
      } else {
        break;
      }
    }
    // Taking anything beyond the leading digits makes a float: 12 is tkInteger, while 12.5 and
    // 12E3 are tkFloat. A leading point, as in .5, decides it alone.
    FToken = (leading_point || FPtr != digits_end) ? tkFloat : tkInteger;
  } else {
    ++FPtr;
    // Any other character is its own token kind, so an operator such as <= arrives as two tokens.
    FToken = c;
  }
  return FToken;
}

std::int32_t TExpressionParser::ColumnOf(std::size_t ptr, std::size_t line_ptr,
                                         std::int32_t column_offset) const {
  return static_cast<std::int32_t>(ptr - line_ptr) + column_offset;
}

std::int32_t TExpressionParser::CurColumn() const {
  return ColumnOf(FTokenPtr, FTokenLinePtr, FTokenColumnOffset);
}

std::int32_t TExpressionParser::CurSaveTokenColumn() const {
  return ColumnOf(FSaveTokenPtr, FSaveLinePtr, FSaveColumnOffset);
}

std::string TExpressionParser::TokenLiteralString() const {
  return FExpression.substr(FTokenPtr, FPtr - FTokenPtr);
}

std::string TExpressionParser::SaveTokenLiteralString() const {
  // The range ends at FPtr, so it covers everything from the marked token through the current one,
  // including blanks and comments between them.
  return FExpression.substr(FSaveTokenPtr, FPtr - FSaveTokenPtr);
}

std::string TExpressionParser::SourceText(std::size_t start, std::size_t end) const {
  return end > start ? FExpression.substr(start, end - start) : std::string();
}

std::string TExpressionParser::TokenAsString() const {
  std::string raw = TokenLiteralString();
  switch (FToken) {
    case tkString:
      // In a string only doubled single quotes shrink; doubled double quotes are ordinary text
      // there. The size test keeps the length from wrapping around for a lone delimiter.
      return Undouble(raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0), true, false);
    case tkBracketName:
    case tkQuotedName:
      return Undouble(raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0), true, true);
    default:
      return Undouble(raw, true, true);
  }
}

bool TExpressionParser::TokenIsSymbol() const {
  return FToken == tkIdentifier || FToken == tkBracketName || FToken == tkQuotedName;
}

bool TExpressionParser::CheckTokenSymbol(const char* value) const {
  // Only a bare identifier can match a keyword; the same word in quotes or brackets stays a name.
  if (FToken != tkIdentifier) return false;
  // Names equal ignoring case have the same length; most keyword tests of
  // the parser end at that check without building any text.
  std::string_view token(FExpression.data() + FTokenPtr, FPtr - FTokenPtr);
  std::string_view word(value);
  return token.size() == word.size() && SameNames(token, word);
}

bool TExpressionParser::CheckTokenString(const char* value) const {
  return FToken == tkString && SameNames(TokenAsString(), value);
}

bool TExpressionParser::SkipToken(int value) {
  // A mismatch leaves the current token in place, so callers can probe for optional tokens.
  if (FToken != value) return false;
  NextToken();
  return true;
}

void TExpressionParser::ErrorIfNotSkipToken(int value) {
  if (FToken != value) ExpectedTokenError(value);
  NextToken();
}

void TExpressionParser::ErrorIfNotSymbol(const char* value) {
  // Unlike ErrorIfNotSkipToken, this does not advance, so the caller still has to read past the
  // word.
  if (!CheckTokenSymbol(value)) ExpectedExpressionError(value, false);
}

std::string TExpressionParser::StatementAsString() const {
  // FLastPtr can lie before the mark when no token has been read past it; taking the larger value
  // then gives an empty text instead of a wrapped length.
  std::size_t end = FLastPtr > FStatementPtr ? FLastPtr : FStatementPtr;
  std::string text = FExpression.substr(FStatementPtr, end - FStatementPtr);
  while (!text.empty() && IsBlank(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string TExpressionParser::ExpressionAsString() const {
  std::size_t end = FLastPtr > FExpressionPtr ? FLastPtr : FExpressionPtr;
  std::string text = FExpression.substr(FExpressionPtr, end - FExpressionPtr);
  while (!text.empty() && IsBlank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

void TExpressionParser::MarkSaveToken() {
  FSaveTokenPtr = FTokenPtr;
  FCurSaveTokenLine = FTokenLine;
  FSaveLinePtr = FTokenLinePtr;
  FSaveColumnOffset = FTokenColumnOffset;
}

TExpTokenPtr TExpressionParser::GetNewExpToken() const {
  auto node = std::make_unique<TExpToken>();
  // The literal reaches to the end of the current token, while the line and column are those of
  // the marked one.
  node->FTokenLiteral = SaveTokenLiteralString();
  node->FLine = FCurSaveTokenLine;
  node->FColumn = CurSaveTokenColumn();
  node->FSourceObject = FObjectContext;
  return node;
}

bool TExpressionParser::AtEndOfText(std::size_t token_start) const {
  unsigned char c = VX_AT(token_start);
  return c == '\0' || IsLineBreak(c);
}

void TExpressionParser::RaiseParseError(const std::string& message, std::int32_t line,
                                        std::int32_t column) const {
  GetEngineBase().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                          .TableName = FErrorTableName,
                                          .Message = message,
                                          .Line = line,
                                          .Column = column});
}

void TExpressionParser::ExpectedTokenError(int expected_token) const {
  std::string c = TokenName(expected_token);
  // With nothing left at the token's start there is no text to quote as found, so the message
  // names only what is missing.
  if (AtEndOfText(FTokenPtr)) {
    RaiseParseError("Missing " + c + " in " + FErrorContext, FTokenLine, CurColumn());
  }
  RaiseParseError("Expected " + c + " but instead found " + TokenLiteralString() + " in " + FErrorContext,
                  FTokenLine, CurColumn());
}

void TExpressionParser::ExpectedExpressionError(const std::string& expected, bool saved) const {
  std::size_t start = saved ? FSaveTokenPtr : FTokenPtr;
  std::int32_t line = saved ? FCurSaveTokenLine : FTokenLine;
  std::int32_t column = saved ? CurSaveTokenColumn() : CurColumn();
  if (AtEndOfText(start)) {
    RaiseParseError("Missing " + expected + " in " + FErrorContext, line, column);
  }
  std::string found = saved ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseParseError("Expected " + expected + " but instead found " + found + " in " + FErrorContext,
                  line, column);
}

void TExpressionParser::InvalidExpressionError(bool saved) const {
  std::string found = saved ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseParseError("Invalid expression " + found + " found  in " + FErrorContext,
                  saved ? FCurSaveTokenLine : FTokenLine, saved ? CurSaveTokenColumn() : CurColumn());
}

// The error is placed at the saved token, so the start of this expression must have been marked
// before the call.
void TExpressionParser::ErrorIfAllFieldsToken(const TExpToken* token) const {
  if (token != nullptr && token->FTokenType == etFIELD && token->FFieldName == "*")
    InvalidExpressionError(true);
}

#undef VX_AT

}  // namespace vedrix
