// Preparation and execution of INSERT ... VALUES: the target table (the
// query's first source table) is opened for writing, the target columns and
// the values are checked against it, and each execution appends one record
// whose columns take the values (the value-into-column rule below).
//
// Value into column: a NULL value leaves the column null; a BLOB column
// receives the value's bytes (a text without its terminating zero); any
// other column takes at most 513 bytes of the value, converted to the
// column's type when the types differ ("Internal error: type mismatch
// between column ... in INSERT statement" when they do not convert).
//
// TChangeTransaction is the transaction of a data-changing statement:
// outside a user transaction the statement runs in a transaction of its own,
// restricted to the target table and committed every COMMIT INTERVAL rows
// and at the end; inside a user transaction it commits only with COMMIT
// INTERVAL. RowsAffected counts the committed rows of an own transaction.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>

#include "engine/cursor/cursor_interface.h"
#include "engine/expr/evaluator.h"
#include "engine/sql/data_query.h"

namespace vedrix {

// REQUIRES: Query is a parsed INSERT ... VALUES. Opens the target table,
// expands an all-columns target list, checks the columns against the table
// ("Only columns from the table being updated can be assigned a value" and
// the error for an unknown column), their number against the values ("The
// number of columns must match match the number of values") and the types
// of the values. Errors are prepare errors (11949 with position).
void PrepareInsertValuesQuery(TDataQuery& Query);

// REQUIRES: PrepareInsertValuesQuery succeeded. Appends the record inside
// the statement's transaction; RowsAffected is 1 once the row counts as
// changed (committed in an own transaction). Cursor errors (key violation,
// required value, limits, locks) pass through and roll an own transaction
// back.
void ExecuteInsertValuesQuery(TDataQuery& Query);

// The target columns of INSERT or UPDATE against the target `Table`: an
// all-columns list is expanded, each column is bound to the table's field
// ("Only columns from the table being updated can be assigned a value" for a
// column of another source table) and the number of columns must equal the
// number of values.
void VerifyUpdateFields(TDataQuery& Query, TSourceTable& Table);

// Verifies each value and checks it against its column. `Resolver` binds the
// column references of UPDATE values (null: a value cannot read a column).
void VerifyUpdateValues(TDataQuery& Query, bool AllowUnknownTypes, void* ResolverData,
                        bool (*Resolver)(void*, TExpToken*));

// The value-into-column rule: puts the evaluated `Value` into the column
// `Field` of `Record`, a record buffer of `Target`. UPDATE empties a BLOB
// (rather than dropping it) for NULL and truncates it before writing.
void PutValue(TDataQuery& Query, TCursorInterface& Target, std::uint8_t* Record,
              const TUpdateField& Field, const TUpdateValue& Value);

// Where INSERT values read columns: RecordData, handed with ClientData to
// Reader (none for INSERT ... VALUES).
struct TValueSource {
  const std::uint8_t* RecordData = nullptr;
  void* ClientData = nullptr;
  pEvaluateFieldCallback Reader = nullptr;
};

// Builds a new record of `Target` in `Record` (defaults, then each value put
// into its column) and appends it; a failure releases the record's BLOB
// values and passes on.
void AppendValues(TDataQuery& Query, TCursorInterface& Target, std::uint8_t* Record, const TValueSource& Source);

// UPDATE and DELETE (update_delete_execution.cc). Preparation opens the
// source tables (the target for writing), binds the SET columns and values,
// verifies WHERE and the joins. Execution first fixes the set of target
// records (the candidate rows of WHERE and the joins, each target record
// once), then changes them inside the statement's transaction, so a change
// never moves a record into or out of the walk. False when the progress
// callback aborted (rows of earlier interval commits stay).
void PrepareUpdateDeleteQuery(TDataQuery& Query);
bool ExecuteUpdateDeleteQuery(TDataQuery& Query);

// INSERT ... SELECT (insert_select_execution.cc): the SELECT is the query's
// first sub-query, executed (into a result table of its own) before
// ExecuteInsertSelectQuery runs, so a SELECT of the target table reads a
// copy of its rows. False when the progress callback aborted.
void PrepareInsertSelectQuery(TDataQuery& Query);
bool ExecuteInsertSelectQuery(TDataQuery& Query);

// The progress reports of a statement's row loop: percent of the rows done,
// reported to the statement's abort-progress callback whenever it grew by
// the directory's progress step.
class TChangeProgress {
 public:
  TChangeProgress(TQueryStatement& Statement, std::int64_t TotalRows);
  // Before row `RowNumber` (1-based); true when the callback asked to abort.
  bool Abort(std::int64_t RowNumber);
  // After a loop that ran through: a last report of 100 unless given.
  void Finish();

 private:
  TQueryStatement& statement_;
  double total_;
  std::int32_t step_;
  std::int32_t last_reported_ = 0;
};

class TChangeTransaction {
 public:
  // Starts the own transaction, restricted to the target table, unless the
  // target's directory is in a transaction already. Without COMMIT INTERVAL
  // an own transaction commits every min(2 x the engine's data buffer size
  // div the record length, the engine's data buffer count) rows.
  TChangeTransaction(TDataQuery& Query, TCursorInterface& Target);
  // Rolls an own transaction back unless Finish or Abort ended it (the way
  // out of a failed statement): rows of earlier interval commits stay.
  ~TChangeTransaction();
  TChangeTransaction(const TChangeTransaction&) = delete;
  TChangeTransaction& operator=(const TChangeTransaction&) = delete;

  // One more row changed; commits when the interval is reached (keeping the
  // transaction and its locks).
  void RowChanged();
  // The end of a statement that ran through: the final commit of an own
  // transaction (its locks released).
  void Finish();
  // The end of a statement stopped by its progress callback: an own
  // transaction is rolled back to its last interval commit.
  void Abort();

  std::int32_t RowsAffected() const { return rows_affected_; }
  // The statement started the transaction (and ends it).
  bool Own() const { return own_; }

  // The end of a row loop: Abort when it was aborted, else Finish and the
  // last progress report; RowsAffected goes to the query.
  void End(bool Aborted, TChangeProgress& Progress);

 private:
  void Commit(bool ReleaseLocks);

  TDataQuery& query_;
  TCursorInterface& target_;
  TDataDirectory& directory_;
  bool own_ = false;            // the statement started the transaction
  bool ended_ = false;          // an own transaction was committed or rolled back
  bool interval_commits_ = false;
  std::int32_t interval_ = 0;
  std::int32_t count_ = 0;
  std::int32_t rows_affected_ = 0;
};

}  // namespace vedrix
