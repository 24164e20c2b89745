// The provider interface: what a data provider (provider.h) asks of the
// dataset it reads and writes through. A dataset offers it by deriving from
// IProviderSupport; the answers given here are the framework's own, which a
// dataset overrides where it knows better (its table name, its key fields,
// how to run a statement, how to bracket a transaction, how to write one
// row of a delta).
//
// Also here: EUpdateError, the error a provider reports for a row it could
// not apply, and the framework's SQL utility routines that find a
// statement's table and ORDER BY in its text.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/field_defs.h"
#include "platform/db/params.h"
#include "platform/exceptions.h"

namespace vedrix {

class TDataSet;

// A row of a delta failed: the message of the error behind it, that error's
// code (0 when it has none), the code of the update error reported before it
// in the same run (0 for the first), and the original exception.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& message, std::string context, std::int32_t error_code,
               std::int32_t previous_error, std::exception_ptr original)
      : EDatabaseError(message),
        context_(std::move(context)),
        error_code_(error_code),
        previous_error_(previous_error),
        original_(std::move(original)) {}

  const std::string& Context() const { return context_; }
  std::int32_t ErrorCode() const { return error_code_; }
  std::int32_t PreviousError() const { return previous_error_; }
  const std::exception_ptr& OriginalException() const { return original_; }

 private:
  std::string context_;
  std::int32_t error_code_;
  std::int32_t previous_error_;
  std::exception_ptr original_;
};

class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;

  // ---- what the dataset is ----
  virtual std::string PSGetQuoteChar() { return "\""; }
  virtual bool PSIsSQLBased() { return false; }
  // Whether the provider may write changes as SQL statements.
  virtual bool PSIsSQLSupported() { return false; }
  virtual std::string PSGetTableName() { return {}; }
  // ";"-separated fields that identify a row; empty when unknown.
  virtual std::string PSGetKeyFields() { return {}; }
  // The index the dataset's rows are in (the caller owns it), or nullptr.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  // The dataset's indexes; the provider picks the types it asks for
  // (PickIndexDefs).
  virtual std::vector<std::unique_ptr<TIndexDef>> PSGetIndexDefs() { return {}; }

  // ---- the command and its parameters ----
  virtual void PSSetCommandText(const std::string& text) { (void)text; }
  // The dataset's parameters, or nullptr when it has none. The dataset
  // keeps them.
  virtual const TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams& params) { (void)params; }
  // Runs the dataset's command. The framework cannot.
  virtual void PSExecute();
  // Before the provider reads the rows again.
  virtual void PSReset() {}

  // ---- transactions and statements ----
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool commit) { (void)commit; }
  // Runs `sql` with the values of `params` (nullptr: none) and answers the
  // rows it affected. With `result_set` the dataset the statement produced
  // is handed to the caller. The framework cannot run SQL.
  virtual int PSExecuteStatement(const std::string& sql, const TParams* params,
                                 std::unique_ptr<TDataSet>* result_set = nullptr);

  // ---- applying a delta ----
  // Writes the current row of `delta` as `update_kind`; false when the
  // dataset leaves it to the provider.
  virtual bool PSUpdateRecord(TUpdateKind update_kind, TDataSet& delta) {
    (void)update_kind;
    (void)delta;
    return false;
  }
  // The update error for `error` (the exception raised while a row was
  // applied); `previous` is the update error of the row before, or nullptr.
  // The framework keeps an update error's context and code and gives every
  // other exception the code 0.
  virtual std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr error, const EUpdateError* previous);
};

// The items of `defs` whose options meet `types` (all of them when `types`
// is 0).
std::vector<std::unique_ptr<TIndexDef>> PickIndexDefs(std::vector<std::unique_ptr<TIndexDef>> defs, TIndexOptions types);

// ---- SQL utility routines ----

// The one table a statement reads or writes: the name after FROM of a
// SELECT (empty when it reads several, by a comma or a JOIN), after UPDATE,
// after INSERT INTO and after DELETE FROM. Delimiters ("", []) are removed.
// Empty when the text is none of these.
std::string GetTableNameFromSQL(std::string_view sql);

// The ORDER BY columns of a SELECT as an index definition (Fields, and
// DescFields for the columns sorted descending), or nullptr when the text
// has no ORDER BY or sorts by an expression. A column given by its position
// (ORDER BY 2) is named from `dataset`'s fields; a qualified name loses its
// qualifier. With `dataset` open every column must be one of its fields.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, const TDataSet* dataset);

}  // namespace vedrix
