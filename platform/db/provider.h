// TDataSetProvider: the framework's data provider. It reads the rows of a
// dataset into a delta (delta_dataset.h) and applies the rows a client
// changed there back through the dataset's provider interface
// (provider_support.h), the way the framework's resolver does:
//
//   1. When the dataset is in no transaction, one is started for the run
//      (PSStartTransaction) and ended afterwards (PSEndTransaction: commit
//      when the errors stayed within MaxErrors, else roll back).
//   2. For each changed row, in order, the delta is put on the row and the
//      dataset asked to write it (PSUpdateRecord). When it leaves the row to
//      the provider, the provider writes it as an SQL statement with "?"
//      parameters (PSIsSQLSupported, PSGetTableName, PSGetQuoteChar,
//      PSGetKeyFields, PSExecuteStatement), finding the row by its values as
//      read (UpdateMode); a statement that touches no row fails with "Datensatz nicht gefunden oder von einem anderen Benutzer
//      geändert".
//   3. A row that fails becomes an update error (PSGetUpdateException),
//      which OnUpdateError may answer with skip, abort or retry; each failed
//      row counts, and more than MaxErrors end the run (-1: no limit).
//
// Thread-compatible: one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/delta_dataset.h"
#include "platform/db/params.h"
#include "platform/db/provider_support.h"

namespace vedrix {

// Which fields of a row as read must still match for the provider's own
// statement to touch it: every field that can be compared (BLOBs cannot),
// the key fields and the changed ones, or the key fields only. Without key
// fields the dataset's every comparable field is used.
enum class TUpdateMode : std::uint8_t { upWhereAll, upWhereChanged, upWhereKeyOnly };

// What an OnUpdateError handler answers for a failed row: count it and go
// on, count it and end the run (rolled back), try the row again (the
// handler may have given it new values), or count it as written.
enum class TResolverResponse : std::uint8_t { rrSkip, rrAbort, rrApply, rrIgnore };

class TDataSetProvider {
 public:
  using TUpdateErrorEvent = std::function<void(TDeltaDataSet& delta, EUpdateError& error, TUpdateKind update_kind,
                                               TResolverResponse& response)>;

  // A failed row of the last ApplyUpdates.
  struct TRowError {
    int Row;
    TUpdateKind Kind;
    std::string Message;
    std::int32_t ErrorCode;
    std::int32_t PreviousError;
  };

  // REQUIRES: `dataset` offers the provider interface ("Die Datenmenge
  // bietet keine Provider-Schnittstelle" otherwise).
  explicit TDataSetProvider(TDataSet& dataset);

  TDataSet& DataSet() const { return dataset_; }
  IProviderSupport& Support() const { return support_; }

  // Reads every row of the dataset (opened for the read when it is closed,
  // and closed again) into a new delta of unmodified rows. An open dataset
  // is reset first, so the rows are read afresh.
  std::unique_ptr<TDeltaDataSet> GetRecords();
  // Writes the changed rows of `delta`; answers how many failed. Rows that
  // failed are listed in Errors().
  int ApplyUpdates(TDeltaDataSet& delta, int max_errors);
  const std::vector<TRowError>& Errors() const { return errors_; }

  // The dataset's command: its text and parameters are handed over first
  // when given, then it runs; answers the parameters as the dataset has
  // them afterwards.
  TParams Execute(const std::string& command_text, const TParams* params);
  // Parameters for the next read.
  void SetParams(const TParams& params) { support_.PSSetParams(params); }
  TParams GetParams();
  // The dataset's indexes of the given types (all for 0).
  std::vector<std::unique_ptr<TIndexDef>> IndexDefs(TIndexOptions types);

  TUpdateMode UpdateMode = TUpdateMode::upWhereAll;
  TUpdateErrorEvent OnUpdateError;

 private:
  void ApplyRow(TDeltaDataSet& delta, TUpdateKind kind);
  // Writes the current row of `delta` as an SQL statement.
  void ResolveWithSQL(TDeltaDataSet& delta, TUpdateKind kind);

  TDataSet& dataset_;
  IProviderSupport& support_;
  std::vector<TRowError> errors_;
};

}  // namespace vedrix
