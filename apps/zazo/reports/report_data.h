// What a report reads: one data set of rows ("Daten") walked from first to
// last, with values by field name, and the report variables. The renderer
// knows only this interface; zazo hands it the general query of the data
// module (TDataSetReportData), tests and benchmarks rows of their own.
#pragma once

#include <QString>
#include <QVariant>
#include <map>
#include <vector>

#include "platform/db/dataset.h"

namespace zazo::reports {

class IReportData {
 public:
  virtual ~IReportData() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  // Field names compare without regard to case.
  virtual bool HasField(const QString& name) const = 0;
  // The value of the current row: QDate, QTime, QDateTime, double,
  // qlonglong, bool or QString; an invalid QVariant for null.
  virtual QVariant Value(const QString& name) const = 0;
};

// Rows held in memory.
class TMemoryReportData : public IReportData {
 public:
  explicit TMemoryReportData(QStringList columns) : columns_(std::move(columns)) {}
  void AddRow(std::vector<QVariant> row) { rows_.push_back(std::move(row)); }
  void First() override { row_ = 0; }
  void Next() override { ++row_; }
  bool Eof() const override { return row_ >= rows_.size(); }
  bool HasField(const QString& name) const override { return Column(name) >= 0; }
  QVariant Value(const QString& name) const override;

 private:
  int Column(const QString& name) const;
  QStringList columns_;
  std::vector<std::vector<QVariant>> rows_;
  std::size_t row_ = 0;
};

// A data set of the dataset framework (the general query "qry"): walks it
// as it stands (its filter applies), never opens or closes it, and puts the
// row it stood on back afterwards. Texts are the engine's Windows-1252.
class TDataSetReportData : public IReportData {
 public:
  explicit TDataSetReportData(vedrix::TDataSet& dataset);
  ~TDataSetReportData() override;
  TDataSetReportData(const TDataSetReportData&) = delete;
  TDataSetReportData& operator=(const TDataSetReportData&) = delete;
  void First() override;
  void Next() override;
  bool Eof() const override;
  bool HasField(const QString& name) const override;
  QVariant Value(const QString& name) const override;

 private:
  vedrix::TDataSet& dataset_;
  vedrix::TBookmark start_;
  mutable std::map<QString, vedrix::TField*> fields_;
};

// The report variables ("rTitle", "rLead", "rComment"), by name.
using TReportVariables = std::map<QString, QString>;

}  // namespace zazo::reports
