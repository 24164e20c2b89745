// The five balance queries of the time-recording program on the engine, run
// per day change: on a local directory, and through a session of a loopback
// database server on the same engine. Shared by the benchmarks that set them
// beside SQLite or beside each other.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_setup.h"
#include "bench/day_change_timing.h"
#include "bench/sql_bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/client/remote_directory.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "tests/sql/day_table_fixture.h"

namespace vedrix::bench {

// One integer parameter for the engine's statements.
struct TIntParameter {
  TFieldDefinition Definition;
  std::uint8_t Buffer[5] = {1, 0, 0, 0, 0};
  TIntParameter() {
    Definition.DataType = dtINTEGER;
    Definition.DataSize = 4;
  }
  TStatementParameters Bind(std::int32_t value) {
    EncodeInt32(Buffer + 1, value);
    TStatementParameters p;
    p.Count = 1;
    p.Params = std::span<const TFieldDefinition>(&Definition, 1);
    p.Buffer = Buffer;
    return p;
  }
};

// The queries over `table` prepared once on `directory`, timed per day change.
inline void RunLocalBalanceQueries(benchmark::State& state, TDataDirectory& directory, const std::string& table,
                                   const std::vector<day_table::TDay>& days) {
  TLocalQueryExecution execution;
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  for (const std::string& sql : day_table::BalanceQueries(table, 5)) {
    statements.push_back(std::make_unique<TQueryStatement>(directory, execution));
    statements.back()->PrepareStatement(day_table::EngineText(sql));
  }
  TIntParameter parameter;
  TimeDayChanges(state, days, [&](const day_table::TDay& d) {
    std::int64_t rows = 0;
    for (std::size_t q = 0; q < statements.size(); ++q) {
      const std::vector<std::int32_t> values = BalanceParameters(q, d);
      TDataCursorBase* result = nullptr;
      std::string plan;
      statements[q]->ExecuteStatement(result, values.empty() ? TStatementParameters{} : parameter.Bind(values[0]),
                                      false, plan);
      rows += ReadAllRows(result);
    }
    return rows;
  }, true);
}

// The same statements through a remote session: a loopback server (its work
// folder a fresh one named by `prefix`) serves `folder` as `database`; each
// execution runs on the server, which takes the read locks, and the rows come
// back through the result cursor.
inline void RunRemoteBalanceQueries(benchmark::State& state, const char* prefix, const std::string& database,
                                    const std::filesystem::path& folder, const std::string& table,
                                    const std::vector<day_table::TDay>& days) {
  TDataEngine& engine = SharedEngine();
  const std::string work = FreshFolder(prefix, "server");
  {
    std::unique_ptr<TDataServer> server = MakeBenchServer(engine, work, database, folder);
    server->StartMainServer();
    TRemoteSettings settings;
    settings.Port = server->MainPort();
    settings.UserName = "bench";
    settings.Password = "pw";
    TRemoteSession transport(settings);
    transport.Connect();
    transport.Login();
    TRemoteDataSession* session = StartRemoteDataSession(engine, transport);
    TDataDirectory* directory = session->OpenDataDirectory(database, "", false, false, false);
    {
      TLocalQueryExecution execution;
      std::vector<std::unique_ptr<TStatementInterface>> statements;
      for (const std::string& sql : day_table::BalanceQueries(table, 5)) {
        statements.push_back(NewDataStatement(*directory, execution));
        statements.back()->PrepareStatement(day_table::EngineText(sql));
      }
      TIntParameter parameter;
      std::vector<std::uint8_t> record;
      TimeDayChanges(state, days, [&](const day_table::TDay& d) {
        std::int64_t rows = 0;
        for (std::size_t q = 0; q < statements.size(); ++q) {
          const std::vector<std::int32_t> values = BalanceParameters(q, d);
          std::string plan;
          TCursorInterface* result = statements[q]->ExecuteStatement(
              values.empty() ? TStatementParameters{} : parameter.Bind(values[0]), false, plan);
          record.resize(static_cast<std::size_t>(result->Layout().RecordSize()));
          result->SetToBegin();
          while (result->GetNextRecord(record.data()) == 0) ++rows;
        }
        return rows;
      }, true);
    }
    session->CloseDataDirectory(directory, false);
    engine.CloseDataSession(session);
    transport.Logout();
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
}

}  // namespace vedrix::bench
