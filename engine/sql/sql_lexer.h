// The tokens of the SQL grammar as the statement parsers see them, on top of
// the expression tokenizer: keywords (identifiers compared without regard to
// case; a bracketed or double-quoted name never matches a keyword), names,
// table references (database\table), integers, the statement end and the
// error context text ("SELECT SQL statement").
//
// There is no list of reserved words: a word is a keyword only where a
// grammar asks for it. Every failure is the parser's error (code, position
// and context of the parser) in one of its three message forms.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/expr/parser.h"

namespace vedrix {

// The error context before a statement's kind is known.
inline constexpr const char* kSqlStatementContext = "SQL statement";

// True when the current token is an identifier equal to one of `words`.
bool TokenIsOneOf(const TExpressionParser& parser, std::initializer_list<const char*> words);

// True when the current token can be a name: an identifier, a bracketed or a
// double-quoted name.
inline bool TokenIsName(const TExpressionParser& parser) { return parser.TokenIsSymbol(); }

// Skips the keyword when it is the current token.
bool SkipSymbol(TExpressionParser& parser, const char* word);
// The keyword is required (expected-error naming it) and skipped.
void RequireSymbol(TExpressionParser& parser, const char* word);

// A name token is required (expected-error with `what`); returns its text
// without delimiters and reads past it.
std::string ParseName(TExpressionParser& parser, const char* what);

// A table reference: a name, optionally a backslash and a second name (the
// first names the database). Returns "name" or "db\name". Anything else is
// the expected-error for "table name".
std::string ParseTableName(TExpressionParser& parser);

// An integer token is required (expected-error with `what`, "Integer" by
// default); returns its value and reads past it. A value beyond the range
// of a 32-bit integer is refused the same way.
std::int32_t ParseIntegerToken(TExpressionParser& parser, const char* what = "Integer");
// The same, refusing a value outside [min_value, max_value] with `what`.
std::int32_t ParseIntegerToken(TExpressionParser& parser, const char* what, std::int32_t min_value,
                               std::int32_t max_value);

// End of one statement: a ";" is skipped, the end of the text accepted,
// anything else is the expected-error for "end of statement". Text after
// the semicolon is not looked at.
void ParseStatementEnd(TExpressionParser& parser);

// The error context of a statement whose kind words are `marked_text`:
// the text without line breaks, in upper case, and " SQL statement".
std::string StatementContext(const std::string& marked_text);

}  // namespace vedrix
