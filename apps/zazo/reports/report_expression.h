// The expressions in a text object: the text is copied as it stands except
// for parts in square brackets, each an expression with an optional format
// after "#":
//   [Name]              a field of the data set "Daten" or a report variable
//   [SUM(Field)]        the sum of a numeric field over the group (in a group
//                       footer) or over the report so far (anywhere else)
//   [COUNT(Field)]      the rows whose field is not null; [COUNT()] all rows
//   [COUNTLIKE(Field,Text)]  the rows whose field holds Text (any case)
//   [RUNSUM(Field)]     in the data band: the sum over the innermost group
//                       (the report without groups) up to and with this row
//   [Page] [Pages]      the page number and the number of pages
//   [Date]              the day of the report run
// Formats: "0.00" (decimals; "," as decimal separator), date and time
// patterns ("dd.MM.yyyy", "hh:mm"). Without a format numbers show two
// decimals, dates dd.MM.yyyy, times hh:mm. An unknown name stays in the
// text with its brackets, so a mistake shows on the page.
#pragma once

#include <QDate>
#include <QString>
#include <QVariant>
#include <map>
#include <vector>

namespace zazo::reports {

enum class TExprKind { Literal, Name, Sum, Count, CountLike, RunSum, Page, Pages, Date };

struct TExprPart {
  TExprKind Kind = TExprKind::Literal;
  QString Text;    // the literal, or the source of the expression with brackets
  QString Name;    // field or variable
  QString Arg;     // COUNTLIKE's text
  QString Format;
  // The key under which the aggregate is counted (empty for others).
  QString AggregateKey() const;
};

using TCompiledText = std::vector<TExprPart>;

TCompiledText CompileText(const QString& text);

// The aggregates of one scope (a group, or the report), by key.
class TAggregates {
 public:
  void Reset() { values_.clear(); }
  // Adds the current row: `value` answers a field's value.
  template <typename ValueOf>
  void Add(const std::vector<TExprPart>& wanted, const ValueOf& value);
  QVariant Get(const TExprPart& part) const;

 private:
  std::map<QString, double> values_;
};

// What evaluation reads.
struct TEvalContext {
  const std::map<QString, QVariant>* Row = nullptr;  // field values by lower-case name
  const std::map<QString, QString>* Variables = nullptr;
  const TAggregates* Scope = nullptr;  // the group's or the report's
  int Page = 1;
  QDate Today;
};

// The marker that stands for the number of pages until the pages are
// counted; the painter replaces it.
QString PagesMarker();

QString Evaluate(const TCompiledText& text, const TEvalContext& context);
QString FormatValue(const QVariant& value, const QString& format);

template <typename ValueOf>
void TAggregates::Add(const std::vector<TExprPart>& wanted, const ValueOf& value) {
  for (const TExprPart& part : wanted) {
    const QString key = part.AggregateKey();
    double& total = values_[key];
    switch (part.Kind) {
      case TExprKind::Sum:
      case TExprKind::RunSum: {
        const QVariant v = value(part.Name);
        if (v.isValid()) total += v.toDouble();
        break;
      }
      case TExprKind::Count:
        if (part.Name.isEmpty() || value(part.Name).isValid()) total += 1;
        break;
      case TExprKind::CountLike: {
        const QVariant v = value(part.Name);
        if (v.isValid() && v.toString().contains(part.Arg, Qt::CaseInsensitive)) total += 1;
        break;
      }
      default: break;
    }
  }
}

}  // namespace zazo::reports
