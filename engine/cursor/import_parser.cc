// The tokenizer of the delimited text import (see import_parser.h).
#include "engine/cursor/import_parser.h"

#include <utility>

#include "engine/lib/engine_base.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

// Cuts a delimited text into tokens, one for each NextToken call, which moves the read position
// and leaves the token's bounds, code and starting line in the object for the check, text and
// error methods to read. SetExpression has to come first, since it supplies the text and resets
// that state. The bounds point into the caller's text rather than a copy. Line ends come out as
// tokens but are not counted here; IncLine does that.
TImportParser::TImportParser(char FieldDelimiter, TEngineErrorCode ErrorCode,
                             std::string ErrorDBName, std::string ErrorTableName,
                             std::string ErrorContext)
    : FFieldDelimiter(FieldDelimiter),
      FErrorCode(ErrorCode),
      FErrorDBName(std::move(ErrorDBName)),
      FErrorTableName(std::move(ErrorTableName)),
      FErrorContext(std::move(ErrorContext)) {}

// Numbering restarts at 1 here, so SetFirstLine for a later chunk has to be called after this.
void TImportParser::SetExpression(const char* Expression, const char* End, bool MoreTextFollows) {
  more_text_follows_ = MoreTextFollows;
  FExpression = Expression;
  FEnd = End;
  FPtr = Expression;
  FTokenPtr = Expression;
  FStringPtr = Expression;
  FToken = kImportTokenEnd;
  FCurLine = 1;
  FLinePtr = Expression;
  token_line_ = 1;
  token_line_ptr_ = Expression;
}

void TImportParser::SkipBlanks() {
  while (FPtr < FEnd && *FPtr == ' ') ++FPtr;
}

// To be called once the line feed has been read: the new line is taken to start at the read
// position.
void TImportParser::IncLine() {
  ++FCurLine;
  FLinePtr = FPtr;
}

// When a chunk ends inside a token, the read position stays on the token's first character, so the
// token can be read again with more text. Two delimiters in a row give two delimiter tokens and no
// value between them.
std::uint8_t TImportParser::NextToken() {
  SkipBlanks();
  FTokenPtr = FPtr;
  FStringPtr = FPtr;
  token_line_ = FCurLine;
  token_line_ptr_ = FLinePtr;
  if (AtTextEnd()) return FToken = kImportTokenEnd;
  const char c = *FPtr;
  if (c == '\0') {
    FStringPtr = FPtr + 1;
    InvalidError("Invalid character #0");
  }
  if (c == '\'' || c == '"') {
    const char* p = FPtr + 1;
    // Counted in locals and stored only after the closing quote is found, so an unfinished value
    // leaves the line state untouched.
    std::int32_t line = FCurLine;
    const char* line_ptr = FLinePtr;
    for (;;) {
      if (p >= FEnd) {
        // The value may go on in the next chunk: read it again from its start.
        if (more_text_follows_) return FToken = kImportTokenEnd;
        Raise(std::string("Missing ") + c + " in " + FErrorContext);
      }
      if (*p == '\0') {
        FStringPtr = p;
        Raise(std::string("Missing ") + c + " in " + FErrorContext);
      }
      if (*p == c) {
        // A quote that ends the chunk may be the first half of a doubled one, so it does not close
        // the value yet.
        if (p + 1 >= FEnd && more_text_follows_) return FToken = kImportTokenEnd;
        if (p + 1 < FEnd && p[1] == c) {
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      if (*p == '\n') {
        ++line;
        line_ptr = p + 1;
      }
      ++p;
    }
    FPtr = p;
    FStringPtr = p;
    FCurLine = line;
    FLinePtr = line_ptr;
    return FToken = c == '"' ? kImportTokenDoubleQuoted : kImportTokenSingleQuoted;
  }
  if (c == '\n' || c == '\r' || c == FFieldDelimiter) {
    ++FPtr;
    FStringPtr = FPtr;
    return FToken = static_cast<std::uint8_t>(c);
  }
  // Blanks inside and after the value stay part of it. A zero byte ends it here and is reported by
  // the next call.
  const char* p = FPtr;
  while (p < FEnd && *p != '\0' && *p != '\n' && *p != '\r' && *p != FFieldDelimiter) ++p;
  if (p >= FEnd && more_text_follows_) return FToken = kImportTokenEnd;
  FPtr = p;
  FStringPtr = p;
  return FToken = kImportTokenValue;
}

bool TImportParser::CheckTokenSymbol(std::string_view Value) const {
  return FToken == kImportTokenValue && SameNames(TokenAsString(), Value);
}

bool TImportParser::CheckTokenString(std::string_view Value) const {
  return (FToken == kImportTokenSingleQuoted || FToken == kImportTokenDoubleQuoted) &&
         SameNames(TokenAsString(), Value);
}

std::string_view TImportParser::TokenLiteralString() const {
  return {FTokenPtr, static_cast<std::size_t>(FStringPtr - FTokenPtr)};
}

std::string TImportParser::TokenAsString() const {
  std::string result;
  if (FToken == kImportTokenSingleQuoted || FToken == kImportTokenDoubleQuoted) {
    const char quote = *FTokenPtr;
    const char* p = FTokenPtr + 1;
    const char* end = FStringPtr - 1;  // the closing quote
    result.reserve(static_cast<std::size_t>(end - p));
    while (p < end) {
      result.push_back(*p);
      // Of a doubled quote one is copied and both are stepped over: the raw text 'it''s' gives
      // it's.
      p += (*p == quote && p + 1 < end && p[1] == quote) ? 2 : 1;
    }
    return result;
  }
  if (FToken != kImportTokenValue) return result;
  const char* p = FTokenPtr;
  result.reserve(static_cast<std::size_t>(FStringPtr - p));
  while (p < FStringPtr) {
    result.push_back(*p);
    // Pairs are taken from the left: a"""b becomes a""b, the third quote standing alone.
    const bool doubled = (*p == '"' || *p == '\'') && p + 1 < FStringPtr && p[1] == *p;
    p += doubled ? 2 : 1;
  }
  return result;
}

void TImportParser::Raise(const std::string& Message) const {
  TErrorContext context;
  context.DatabaseName = FErrorDBName;
  context.TableName = FErrorTableName;
  context.Message = Message;
  context.Line = token_line_;
  context.Column = Column();
  GetEngineBase().RaiseError(FErrorCode, context);
}

namespace {
// These tokens have no readable text to quote, so the error says Missing instead of Expected.
bool AtLineEnd(std::uint8_t token) {
  return token == kImportTokenEnd || token == '\n' || token == '\r';
}
}  // namespace

void TImportParser::ExpectedTokenError(char ExpectedToken) const {
  ExpectedExpressionError(std::string_view(&ExpectedToken, 1));
}

void TImportParser::ExpectedExpressionError(std::string_view ExpectedExpression) const {
  if (AtLineEnd(FToken)) {
    Raise("Missing " + std::string(ExpectedExpression) + " in " + FErrorContext);
  }
  Raise("Expected " + std::string(ExpectedExpression) + " but instead found " +
        std::string(TokenLiteralString()) + " in " + FErrorContext);
}

void TImportParser::InvalidExpressionError() const {
  Raise("Invalid expression " + std::string(TokenLiteralString()) + " found " + " in " +
        FErrorContext);
}

void TImportParser::InvalidError(std::string_view InvalidMessage) const {
  Raise(std::string(InvalidMessage) + " in " + FErrorContext);
}

}  // namespace vedrix
