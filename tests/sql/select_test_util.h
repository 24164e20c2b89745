// Shared pieces of the SELECT execution tests: an engine with one local
// session, a scratch folder open as directory "db" and a second scratch
// folder as the session's private folder, tables of integer and string
// columns made and filled through the cursor, statements run through the
// local execution engine, and results read back as text rows.
//
// In the remote run of a program (remote_suite.h) the directory the tests
// work on is a client of a loopback server serving the same folder: the
// tables are made and filled, and the statements run, on the server. The
// engine then acts as a server; the fixture's local session is marked as
// running inside the engine, so that it keeps acting as a local session.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/file_test_util.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/fixed_codec.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_interface.h"
#include "remote_suite.h"

namespace vedrix::select_testing {

// A column of a test table: an INTEGER, or a string of `length` characters.
struct TColumn {
  std::string Name;
  std::uint16_t Length = 0;  // 0: INTEGER
};

// One value per column, nullopt for NULL.
using TValues = std::vector<std::optional<std::string>>;

inline std::string Join(const TValues& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i].value_or("NULL");
  return out;
}

class SelectTest : public ::testing::Test {
 protected:
  SelectTest() {
    engine_.ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    session_->SetPrivateDirectory(private_.Path());
    local_directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    directory_ = local_directory_;
    if (test::RemoteSuite()) {
      engine_.SetIsServer(true);
      session_->SetInsideEngine(true);
      loopback_ = std::make_unique<test::TLoopbackDatabase>(engine_, dir_.Path());
      directory_ = &loopback_->NewClient();
    }
    statement_ = NewStatement();
  }
  ~SelectTest() override {
    statement_.reset();
    loopback_.reset();
    engine_.SetIsServer(false);
  }

  // The statement as the local kind, for cases that read its query model.
  TQueryStatement& Local() { return dynamic_cast<TQueryStatement&>(*statement_); }

  // A new statement on the test's directory.
  std::unique_ptr<TStatementInterface> NewStatement() { return NewDataStatement(*directory_, execution_); }

  // Creates `name` with the columns; `indexes` lists secondary indexes as
  // column positions (1-based); `primary` the primary key's positions.
  void CreateTable(const std::string& name, const std::vector<TColumn>& columns,
                   const std::vector<std::vector<std::uint16_t>>& indexes = {},
                   const std::vector<std::uint16_t>& primary = {}) {
    std::vector<TFieldDefinition> fields;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      TFieldDefinition f;
      f.FieldNum = static_cast<std::uint16_t>(i + 1);
      f.FieldName = columns[i].Name;
      f.DataType = columns[i].Length == 0 ? dtINTEGER : dtSTRING;
      f.Length = columns[i].Length;
      fields.push_back(f);
    }
    TIndexSlots slots{};
    for (std::size_t k = 0; k < primary.size(); ++k) slots[0].KeyFields[k] = primary[k];
    if (!primary.empty()) slots[0].KeyUnique = true;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      slots[i + 1].IndexName = "ix" + std::to_string(i + 1);
      for (std::size_t k = 0; k < indexes[i].size(); ++k) slots[i + 1].KeyFields[k] = indexes[i][k];
    }
    auto cursor = NewDataCursor(*directory_);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->CreateTable(TTableParams{}, fields, static_cast<std::uint8_t>(indexes.size()), slots);
  }

  void Insert(const std::string& name, const std::vector<TValues>& rows) {
    auto owner = NewDataCursor(*directory_);
    TCursorInterface& cursor = *owner;
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    for (const TValues& values : rows) {
      cursor.InitRecord(record.data());
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto field = static_cast<std::int32_t>(i + 1);
        if (!values[i]) {
          cursor.Layout().PutField(field, record.data(), nullptr);
          continue;
        }
        if (cursor.Layout().GetFieldDefinitionByPos(field)->DataType == dtINTEGER) {
          std::uint8_t v[4];
          EncodeInt32(v, std::stoi(*values[i]));
          cursor.Layout().PutField(field, record.data(), v);
        } else {
          cursor.Layout().PutField(field, record.data(), values[i]->c_str());
        }
      }
      cursor.AppendRecord(record.data());
    }
  }

  void Prepare(const std::string& sql, bool live = false, std::int32_t max_rows = -1) {
    statement_->SetWantLiveResult(live);
    statement_->SetMaxNumOfRows(max_rows);
    statement_->PrepareStatement(sql);
  }

  // Executes the prepared statement with integer parameters.
  TCursorInterface* Execute(const std::vector<std::optional<std::int32_t>>& params = {},
                            std::string* plan = nullptr) {
    std::vector<TFieldDefinition> defs;
    std::vector<std::uint8_t> buffer(params.size() * 5);
    for (std::size_t i = 0; i < params.size(); ++i) {
      TFieldDefinition d;
      d.DataType = dtINTEGER;
      d.DataSize = 4;
      d.Offset = static_cast<std::uint16_t>(i * 5);
      defs.push_back(d);
      buffer[i * 5] = params[i] ? 1 : 0;
      if (params[i]) EncodeInt32(buffer.data() + i * 5 + 1, *params[i]);
    }
    TStatementParameters p;
    p.Count = static_cast<std::uint16_t>(params.size());
    p.Params = defs;
    p.Buffer = buffer;
    std::string text;
    TCursorInterface* result = statement_->ExecuteStatement(p, plan != nullptr, text);
    if (plan != nullptr) *plan = text;
    return result;
  }

  // The rows of a result cursor from its start, each as "v1,v2,...".
  static std::vector<std::string> Rows(TCursorInterface& cursor) {
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    std::uint8_t value[1040];
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      TValues values;
      for (std::int32_t f = 1; f <= cursor.Layout().FieldCount(); ++f) {
        const TFieldDefinition* d = cursor.Layout().GetFieldDefinitionByPos(f);
        if (d->Hidden) continue;
        bool blank = true;
        std::memset(value, 0, sizeof value);
        cursor.Layout().GetField(f, record.data(), value, blank);
        if (blank) {
          values.push_back(std::nullopt);
        } else if (d->DataType == dtINTEGER) {
          values.push_back(std::to_string(DecodeInt32(value)));
        } else if (d->DataType == dtBOOLEAN) {
          values.push_back(value[0] != 0 ? "True" : "False");
        } else {
          values.push_back(std::string(reinterpret_cast<const char*>(value)));
        }
      }
      rows.push_back(Join(values));
    }
    return rows;
  }

  std::vector<std::string> Query(const std::string& sql, const std::vector<std::optional<std::int32_t>>& params = {}) {
    Prepare(sql);
    return Rows(*Execute(params));
  }

  // The engine error a statement raises when prepared and executed.
  std::pair<TEngineErrorCode, std::string> Failure(const std::string& sql) {
    try {
      Prepare(sql);
      Execute();
    } catch (const EVEDRIXEngineError& e) {
      return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, ""};
  }

  static std::size_t FileCount(const std::string& path) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path),
                                                  std::filesystem::directory_iterator()));
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  testing_files::TScratchDir private_;
  TLocalDataSession* session_ = nullptr;
  // The folder opened by the local session.
  TDataDirectory* local_directory_ = nullptr;
  TLocalQueryExecution execution_;
  // The remote run's server and client.
  std::unique_ptr<test::TLoopbackDatabase> loopback_;
  // Where the tables are made and the statements run.
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TStatementInterface> statement_;
};

inline std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace vedrix::select_testing
