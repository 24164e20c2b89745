#include "engine/components/sql_param_parser.h"

namespace vedrix {

namespace {

// Characters of an unquoted parameter name, tested on their 8 bits.
bool IsNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '!' ||
         c == '$' || c == '@' || (c >= 128 && c <= 254);
}

// Walks the script one character at a time, counting lines.
class TStatementScanner {
 public:
  TStatementScanner(std::string_view sql, TSQLTextPosition start)
      : sql_(sql),
        pos_(static_cast<std::size_t>(start.Position > 0 ? start.Position - 1 : 0)),
        line_(start.Line),
        // The line began Column - 1 characters before the start.
        line_start_(static_cast<std::int64_t>(pos_) - (start.Column - 1)) {}

  bool AtEnd() const { return pos_ >= sql_.size(); }
  unsigned char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < sql_.size() ? static_cast<unsigned char>(sql_[pos_ + ahead]) : 0;
  }
  bool Has(std::size_t ahead) const { return pos_ + ahead < sql_.size(); }

  // Consumes one character, counting a line break: a CR, or an LF that
  // does not follow a CR (so CR LF counts once); the line starts after it.
  char Take() {
    const char c = sql_[pos_++];
    if (c == '\r' || c == '\n') {
      if (c == '\r' || pos_ < 2 || sql_[pos_ - 2] != '\r') ++line_;
      line_start_ = static_cast<std::int64_t>(pos_);
    }
    return c;
  }
  void Copy(std::string& out) { out += Take(); }

  // Blanks and comments, copied to `out`.
  void SkipBlanksAndComments(std::string& out) {
    for (;;) {
      if (AtEnd()) return;
      const unsigned char c = Peek();
      if (c < 33) {
        Copy(out);
      } else if (c == '-' && Peek(1) == '-') {
        while (!AtEnd() && Peek() != '\r' && Peek() != '\n') Copy(out);
      } else if (c == '/' && Peek(1) == '*') {
        Copy(out);
        Copy(out);
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Copy(out);
        if (!AtEnd()) {
          Copy(out);
          Copy(out);
        }
      } else {
        return;
      }
    }
  }

  // A quoted literal: up to and including the next lone quote of its kind.
  void CopyLiteral(std::string& out) {
    const unsigned char quote = Peek();
    Copy(out);
    while (!AtEnd()) {
      if (Peek() == quote) {
        Copy(out);
        if (Peek() != quote || !Has(0)) return;  // a doubled quote goes on
      }
      if (!AtEnd()) Copy(out);
    }
  }

  void CopyBracketed(std::string& out) {
    while (!AtEnd()) {
      const char c = Take();
      out += c;
      if (c == ']') return;
    }
  }

  // At ":": reads the name that follows. Answers false (and consumes
  // nothing beyond the colon's text, which goes to `out`) when there is no
  // non-empty name.
  bool TakeParameter(std::string& out, std::string& name) {
    const std::size_t begin = pos_;
    Take();  // ':'
    name.clear();
    if (Peek() == '"' && Has(1)) {
      Take();
      while (!AtEnd()) {
        const char c = Take();
        if (c == '"') {
          if (Peek() == '"' && Has(0)) {
            Take();
            name += '"';
            continue;
          }
          break;
        }
        name += c;
      }
    } else if (Peek() == '[' && Has(1)) {
      Take();
      while (!AtEnd()) {
        const char c = Take();
        if (c == ']') break;
        name += c;
      }
    } else {
      while (!AtEnd() && IsNameChar(Peek())) name += Take();
    }
    if (!name.empty()) {
      out += '?';
      return true;
    }
    // No name: the colon and whatever was read stay text.
    out.append(sql_.substr(begin, pos_ - begin));
    return false;
  }

  TSQLTextPosition Position() const {
    return {static_cast<std::int32_t>(pos_ + 1), line_,
            static_cast<std::int32_t>(static_cast<std::int64_t>(pos_) - line_start_ + 1)};
  }

 private:
  std::string_view sql_;
  std::size_t pos_;
  std::int32_t line_;
  std::int64_t line_start_;  // 0-based index of the current line's first character
};

}  // namespace

TParsedSQLStatement ParseSQLStatement(std::string_view sql, TSQLTextPosition start) {
  TParsedSQLStatement result;
  result.Start = start;
  TStatementScanner scan(sql, start);
  std::string name;
  while (!scan.AtEnd()) {
    scan.SkipBlanksAndComments(result.Text);
    if (scan.AtEnd()) break;
    const unsigned char c = scan.Peek();
    if (c == '\'' || c == '"') {
      scan.CopyLiteral(result.Text);
    } else if (c == ':') {
      if (scan.TakeParameter(result.Text, name)) result.ParamNames.push_back(name);
    } else if (c == '[') {
      scan.CopyBracketed(result.Text);
    } else if (c == ';') {
      scan.Take();
      scan.SkipBlanksAndComments(result.Text);
      break;
    } else {
      scan.Copy(result.Text);
    }
  }
  result.Next = scan.Position();
  return result;
}

}  // namespace vedrix
