/*
 * Supplies default answers for the provider interface and reads SQL text just far enough to find
 * its table and its sort order. Both SQL routines first cut the text into tokens that carry their
 * parenthesis depth, then look for FROM or ORDER BY at depth zero, so a subquery's clause is not
 * mistaken for the statement's own. The grammar as a whole is not checked: text that does not fit
 * the expected shape gives an empty name or nullptr, not an error.
 */
#include "platform/db/provider_support.h"

#include <cctype>
#include <cstdlib>

#include "platform/ansi_text.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

void IProviderSupport::PSExecute() { DatabaseError(db_messages::SProviderExecuteNotSupported); }

int IProviderSupport::PSExecuteStatement(const std::string&, const TParams*, std::unique_ptr<TDataSet>*) {
  DatabaseError(db_messages::SProviderSQLNotSupported);
}

std::unique_ptr<EUpdateError> IProviderSupport::PSGetUpdateException(std::exception_ptr error,
                                                                     const EUpdateError* previous) {
  // The chain holds codes only: if the last reported error had code 5, this one's PreviousError is
  // 5.
  const std::int32_t previous_code = previous != nullptr ? previous->ErrorCode() : 0;
  try {
    // Rethrowing gives the stored exception its type back. The EUpdateError handler has to stand
    // first, since the std::exception one would catch it too and drop its context and code.
    std::rethrow_exception(error);
  } catch (const EUpdateError& e) {
    return std::make_unique<EUpdateError>(e.what(), e.Context(), e.ErrorCode(), previous_code, error);
  } catch (const std::exception& e) {
    return std::make_unique<EUpdateError>(e.what(), std::string(), 0, previous_code, error);
  } catch (...) {
    return std::make_unique<EUpdateError>("Unknown error", std::string(), 0, previous_code, error);
  }
}

std::vector<std::unique_ptr<TIndexDef>> PickIndexDefs(std::vector<std::unique_ptr<TIndexDef>> defs,
                                                      TIndexOptions types) {
  if (types == 0) return defs;
  std::vector<std::unique_ptr<TIndexDef>> picked;
  // One shared option bit is enough. Picked definitions are moved out, and the rest are destroyed
  // with defs.
  for (auto& def : defs)
    if ((def->Options() & types) != 0) picked.push_back(std::move(def));
  return picked;
}

// ---- SQL utility routines ------------------------------------------------------------------

namespace {

enum class TTokenKind { tkWord, tkName, tkString, tkSymbol };

struct TToken {
  TTokenKind Kind;
  std::string Text;  // a name without its delimiters
  int Depth;         // parentheses around the token
};

// Words, delimited names, string literals and single symbols; blanks and
// comments are skipped. An unterminated literal or comment runs to the end.
std::vector<TToken> Tokenize(std::string_view sql) {
  std::vector<TToken> tokens;
  int depth = 0;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  // The dot counts as a word character, so dbo.Orders is one token, and accepting bytes from 128
  // up keeps accented letters inside a name. The unsigned cast keeps isalnum from getting a
  // negative value.
  auto word_char = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '_' || c == '$' || c == '.' || u >= 128;
  };
  while (i < n) {
    const char c = sql[i];
    if (static_cast<unsigned char>(c) <= ' ') {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n' && sql[i] != '\r') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '"' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::string text;
      ++i;
      while (i < n) {
        if (sql[i] == close) {
          // A doubled closing quote stands for one: 'it''s' gives it's. Square brackets have no
          // such doubling, so the first ] ends the name.
          if (close != ']' && i + 1 < n && sql[i + 1] == close) {
            text += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += sql[i++];
      }
      tokens.push_back({c == '\'' ? TTokenKind::tkString : TTokenKind::tkName, std::move(text), depth});
    } else if (word_char(c)) {
      const std::size_t start = i;
      while (i < n && word_char(sql[i])) ++i;
      tokens.push_back({TTokenKind::tkWord, std::string(sql.substr(start, i - start)), depth});
    } else {
      // A closing parenthesis lowers the depth before it is stored and an opening one raises it
      // after, so both carry the depth outside them: in a(b) the tokens a, ( and ) have 0 and b
      // has 1. A stray ) cannot push the depth below 0.
      if (c == ')' && depth > 0) --depth;
      tokens.push_back({TTokenKind::tkSymbol, std::string(1, c), depth});
      if (c == '(') ++depth;
      ++i;
    }
  }
  return tokens;
}

// Only undelimited words can be keywords; a quoted "FROM" is a tkName and does not match.
bool IsWord(const TToken& token, std::string_view word) {
  return token.Kind == TTokenKind::tkWord && AnsiSameText(token.Text, word);
}

bool IsSymbol(const TToken& token, char c) { return token.Kind == TTokenKind::tkSymbol && token.Text[0] == c; }

bool IsTableName(const TToken& token) { return token.Kind == TTokenKind::tkWord || token.Kind == TTokenKind::tkName; }

bool IsJoinWord(const TToken& token) {
  for (std::string_view word : {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "OUTER", "NATURAL"})
    if (IsWord(token, word)) return true;
  return false;
}

// The word after the last "." of a qualified column name.
std::string Unqualified(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::string GetTableNameFromSQL(std::string_view sql) {
  const std::vector<TToken> tokens = Tokenize(sql);
  const std::size_t n = tokens.size();
  if (n < 2) return {};
  auto name_at = [&](std::size_t i) { return i < n && IsTableName(tokens[i]) ? tokens[i].Text : std::string(); };
  if (IsWord(tokens[0], "UPDATE")) return name_at(1);
  if (IsWord(tokens[0], "INSERT")) return IsWord(tokens[1], "INTO") ? name_at(2) : std::string();
  if (IsWord(tokens[0], "DELETE")) return IsWord(tokens[1], "FROM") ? name_at(2) : std::string();
  if (!IsWord(tokens[0], "SELECT")) return {};
  std::size_t i = 1;
  while (i < n && !(tokens[i].Depth == 0 && IsWord(tokens[i], "FROM"))) ++i;
  if (i + 1 >= n) return {};
  std::string table = name_at(i + 1);
  if (table.empty()) return {};
  // An alias may follow, with or without AS; then a comma or a join means
  // the statement reads more than one table.
  std::size_t next = i + 2;
  if (next < n && IsWord(tokens[next], "AS")) ++next;
  // A word here is an alias unless it opens a join or the next clause: in FROM Orders o, Items the
  // o is skipped, and the comma after it then gives an empty name.
  if (next < n && IsTableName(tokens[next]) && !IsJoinWord(tokens[next]) && !IsWord(tokens[next], "WHERE") &&
      !IsWord(tokens[next], "GROUP") && !IsWord(tokens[next], "ORDER") && !IsWord(tokens[next], "HAVING") &&
      !IsWord(tokens[next], "UNION"))
    ++next;
  if (next < n && (IsSymbol(tokens[next], ',') || IsJoinWord(tokens[next]))) return {};
  return table;
}

std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, const TDataSet* dataset) {
  const std::vector<TToken> tokens = Tokenize(sql);
  const std::size_t n = tokens.size();
  std::size_t start = n;
  // Each match overwrites start, so the last top-level ORDER BY counts; with nothing after BY,
  // start equals n and the result is nullptr.
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (tokens[i].Depth == 0 && IsWord(tokens[i], "ORDER") && IsWord(tokens[i + 1], "BY")) start = i + 2;
  if (start >= n) return nullptr;
  const bool check_fields = dataset != nullptr && dataset->Active();
  std::string fields, desc_fields;
  std::size_t i = start;
  while (i < n && !IsSymbol(tokens[i], ';')) {
    const TToken& item = tokens[i];
    if (!IsTableName(item)) return nullptr;
    // A delimited name keeps its dots, as they belong to the name; only a plain word loses its
    // qualifier.
    std::string name = item.Kind == TTokenKind::tkName ? item.Text : Unqualified(item.Text);
    if (item.Kind == TTokenKind::tkWord && std::isdigit(static_cast<unsigned char>(item.Text[0])) != 0) {
      // Positions count from 1, Fields() from 0. A position needs a dataset even if that is
      // closed, whereas names are checked only against an open one.
      const int position = std::atoi(item.Text.c_str());
      if (dataset == nullptr || position < 1 || position > dataset->Fields().Count()) return nullptr;
      name = dataset->Fields()[position - 1].FieldName();
    } else if (check_fields && dataset->FindField(name) == nullptr) {
      return nullptr;
    }
    bool descending = false;
    ++i;
    if (i < n && (IsWord(tokens[i], "DESC") || IsWord(tokens[i], "DESCENDING"))) {
      descending = true;
      ++i;
    } else if (i < n && (IsWord(tokens[i], "ASC") || IsWord(tokens[i], "ASCENDING"))) {
      ++i;
    }
    // ORDER BY c.Name DESC, City gives Fields "Name;City" and DescFields "Name".
    fields += (fields.empty() ? "" : ";") + name;
    if (descending) desc_fields += (desc_fields.empty() ? "" : ";") + name;
    if (i < n && IsSymbol(tokens[i], ',')) {
      ++i;
    } else if (i < n && !IsSymbol(tokens[i], ';')) {
      return nullptr;  // an expression, or a clause this routine does not know
    }
  }
  if (fields.empty()) return nullptr;
  auto def = std::make_unique<TIndexDef>();
  def->SetFields(fields);
  def->SetDescFields(desc_fields);
  return def;
}

}  // namespace vedrix
