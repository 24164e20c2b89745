// A prepared SELECT of one row by its key, executed again and again with a
// new key each time, side by side in one run: on a local session, through a
// remote session against a database server on the loopback interface, and
// (when the program was built with libpq and the machine has PostgreSQL's
// server programs) against a private PostgreSQL server on the loopback
// interface answering the same prepared SELECT. Each reports p50 and p99
// in microseconds as counters.
//
// The local and remote rows both execute the statement and read the row
// from its result cursor (the remote one with one record-block request).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/request_codes.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/database_server.h"
#include "engine/server/client/remote_statement.h"
#include "engine/server/server/statement_handlers.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "bench_server.h"

#ifdef VEDRIX_HAVE_LIBPQ
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#endif

namespace vedrix {
namespace {

// Measures the latency of fetching one row by primary key through interchangeable back ends. A
// lazily built shared database is filled over a local session and also served over loopback, so
// the local and remote benchmarks read the same rows; the PostgreSQL benchmark builds a matching
// table in its own cluster. Each benchmark prepares once, then times key choice, binding,
// execution and fetch per iteration, collecting the samples for the percentile counters. All of
// them step through the keys in the same order, which keeps the access pattern equal.
constexpr int kRows = 10000;
constexpr const char* kSelect = "SELECT id, name, pay FROM person WHERE id = ?";

// Builds the value for the single ? in kSelect: one four-byte integer in slot 0. The length given
// to SetValue matches DataSize, so both must change together if the key type does.
TParameterList KeyParameter(std::int32_t key) {
  TParameterList list;
  TFieldDefinition definition;
  definition.DataType = dtINTEGER;
  definition.DataSize = 4;
  list.Add(definition);
  std::uint8_t value[4];
  EncodeInt32(value, key);
  list.SetValue(0, value, 4);
  return list;
}

// Sorts the caller's samples in place and picks by zero-based rank: with 1,000 samples p50 is
// element 500 and p99 element 990. An empty list returns early, since there would be no element to
// index.
void ReportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// One engine, one database folder with the table, and one server on it.
struct TBenchDatabase {
  // The order matters: the folders exist before the engine and server use them, and the statement
  // handlers are installed before the server starts, so no client can connect ahead of them. Fill
  // comes last and needs only the engine.
  TBenchDatabase() {
    folder = std::filesystem::temp_directory_path() / ("vedrix-remote-sql-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "db");
    engine.Initialize("vedrix.lck");
    engine.SetIsServer(true);
    server = bench::MakeBenchServer(engine, folder, "db", folder / "db");
    auto handlers = StandardDataHandlers();
    RegisterStatementHandlers(*handlers);
    InstallDataHandlers(*server, handlers);
    server->StartMainServer();
    Fill();
  }
  // The server goes first, so that it is gone before its files are removed. Removal errors are
  // dropped because a destructor must not throw.
  ~TBenchDatabase() {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The table, filled by SQL on a local session.
  void Fill() {
    TLocalDataSession* session = StartLocalDataSession(engine);
    session->SetInsideEngine(true);  // a local session, not a server's
    TDataDirectory* directory = session->OpenDataDirectory("", (folder / "db").string(), false, false, false);
    TLocalQueryExecution execution;
    // Each call prepares and executes a fresh statement with no parameters, and the statement is
    // destroyed on return. The result pointer is ignored because the statements run here return no
    // rows.
    const auto run = [&](const std::string& sql) {
      TQueryStatement statement(*directory, execution);
      statement.PrepareStatement(sql);
      TDataCursorBase* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, {}, false, plan);
    };
    run("CREATE TABLE person (id INTEGER, name VARCHAR(30), pay FLOAT, PRIMARY KEY (id))");
    // One transaction covers all the inserts, so the 10,000 rows are not committed one by one.
    run("START TRANSACTION");
    for (int i = 1; i <= kRows; ++i) {
      // Row 3 becomes (3, 'person 3', 4.500000), as std::to_string writes six decimals. The
      // PostgreSQL table uses the same formula; change both together.
      run("INSERT INTO person VALUES (" + std::to_string(i) + ", 'person " + std::to_string(i) + "', " +
          std::to_string(i * 1.5) + ")");
    }
    run("COMMIT");
    session->CloseDataDirectory(directory, false);
  }

  std::filesystem::path folder;
  TDataEngine engine;
  std::unique_ptr<TDataServer> server;
};

// The static is built on the first call and kept until program exit, so repeated runs of a
// benchmark function do not fill the table again.
TBenchDatabase& Database() {
  static TBenchDatabase database;
  return database;
}

void BM_LocalPreparedSelectOneRow(benchmark::State& state) {
  TBenchDatabase& bench = Database();
  TLocalDataSession* session = StartLocalDataSession(bench.engine);
  session->SetInsideEngine(true);
  TDataDirectory* directory =
      session->OpenDataDirectory("", (bench.folder / "db").string(), false, false, false);
  TLocalQueryExecution execution;
  {
    // The inner scope destroys the statement before the directory it refers to is closed.
    TQueryStatement statement(*directory, execution);
    statement.PrepareStatement(kSelect);
    std::vector<double> micros;
    std::int32_t key = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      // Cycles through 1 to kRows: 0 gives 1, 9,999 gives 10,000, and 10,000 wraps to 1. Every key
      // therefore matches a row that Fill inserted.
      key = key % kRows + 1;
      const TParameterList parameters = KeyParameter(key);
      TDataCursorBase* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, parameters.StatementParameters(), false, plan);
      // The reference cast throws std::bad_cast if the result is some other cursor type. The
      // buffer allocation below is part of the timed work.
      auto& cursor = dynamic_cast<TLocalDataCursor&>(*result);
      std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
      cursor.SetToBegin();
      if (cursor.GetNextRecord(record.data()) != 0) state.SkipWithError("row not found");
      benchmark::DoNotOptimize(record.data());
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ReportPercentiles(state, micros);
  }
  session->CloseDataDirectory(directory, false);
}
BENCHMARK(BM_LocalPreparedSelectOneRow)->UseRealTime();

void BM_RemotePreparedSelectOneRow(benchmark::State& state) {
  TBenchDatabase& bench = Database();
  TRemoteSettings settings;
  settings.Port = bench.server->MainPort();
  settings.UserName = "bench";
  settings.Password = "pw";
  TRemoteSession client(settings);
  client.Connect();
  client.Login();
  // Opens the database by a hand-packed request, using the name under which the server was set up.
  // The handle is unpacked after the exception check and before the request is ended.
  client.StartRemoteRequest();
  client.SetRequestCode(REQUEST_OPENDATADIR);
  client.BeginPack();
  client.Request().PackString("db");
  client.Request().PackBoolean(false);
  client.EndPack();
  client.SendReceive();
  client.CheckForException();
  const std::int32_t directory = client.Reply().UnpackInt32();
  client.EndRemoteRequest();
  {
    TRemoteStatement statement(client, directory);
    statement.PrepareStatement(kSelect);
    // The handle is read once after preparing and used for every execution in the loop, which
    // relies on it staying the same.
    const std::int32_t cursor = statement.ResultSetInfo().CursorHandle;
    std::vector<double> micros;
    std::int32_t key = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      key = key % kRows + 1;
      std::string plan;
      statement.ExecuteStatement(KeyParameter(key), false, plan);
      // The row: one record block from the result's first record.
      client.StartRemoteRequest();
      client.SetRequestCode(REQUEST_READFIRSTRECORDBLOCK);
      client.BeginPack();
      // The cursor handle goes first, then the number of records wanted.
      client.Request().PackInt32(cursor);
      client.Request().PackInt32(1);
      client.EndPack();
      client.SendReceive();
      client.CheckForException();
      // Only the leading status word is unpacked, with zero meaning success; the record bytes are
      // not decoded here.
      if (client.Reply().UnpackWord() != 0) state.SkipWithError("row not found");
      client.EndRemoteRequest();
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ReportPercentiles(state, micros);
  }
  // The statement's scope has ended by now, so its destructor ran while the session was still
  // logged in.
  client.Logout();
}
BENCHMARK(BM_RemotePreparedSelectOneRow)->UseRealTime();


#ifdef VEDRIX_HAVE_LIBPQ
// A private PostgreSQL server for the run: a new cluster in a scratch
// folder, listening on 127.0.0.1 only, with the same table and rows. The
// server programs refuse to run as root; then they run as the "postgres"
// user of the machine. Anything missing leaves `error` set.
struct TPostgres {
  // Failures set the error text and return instead of throwing, so the destructor still runs and
  // cleans up whatever was created.
  TPostgres() {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vedrix-pg-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error = "no scratch folder";
      return;
    }
    folder = pattern;
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
      const passwd* user = ::getpwnam("postgres");
      // mkdtemp gives access to the owner only, so the folder must change hands before initdb can
      // write to it as the other user.
      if (user == nullptr || ::chown(pattern, user->pw_uid, user->pw_gid) != 0) {
        error = "no postgres user to run the server as";
        return;
      }
    }
    prefix = as_root ? "runuser -u postgres -- " : "";
    const std::string bin = "/usr/lib/postgresql/15/bin/";
    const std::string data = folder.string() + "/data";
    // Trust authentication is why the connection string below carries no password.
    if (std::system((prefix + bin + "initdb -D " + data + " -A trust -U bench --no-sync >/dev/null 2>&1").c_str()) !=
        0) {
      error = "initdb failed (PostgreSQL's server programs missing?)";
      return;
    }
    // Gives a port from 40000 to 59999; process id 123456 yields 43456. Later instances in the
    // same process get the same port, so the destructor waits for the old server process to end.
    port = 40000 + static_cast<int>(::getpid() % 20000);
    pid = ::fork();
    if (pid == 0) {
      // The exec replaces the shell, so pid belongs to the launched command itself rather than to
      // a shell around it.
      const std::string command = "exec " + prefix + bin + "postgres -D " + data + " -k " + folder.string() +
                                  " -h 127.0.0.1 -p " + std::to_string(port) +
                                  " -c fsync=off -c synchronous_commit=off >/dev/null 2>&1";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=bench dbname=postgres";
    // Retries while the server starts, pausing 50 ms up to 200 times, so about 10 seconds at least
    // before giving up. A failed attempt still returns an object that PQfinish must free.
    for (int i = 0; i < 200 && connection == nullptr; ++i) {
      PGconn* attempt = PQconnectdb(conninfo.c_str());
      if (PQstatus(attempt) == CONNECTION_OK) {
        connection = attempt;
      } else {
        PQfinish(attempt);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (connection == nullptr) {
      error = "the PostgreSQL server did not start";
      return;
    }
    Exec("CREATE TABLE person (id INTEGER PRIMARY KEY, name VARCHAR(30), pay FLOAT)");
    Exec("INSERT INTO person SELECT i, 'person ' || i, i * 1.5 FROM generate_series(1, " + std::to_string(kRows) +
         ") AS i");
    // Gives the planner statistics on the new rows before the SELECT is prepared.
    Exec("ANALYZE person");
    // PostgreSQL writes the placeholder as $1; with no type list given, it infers the type from
    // the id column.
    PGresult* prepared = PQprepare(connection, "one", "SELECT id, name, pay FROM person WHERE id = $1", 1, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) error = PQerrorMessage(connection);
    PQclear(prepared);
  }
  // Each step checks that its resource exists, as construction may have stopped early. The child
  // is reaped before its folder is deleted.
  ~TPostgres() {
    if (connection != nullptr) PQfinish(connection);
    if (pid > 0) {
      // A fast shutdown through the server's own control program, then
      // the process that started it.
      std::system((prefix + "/usr/lib/postgresql/15/bin/pg_ctl -D " + folder.string() +
                   "/data stop -m fast >/dev/null 2>&1")
                      .c_str());
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  // A failure is recorded but does not stop later statements, and a later success does not clear
  // it; the benchmark checks once after construction.
  void Exec(const std::string& sql) {
    PGresult* result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQerrorMessage(connection);
    PQclear(result);
  }

  std::filesystem::path folder;
  std::string prefix;
  pid_t pid = -1;
  int port = 0;
  PGconn* connection = nullptr;
  std::string error;
};

void BM_PostgresPreparedSelectOneRow(benchmark::State& state) {
  Database();  // the same machine state as the other rows
  // Local to the function, so each time the library calls it, for instance to settle the iteration
  // count, a new cluster is set up outside the timed loop.
  TPostgres postgres;
  if (!postgres.error.empty()) {
    state.SkipWithError(postgres.error.c_str());
    return;
  }
  std::vector<double> micros;
  std::int32_t key = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    key = key % kRows + 1;
    // The key travels in text format, and the string must outlive the call because values only
    // points into it.
    const std::string text = std::to_string(key);
    const char* values[] = {text.c_str()};
    PGresult* result = PQexecPrepared(postgres.connection, "one", 1, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1) state.SkipWithError("row not found");
    benchmark::DoNotOptimize(PQgetvalue(result, 0, 1));
    PQclear(result);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, micros);
}
BENCHMARK(BM_PostgresPreparedSelectOneRow)->UseRealTime();
#else
// Keeps the benchmark's name in the results, marked with the reason it did not run.
void BM_PostgresPreparedSelectOneRow(benchmark::State& state) {
  state.SkipWithError("not built: libpq (libpq-dev) was not found");
}
BENCHMARK(BM_PostgresPreparedSelectOneRow);
#endif

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
