// Shared pieces of the SQL execution tests: the local execution engine, an
// engine with a local session on a scratch folder open as directory "db",
// statements run end to end through NewDataStatement with typed parameter
// values, and readers that show a table's rows as text and check its index
// trees.
//
// In the remote run of a program (remote_suite.h) the directory the tests
// work on is a client of a loopback server serving the same folder, so
// every statement and cursor made on `directory_` goes to the server. The
// engine then acts as a server; the fixture's own local session (used for
// the checks of the files) is marked as running inside the engine, so that
// it keeps resolving names as a local session does.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_test_util.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/btree/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/field_conversion.h"
#include "engine/sql/change_execution.h"
#include "engine/sql/definition_execution.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_interface.h"
#include "remote_suite.h"

namespace vedrix::sql_testing {

// One parameter value: NULL, an integer, a float, a text or a date.
struct TNull {
  TEngineDataType Type = dtINTEGER;  // the type the NULL is bound with
};
struct TDateParam {
  std::int32_t Days = 0;  // the engine's day count (1 January of year 1 is day 1)
};
using TParam = std::variant<TNull, std::int32_t, double, std::string, TDateParam>;

// What a failed statement raised.
struct TFailure {
  TEngineErrorCode Code = 0;
  std::string Message;
  std::int32_t Line = 0;  // where the statement's text is at fault (0: nowhere)
  std::int32_t Column = 0;
};

class TExecutionTest : public ::testing::Test {
 protected:
  TExecutionTest() {
    engine_.ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    local_directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    directory_ = local_directory_;
    if (test::RemoteSuite()) {
      engine_.SetIsServer(true);
      session_->SetInsideEngine(true);
      loopback_ = std::make_unique<test::TLoopbackDatabase>(engine_, dir_.Path());
      directory_ = &loopback_->NewClient();
    }
  }
  ~TExecutionTest() override {
    loopback_.reset();
    engine_.SetIsServer(false);
  }

  // A new statement on `directory` (the test's own when null).
  std::unique_ptr<TStatementInterface> NewStatement(TDataDirectory* directory = nullptr) {
    return NewDataStatement(directory != nullptr ? *directory : *directory_, execution_);
  }

  // Prepares and executes `sql` on a new statement of `directory` (the
  // test's own when null); returns RowsAffected.
  std::int32_t Run(const std::string& sql, const std::vector<TParam>& params = {},
                   TDataDirectory* directory = nullptr) {
    auto statement = NewStatement(directory);
    if (prepare_hook_) prepare_hook_(*statement);
    statement->PrepareStatement(sql);
    Execute(*statement, params);
    return statement->RowsAffected();
  }

  // Binds `params` (one TFieldDefinition each, values in one buffer) and
  // executes; returns the result cursor of a SELECT (the statement's).
  static TCursorInterface* Execute(TStatementInterface& statement, const std::vector<TParam>& params,
                                   std::string* plan_text = nullptr) {
    std::vector<TFieldDefinition> definitions;
    std::vector<std::uint8_t> buffer;
    for (const TParam& param : params) {
      TFieldDefinition d;
      d.Offset = static_cast<std::uint16_t>(buffer.size());
      std::vector<std::uint8_t> value;
      if (std::holds_alternative<std::int32_t>(param)) {
        d.DataType = dtINTEGER;
        value.resize(4);
        const std::int32_t v = std::get<std::int32_t>(param);
        std::memcpy(value.data(), &v, 4);
      } else if (std::holds_alternative<double>(param)) {
        d.DataType = dtFLOAT;
        value.resize(8);
        const double v = std::get<double>(param);
        std::memcpy(value.data(), &v, 8);
      } else if (std::holds_alternative<TDateParam>(param)) {
        d.DataType = dtDATE;
        value.resize(4);
        const std::int32_t v = std::get<TDateParam>(param).Days;
        std::memcpy(value.data(), &v, 4);
      } else if (std::holds_alternative<std::string>(param)) {
        d.DataType = dtSTRING;
        const std::string& v = std::get<std::string>(param);
        value.assign(v.begin(), v.end());
        value.push_back(0);
      } else {
        d.DataType = std::get<TNull>(param).Type;
        value.resize(d.DataType == dtBCD ? 34 : 8);
      }
      d.DataSize = static_cast<std::uint16_t>(value.size());
      buffer.push_back(std::holds_alternative<TNull>(param) ? 0 : 1);
      buffer.insert(buffer.end(), value.begin(), value.end());
      definitions.push_back(d);
    }
    std::string plan;
    TCursorInterface* result = statement.ExecuteStatement(
        TStatementParameters{.Count = static_cast<std::uint16_t>(definitions.size()),
                             .Params = definitions,
                             .Buffer = buffer,
                             .BlobValues = {}},
        plan_text != nullptr, plan);
    if (plan_text != nullptr) *plan_text = plan;
    return result;
  }

  // The visible rows of a SELECT result from its start, each as its values
  // joined by "|" (texts as in Rows).
  static std::vector<std::string> ResultRows(TCursorInterface* result) {
    auto& cursor = *result;
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row;
      bool first = true;
      for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
        if (cursor.Layout().GetFieldDefinitionByPos(pos)->Hidden) continue;
        if (!first) row += "|";
        first = false;
        row += FieldText(cursor, pos, record.data());
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Runs `sql`, which must fail with an engine error.
  TFailure Fail(const std::string& sql, const std::vector<TParam>& params = {}) {
    TFailure failure;
    try {
      Run(sql, params);
      ADD_FAILURE() << "ran without error: " << sql;
    } catch (const EVEDRIXEngineError& e) {
      failure = {e.ErrorCode(), e.ErrorMessage(), e.ErrorLine(), e.ErrorColumn()};
    }
    return failure;
  }

  // Runs `sql`, which must fail with `code` and a message that holds
  // `fragment`.
  void ExpectRefused(const std::string& sql, TEngineErrorCode code, const std::string& fragment) {
    TFailure f = Fail(sql);
    EXPECT_EQ(f.Code, code) << sql;
    EXPECT_NE(f.Message.find(fragment), std::string::npos) << sql << ": " << f.Message;
  }

  // A cursor opened on table `name` of `directory` (the test's own when
  // null), shared.
  std::unique_ptr<TCursorInterface> Open(const std::string& name, TDataDirectory* directory = nullptr) {
    auto cursor = NewDataCursor(directory != nullptr ? *directory : *directory_);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }

  // A local cursor on table `name` of the folder, for what only the local
  // cursor reads from the table's files.
  std::unique_ptr<TLocalDataCursor> OpenLocal(const std::string& name) {
    auto cursor = std::make_unique<TLocalDataCursor>(*local_directory_);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }

  // The rows of the table in primary-index order, each as its values joined
  // by "|" ("NULL" for a null value, canonical texts otherwise).
  std::vector<std::string> Rows(const std::string& name, TDataDirectory* directory = nullptr) {
    auto cursor = Open(name, directory);
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      std::string row;
      for (std::int32_t pos = 1; pos <= cursor->Layout().FieldCount(); ++pos) {
        if (pos > 1) row += "|";
        row += FieldText(*cursor, pos, record.data());
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::string FieldText(TCursorInterface& cursor, std::int32_t pos, const std::uint8_t* record) {
    const TFieldDefinition& field = *cursor.Layout().GetFieldDefinitionByPos(pos);
    if (field.DataType == dtBLOB) {
      std::vector<std::uint8_t> copy(record, record + cursor.Layout().RecordSize());
      const std::int32_t size = cursor.OpenBlob(static_cast<std::uint16_t>(pos), copy.data(), 1);
      std::string bytes(static_cast<std::size_t>(size), '\0');
      cursor.GetBlob(static_cast<std::uint16_t>(pos), copy.data(), 0, bytes.data(), size);
      cursor.FreeBlob(static_cast<std::uint16_t>(pos), copy.data());
      return size == 0 ? "NULL" : bytes;
    }
    std::vector<std::uint8_t> value(kConvertBufferSize + 64, 0);
    bool blank = false;
    cursor.Layout().GetField(pos, record, value.data(), blank);
    if (blank) return "NULL";
    // BCD values as floats: their text would follow the process's decimal
    // separator.
    TEngineDataType type = field.DataType;
    std::uint16_t size = field.DataSize;
    if (type == dtBCD) {
      ConvertFieldValue(dtBCD, size, field.DataDecimals, dtFLOAT, 8, 0,
                        std::span<std::uint8_t>(value.data(), kConvertBufferSize));
      type = dtFLOAT;
      size = 8;
    }
    if (type != dtSTRING &&
        !ConvertFieldValue(type, size, field.DataDecimals, dtSTRING,
                           kConvertBufferSize, 0, std::span<std::uint8_t>(value.data(), kConvertBufferSize)))
      return "?";
    return reinterpret_cast<const char*>(value.data());
  }

  // Every index tree of the table (primary and secondary) verifies and holds
  // one key per record; the trees are read from the files through the local
  // directory, the table's own verify runs where the tests' statements run.
  void ExpectIndexesVerify(const std::string& name) {
    auto cursor = OpenLocal(name);
    TDataTable& table = *cursor->DataTable();
    const std::int32_t records = cursor->TotalRecordCount();
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
      TIndexTree tree(table, pos, cursor.get());
      EXPECT_TRUE(tree.VerifyTree(records)) << name << " index " << int(pos);
    }
    cursor.reset();
    // The table's own verify finds nothing either.
    auto verify = NewDataCursor(*directory_);
    verify->SetTableName(name);
    verify->SetExclusive(true);
    std::string findings;
    verify->SetLogCallback(&findings, [](void* data, const std::string& line) {
      *static_cast<std::string*>(data) += line + "\n";
    });
    EXPECT_TRUE(verify->RepairTable(true, false, false, true, false, false)) << name << ":\n" << findings;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TLocalDataSession* session_ = nullptr;
  // The folder opened by the local session.
  TDataDirectory* local_directory_ = nullptr;
  TLocalQueryExecution execution_;
  // The remote run's server and client (declared after the engine and the
  // execution, freed before them).
  std::unique_ptr<test::TLoopbackDatabase> loopback_;
  // Where the tests' statements and cursors go: the local directory, or
  // the loopback client's.
  TDataDirectory* directory_ = nullptr;
  // Called on each statement before it is prepared (callbacks, flags).
  std::function<void(TStatementInterface&)> prepare_hook_;
};

}  // namespace vedrix::sql_testing
