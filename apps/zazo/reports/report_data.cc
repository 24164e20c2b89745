/*
 * Feeds a report with rows, from memory or from an open data set, and turns the engine's date
 * numbers and Windows-1252 texts into Qt values. Rows are walked with First, then Value and Next
 * until Eof. Unknown fields and nulls both read as an invalid QVariant. The data set version
 * borrows the caller's cursor: the constructor remembers the row and the destructor goes back to
 * it.
 */
#include "apps/zazo/reports/report_data.h"

#include <QDate>
#include <QTime>
#include <cmath>

#include "platform/cp1252.h"

namespace zazo::reports {

namespace {

// The platform's date numbers count days from 30 December 1899.
const QDate kDateBase(1899, 12, 30);

QDate DateOf(double number) { return kDateBase.addDays(static_cast<qint64>(std::floor(number))); }

// A fraction of 0.75 is 64,800,000 of the day's 86,400,000 milliseconds, so 18:00. Rounding
// absorbs the small error of binary fractions.
QTime TimeOf(double number) {
  const double fraction = number - std::floor(number);
  return QTime(0, 0).addMSecs(static_cast<int>(std::llround(fraction * 86400000.0)) % 86400000);
}

}  // namespace

int TMemoryReportData::Column(const QString& name) const {
  for (int i = 0; i < columns_.size(); ++i) {
    if (columns_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QVariant TMemoryReportData::Value(const QString& name) const {
  const int column = Column(name);
  if (column < 0 || Eof()) return {};
  const std::vector<QVariant>& row = rows_[row_];
  // A row may be shorter than the column list; the cells it lacks read as null.
  return static_cast<std::size_t>(column) < row.size() ? row[static_cast<std::size_t>(column)] : QVariant();
}

TDataSetReportData::TDataSetReportData(vedrix::TDataSet& dataset) : dataset_(dataset) {
  if (dataset_.Active() && !dataset_.IsEmpty()) start_ = dataset_.GetBookmark();
  if (dataset_.Active()) dataset_.DisableControls();
}

TDataSetReportData::~TDataSetReportData() {
  if (!dataset_.Active()) return;
  try {
    if (!start_.empty() && dataset_.BookmarkValid(start_)) dataset_.GotoBookmark(start_);
  } catch (const std::exception&) {
    // The row the data set stood on is gone: it stays where the walk ended.
  }
  // Comes after the return to the old row, so that attached controls do not show the walk.
  dataset_.EnableControls();
}

void TDataSetReportData::First() {
  if (dataset_.Active()) dataset_.First();
}

void TDataSetReportData::Next() { dataset_.Next(); }

bool TDataSetReportData::Eof() const { return !dataset_.Active() || dataset_.Eof(); }

bool TDataSetReportData::HasField(const QString& name) const {
  if (!dataset_.Active()) return false;
  // Misses are kept too, as null, so a name is looked up once in any letter case. The kept
  // pointers need the data set's fields to stay while this object lives.
  const auto found = fields_.find(name.toLower());
  if (found != fields_.end()) return found->second != nullptr;
  vedrix::TField* field = dataset_.Fields().FindField(name.toStdString());
  fields_[name.toLower()] = field;
  return field != nullptr;
}

QVariant TDataSetReportData::Value(const QString& name) const {
  if (!HasField(name)) return {};
  const vedrix::TField& field = *fields_.at(name.toLower());
  if (field.IsNull()) return {};
  using F = vedrix::TFieldType;
  switch (field.DataType()) {
    case F::ftDate: return DateOf(field.AsDateTime());
    case F::ftTime: return TimeOf(field.AsDateTime());
    case F::ftDateTime: {
      const double value = field.AsDateTime();
      return QDateTime(DateOf(value), TimeOf(value));
    }
    case F::ftFloat:
    case F::ftCurrency:
    case F::ftBCD: return field.AsFloat();
    case F::ftSmallint:
    case F::ftInteger:
    case F::ftWord:
    case F::ftLargeint:
    case F::ftAutoInc: return static_cast<qlonglong>(field.AsFloat());
    case F::ftBoolean: return field.AsBoolean();
    default: return QString::fromStdString(vedrix::Cp1252ToUtf8(field.AsString()));
  }
}

}  // namespace zazo::reports
