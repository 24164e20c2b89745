/*
 * Splits a text into literal and expression parts once, so that the parts can be evaluated again
 * for each band printed. Parsing records the kind, field and format of a bracketed expression;
 * aggregates find their running totals through a key built from kind and arguments. Evaluation
 * turns fields, variables, totals and page numbers into text with German number formatting. The
 * number of pages is not known at that point, so a marker takes its place.
 */
#include "apps/zazo/reports/report_expression.h"

#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>

namespace zazo::reports {

namespace {

const QLocale& German() {
  static const QLocale locale(QLocale::German, QLocale::Germany);
  return locale;
}

// "SUM(Field)" -> kind and argument list; false when it is no call.
bool SplitCall(const QString& expr, QString& function, QStringList& args) {
  const qsizetype open = expr.indexOf('(');
  if (open <= 0 || !expr.endsWith(')')) return false;
  function = expr.left(open).trimmed().toUpper();
  const QString inner = expr.mid(open + 1, expr.size() - open - 2);
  args.clear();
  // Empty parentheses give no arguments rather than one empty one, which COUNT() relies on. Every
  // comma splits, so a COUNTLIKE text with a comma gives three arguments and the expression stays
  // literal.
  if (!inner.trimmed().isEmpty()) {
    for (const QString& a : inner.split(',')) args.push_back(a.trimmed());
  }
  return true;
}

TExprPart ParseExpression(const QString& source) {
  TExprPart part;
  part.Text = QLatin1Char('[') + source + QLatin1Char(']');
  QString expr = source;
  // The format is cut off first, because SplitCall wants the parenthesis at the end:
  // "SUM(Betrag)#0.00" gives "SUM(Betrag)" and "0.00".
  const qsizetype hash = expr.indexOf('#');
  if (hash >= 0) {
    part.Format = expr.mid(hash + 1).trimmed();
    expr = expr.left(hash);
  }
  expr = expr.trimmed();
  QString function;
  QStringList args;
  if (SplitCall(expr, function, args)) {
    if (function == "SUM" && args.size() == 1) {
      part.Kind = TExprKind::Sum;
    } else if (function == "RUNSUM" && args.size() == 1) {
      part.Kind = TExprKind::RunSum;
    } else if (function == "COUNT" && args.size() <= 1) {
      part.Kind = TExprKind::Count;
    } else if (function == "COUNTLIKE" && args.size() == 2) {
      part.Kind = TExprKind::CountLike;
      part.Arg = args[1];
    } else {
      part.Kind = TExprKind::Literal;  // unknown function: shown as written
      return part;
    }
    if (!args.isEmpty()) part.Name = args[0];
    return part;
  }
  // These three words win over a field or variable of the same name.
  const QString upper = expr.toUpper();
  if (upper == "PAGE") {
    part.Kind = TExprKind::Page;
  } else if (upper == "PAGES") {
    part.Kind = TExprKind::Pages;
  } else if (upper == "DATE") {
    part.Kind = TExprKind::Date;
  } else {
    part.Kind = TExprKind::Name;
    part.Name = expr;
  }
  return part;
}

}  // namespace

// SUM and RUNSUM share a key because they read one total at different moments: [SUM(Betrag)] and
// [RUNSUM(betrag)] both give S|betrag. Lower case makes the spelling of the field irrelevant.
QString TExprPart::AggregateKey() const {
  switch (Kind) {
    case TExprKind::Sum:
    case TExprKind::RunSum: return QStringLiteral("S|") + Name.toLower();
    case TExprKind::Count: return QStringLiteral("C|") + Name.toLower();
    case TExprKind::CountLike: return QStringLiteral("L|") + Name.toLower() + QLatin1Char('|') + Arg.toLower();
    default: return {};
  }
}

// An opening bracket without a closing one leaves the rest of the text literal. "Seite [Page] von
// [Pages]" becomes four parts: "Seite ", Page, " von " and Pages. Unknown functions join the
// literal around them.
TCompiledText CompileText(const QString& text) {
  TCompiledText parts;
  QString literal;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf('[', i);
    const qsizetype close = open < 0 ? -1 : text.indexOf(']', open + 1);
    if (open < 0 || close < 0) {
      literal += text.mid(i);
      break;
    }
    literal += text.mid(i, open - i);
    TExprPart part = ParseExpression(text.mid(open + 1, close - open - 1));
    if (part.Kind == TExprKind::Literal) {
      literal += part.Text;
    } else {
      if (!literal.isEmpty()) parts.push_back({TExprKind::Literal, literal, {}, {}, {}});
      literal.clear();
      parts.push_back(std::move(part));
    }
    i = close + 1;
  }
  if (!literal.isEmpty()) parts.push_back({TExprKind::Literal, literal, {}, {}, {}});
  return parts;
}

// A key not yet counted reads as 0, as in a group before its first row. Counts come back as whole
// numbers, so FormatValue prints 3 and not 3,00.
QVariant TAggregates::Get(const TExprPart& part) const {
  const auto found = values_.find(part.AggregateKey());
  const double value = found == values_.end() ? 0.0 : found->second;
  if (part.Kind == TExprKind::Sum || part.Kind == TExprKind::RunSum) {
    // Sums of hundredths: keep the binary noise out of the figures.
    return std::round(value * 1e6) / 1e6;
  }
  return static_cast<qlonglong>(std::llround(value));
}

// Control characters around the word keep ordinary text from being taken for the marker.
QString PagesMarker() { return QStringLiteral("\x01PAGES\x01"); }

QString FormatValue(const QVariant& value, const QString& format) {
  if (!value.isValid() || value.isNull()) return {};
  switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString(format.isEmpty() ? QStringLiteral("dd.MM.yyyy") : format);
    case QMetaType::QTime: return value.toTime().toString(format.isEmpty() ? QStringLiteral("hh:mm") : format);
    case QMetaType::QDateTime:
      return value.toDateTime().toString(format.isEmpty() ? QStringLiteral("dd.MM.yyyy hh:mm") : format);
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("Ja") : QStringLiteral("Nein");
    case QMetaType::Double: {
      int decimals = 2;
      if (!format.isEmpty()) {
        const qsizetype dot = format.indexOf('.');
        // The characters after the dot are the decimals: 0.000 gives 3, a plain 0 gives none.
        decimals = dot < 0 ? 0 : static_cast<int>(format.size() - dot - 1);
      }
      double v = value.toDouble();
      // With two decimals the limit is 0.005, so -0.004 prints as 0,00.
      if (std::abs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;  // never "-0,00"
      return German().toString(v, 'f', decimals);
    }
    case QMetaType::LongLong:
    case QMetaType::Int:
      // A format with a dot makes a whole number decimal: 5 with 0.00 prints 5,00.
      if (format.contains('.')) return FormatValue(value.toDouble(), format);
      return QString::number(value.toLongLong());
    default: return value.toString();
  }
}

QString Evaluate(const TCompiledText& text, const TEvalContext& context) {
  QString out;
  for (const TExprPart& part : text) {
    switch (part.Kind) {
      case TExprKind::Literal: out += part.Text; break;
      case TExprKind::Name: {
        const QString key = part.Name.toLower();
        // A field of the row wins over a variable, and a null field prints nothing instead of
        // falling through to it.
        if (context.Row != nullptr) {
          const auto found = context.Row->find(key);
          if (found != context.Row->end()) {
            out += FormatValue(found->second, part.Format);
            break;
          }
        }
        if (context.Variables != nullptr) {
          // The break in the loop leaves only the loop; the flag then leaves the switch, or a
          // found variable would be followed by the bracketed source.
          bool matched = false;
          for (const auto& [name, value] : *context.Variables) {
            if (name.compare(part.Name, Qt::CaseInsensitive) == 0) {
              out += value;
              matched = true;
              break;
            }
          }
          if (matched) break;
        }
        out += part.Text;
        break;
      }
      case TExprKind::Sum:
      case TExprKind::Count:
      case TExprKind::CountLike:
        if (context.Scope != nullptr) out += FormatValue(context.Scope->Get(part), part.Format);
        break;
      case TExprKind::RunSum:
        if (context.Scope != nullptr) out += FormatValue(context.Scope->Get(part), part.Format);
        break;
      case TExprKind::Page: out += QString::number(context.Page); break;
      case TExprKind::Pages: out += PagesMarker(); break;
      case TExprKind::Date: out += FormatValue(context.Today, part.Format); break;
    }
  }
  return out;
}

}  // namespace zazo::reports
