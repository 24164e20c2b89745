// The SQL parameter parser of the query component: it cuts one statement
// off a script (statements end at ";") and turns every named parameter,
// written as a colon and a name (":Name", ":"Name with blanks"", ":[Name]"),
// into the engine's "?" placeholder, collecting the names in order of
// appearance. Quotes, brackets and comments are copied unchanged, so a
// colon inside them is no parameter.
//
// Positions are 1-based character positions in the whole script; lines and
// columns are 1-based. Every line break the parser passes is counted
// (LF, CR, or CR LF once), also inside literals, brackets and quoted names,
// so that positions after a multi-line literal are right. The work is
// linear in the length of the statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vedrix {

// A place in a script.
struct TSQLTextPosition {
  std::int32_t Position = 1;
  std::int32_t Line = 1;
  std::int32_t Column = 1;
  bool operator==(const TSQLTextPosition&) const = default;
};

struct TParsedSQLStatement {
  // The statement with "?" in place of each parameter; the ";" that ends it
  // is left out, the blanks and comments after it are kept.
  std::string Text;
  // The parameter names in order of appearance (a name may repeat).
  std::vector<std::string> ParamNames;
  // Where the statement began (its own line and column) and where the next
  // one begins.
  TSQLTextPosition Start;
  TSQLTextPosition Next;
};

// Parses the statement that begins at `start` in `sql`. A colon that is not
// followed by a name (nor by a quoted or bracketed non-empty name) is copied
// as text.
TParsedSQLStatement ParseSQLStatement(std::string_view sql, TSQLTextPosition start);

}  // namespace vedrix
