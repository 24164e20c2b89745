// Keyword, name and table-reference reading of the SQL grammar.
#include "engine/sql/sql_lexer.h"

#include <charconv>
#include <system_error>

#include "engine/lib/text/casing.h"
#include "platform/string_utils.h"

namespace vedrix {

bool TokenIsOneOf(const TExpressionParser& parser, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (parser.CheckTokenSymbol(word)) return true;
  }
  return false;
}

// The result tells whether the word was consumed, which lets callers test for an optional word and
// step over it in one call.
bool SkipSymbol(TExpressionParser& parser, const char* word) {
  if (!parser.CheckTokenSymbol(word)) return false;
  parser.NextToken();
  return true;
}

void RequireSymbol(TExpressionParser& parser, const char* word) {
  parser.ErrorIfNotSymbol(word);
  parser.NextToken();
}

std::string ParseName(TExpressionParser& parser, const char* what) {
  if (!TokenIsName(parser)) parser.ExpectedExpressionError(what, false);
  // The text is copied before NextToken replaces the current token.
  std::string name = parser.TokenAsString();
  parser.NextToken();
  return name;
}

std::string ParseTableName(TExpressionParser& parser) {
  std::string name = ParseName(parser, "table name");
  // Once the backslash is consumed the second name is mandatory, so a database name followed by a
  // backslash and no name is an error.
  if (parser.SkipToken('\\')) name += "\\" + ParseName(parser, "table name");
  return name;
}

std::int32_t ParseIntegerToken(TExpressionParser& parser, const char* what) {
  if (!parser.CheckToken(tkInteger)) parser.ExpectedExpressionError(what, false);
  std::string text = parser.TokenLiteralString();
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches both overflow, such as 2147483648, and text that was only partly converted.
  if (ec != std::errc() || end != text.data() + text.size())
    parser.ExpectedExpressionError(what, false);
  parser.NextToken();
  return value;
}

std::int32_t ParseIntegerToken(TExpressionParser& parser, const char* what, std::int32_t min_value,
                               std::int32_t max_value) {
  if (parser.CheckToken(tkInteger)) {
    std::string text = parser.TokenLiteralString();
    // Read as 64 bits so that a number such as 3000000000 is still converted and then refused by
    // the range test. Every failure falls through to the one error call at the end, which must not
    // return.
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value >= min_value &&
        value <= max_value) {
      parser.NextToken();
      return static_cast<std::int32_t>(value);
    }
  }
  parser.ExpectedExpressionError(what, false);
}

void ParseStatementEnd(TExpressionParser& parser) {
  if (parser.SkipToken(';') || parser.CheckToken(tkEnd)) return;
  parser.ExpectedExpressionError("end of statement", false);
}

std::string StatementContext(const std::string& marked_text) {
  // Only the kind words are upper-cased, as the suffix is added afterwards: "drop table" becomes
  // "DROP TABLE SQL statement".
  std::string text = RemoveLineBreaks(marked_text);
  LocaleUpperCase(0, text);
  return text + " SQL statement";
}

}  // namespace vedrix
