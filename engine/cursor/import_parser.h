// TImportParser: the tokenizer of the delimited text import. It splits a
// zero-terminated text into values, delimiters and line ends and raises the
// import's errors with the line and column of the offending token.
//
// Text layout: values separated by one delimiter character; blanks before a
// value are skipped; a value may be enclosed in double or single quotes,
// inside which the quote character is written twice to stand for itself. A
// quoted value may hold delimiters and line breaks. Lines end with CR LF or
// with LF alone.
//
// Thread-compatible: one thread at a time (the importing cursor's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lib/engine_error.h"

namespace vedrix {

// Token codes of NextToken; any other code is the character itself (line
// feed, carriage return, the delimiter).
inline constexpr std::uint8_t kImportTokenEnd = 0;
inline constexpr std::uint8_t kImportTokenValue = 1;
inline constexpr std::uint8_t kImportTokenSingleQuoted = 3;
inline constexpr std::uint8_t kImportTokenDoubleQuoted = 4;

class TImportParser {
 public:
  TImportParser(char FieldDelimiter, TEngineErrorCode ErrorCode, std::string ErrorDBName,
                std::string ErrorTableName, std::string ErrorContext);
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  // Reads [Expression, End) from its start as line 1. REQUIRES: *End is a
  // zero byte. The text must stay valid while the parser reads it.
  // With MoreTextFollows the text is one chunk of a longer one: a token
  // that runs into the end of the text (it may continue in the next chunk)
  // then answers kImportTokenEnd instead of completing or failing.
  void SetExpression(const char* Expression, const char* End, bool MoreTextFollows = false);
  // Continues on a text moved or refilled: the read position, the line and
  // the line start are given.

  // Numbers the line at the read position Line (a chunk that starts inside
  // a longer text).
  void SetFirstLine(std::int32_t Line) { FCurLine = Line; token_line_ = Line; }

  // The next token's code. A quote that is not closed before the end of the
  // text raises "Missing " + quote; a zero byte inside the text raises an
  // invalid-expression error. Line breaks inside quoted values are counted.
  std::uint8_t NextToken();
  std::uint8_t Token() const { return FToken; }
  bool CheckToken(std::uint8_t Value) const { return FToken == Value; }
  // An unquoted value equal to Value, case-insensitively.
  bool CheckTokenSymbol(std::string_view Value) const;
  // A quoted value equal to Value, case-insensitively.
  bool CheckTokenString(std::string_view Value) const;
  // The value: quotes removed and doubled quotes undone (in an unquoted
  // value every doubled quote of either kind is reduced to one).
  std::string TokenAsString() const;
  // The raw token text.
  std::string_view TokenLiteralString() const;
  // Counts a line that ends at the current read position.
  void IncLine();
  void SkipBlanks();

  std::int32_t CurLine() const { return FCurLine; }
  // 1-based column of the current token in its line.
  std::int32_t Column() const { return static_cast<std::int32_t>(FTokenPtr - token_line_ptr_) + 1; }
  const char* Position() const { return FPtr; }
  const char* TokenStart() const { return FTokenPtr; }
  const char* LineStart() const { return FLinePtr; }

  // Raise the parser's error code with its table and database names and
  // the current token's line and column.
  [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
  [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression) const;
  [[noreturn]] void InvalidExpressionError() const;
  [[noreturn]] void InvalidError(std::string_view InvalidMessage) const;

 private:
  [[noreturn]] void Raise(const std::string& Message) const;
  bool AtTextEnd() const { return FPtr >= FEnd; }

  char FFieldDelimiter;
  TEngineErrorCode FErrorCode;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  bool more_text_follows_ = false;
  const char* FExpression = nullptr;  // start of the text
  const char* FEnd = nullptr;         // its terminating zero byte
  const char* FPtr = nullptr;         // read position
  const char* FTokenPtr = nullptr;    // start of the current token
  const char* FStringPtr = nullptr;   // end of the current token
  std::uint8_t FToken = kImportTokenEnd;
  std::int32_t FCurLine = 1;
  const char* FLinePtr = nullptr;     // start of the current line
  // Line and line start of the current token (a quoted value may span lines).
  std::int32_t token_line_ = 1;
  const char* token_line_ptr_ = nullptr;
};

}  // namespace vedrix
