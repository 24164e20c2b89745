// The statement object: prepare hands the parsed query to the execution
// engine with the caller's wishes, a second prepare starts from a new query,
// parameters bind in text order from field definitions and a record buffer
// and start NULL on every execution, transactions run on the directory, and
// plan lines, callbacks and errors reach the caller.
#include <gtest/gtest.h>

#include <cstring>

#include "sql/sql_test_util.h"

namespace vedrix::sql_testing {
namespace {

// A parameter record: per value a flag byte and the value bytes, described
// by field definitions with their offsets.
class TParamRecord {
 public:
  // The four bytes are stored even when present is false, so an absent value still has content
  // that a reader ignoring the flag would pick up.
  void AddInteger(std::int32_t value, bool present = true) {
    TFieldDefinition d;
    d.DataType = dtINTEGER;
    d.DataSize = 4;
    Add(d, present, &value, 4);
  }
  void AddString(const std::string& value, bool present = true) {
    TFieldDefinition d;
    d.DataType = dtSTRING;
    // The declared size counts the terminating zero, so "two" is described as 4 bytes. The copy
    // below carries that zero, which keeps size and bytes in step.
    d.DataSize = static_cast<std::uint16_t>(value.size() + 1);
    std::string bytes = value + '\0';
    Add(d, present, bytes.data(), bytes.size());
  }
  // A BLOB or memo: length and the 1-based handle of its bytes.
  void AddBlob(TEngineSubType sub_type, std::int32_t length, std::int32_t handle, bool present = true) {
    TFieldDefinition d;
    d.DataType = dtBLOB;
    d.SubType = sub_type;
    // The field holds just the two 4-byte numbers, so its size is 8 however long the blob is. The
    // blob's own bytes travel separately, in the list given to Parameters.
    d.DataSize = 8;
    std::uint8_t bytes[8];
    std::memcpy(bytes, &length, 4);
    std::memcpy(bytes + 4, &handle, 4);
    Add(d, present, bytes, 8);
  }
  // The count is taken at the moment of the call, so a value added later needs a new call. The
  // blob list is a view: the array behind it has to outlive the execution.
  TStatementParameters Parameters(std::span<const std::string_view> blobs = {}) const {
    return {static_cast<std::uint16_t>(defs_.size()), defs_, buffer_, blobs};
  }
  // Both members are public so that a test can damage a record after building it, by changing a
  // flag byte or cutting the buffer short while the definitions still describe the full layout.
  std::vector<TFieldDefinition> defs_;
  std::vector<std::uint8_t> buffer_;

 private:
  void Add(TFieldDefinition d, bool present, const void* value, std::size_t size) {
    // The offset is read before anything is appended, so it points at the flag byte and the value
    // starts one byte later. Two integers get offsets 0 and 5 in a 10-byte buffer. Being 16 bits
    // wide, it can only describe records whose fields start below 65536.
    d.Offset = static_cast<std::uint16_t>(buffer_.size());
    buffer_.push_back(present ? 1 : 0);
    const auto* p = static_cast<const std::uint8_t*>(value);
    buffer_.insert(buffer_.end(), p, p + size);
    defs_.push_back(d);
  }
};

// The helpers look at a run from both sides: Execute reads back what reached the engine object
// execution_, and ExecuteFailureCode checks what the caller sees when a run is refused.
class QueryStatementTest : public TSqlTest {
 protected:
  std::vector<std::string> Execute(const TStatementParameters& params) {
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement_->ExecuteStatement(result, params, false, plan);
    // The values come from the engine object and not from the statement, so they describe this run
    // only if the run got as far as the engine.
    return execution_.ParameterValues;
  }
  // Gives the code of the error that an execution without parameters raises. The message must
  // contain message_part and the error must name the directory's database. A run that raises
  // nothing is recorded as a test failure and gives 0, and an exception of another type passes
  // through to the test framework.
  std::int32_t ExecuteFailureCode(const std::string& message_part) {
    TDataCursorBase* result = nullptr;
    std::string plan;
    try {
      statement_->ExecuteStatement(result, {}, false, plan);
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_NE(e.ErrorMessage().find(message_part), std::string::npos) << e.ErrorMessage();
      EXPECT_EQ(e.ErrorDatabaseName(), directory_->ProperDataDirectoryName());
      return e.ErrorCode();
    }
    ADD_FAILURE() << "executed without error";
    return 0;
  }
};

using Values = std::vector<std::string>;

TEST_F(QueryStatementTest, ParametersBindInTextOrderAndStartNullOnEveryExecution) {
  // The four markers stand in SET, in WHERE and inside a nested SELECT, so the order must hold
  // across clauses and query levels.
  Prepare("UPDATE t SET a = ?, b = ? WHERE c = ? AND d IN (SELECT e FROM u WHERE f = ?)");
  EXPECT_EQ(statement_->ParametersCount(), 4);

  TParamRecord all;
  all.AddInteger(1);
  all.AddString("two");
  all.AddInteger(3);
  all.AddInteger(4);
  all.AddInteger(5);  // a fifth value has no parameter
  EXPECT_EQ(Execute(all.Parameters()), (Values{"1", "two", "3", "4"}));

  // Binding two leaves the others NULL, not at the last execution's values.
  TParamRecord two;
  two.AddInteger(10);
  // The bytes of 20 are in the buffer but the flag is 0, so NULL is expected here for a different
  // reason than for the third and fourth parameters, which get no value at all.
  two.AddInteger(20, /*present=*/false);
  EXPECT_EQ(Execute(two.Parameters()), (Values{"10", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(Execute({}), (Values{"NULL", "NULL", "NULL", "NULL"}));
  // One run with surplus values, one with too few and one with none all count as executions:
  // neither surplus nor shortage is an error.
  EXPECT_EQ(execution_.Executed, 3);
}

TEST_F(QueryStatementTest, FlagByteOtherThanOneIsNullWhateverTheValue) {
  Prepare("SELECT a FROM t WHERE a = ?");
  TParamRecord record;
  record.AddInteger(42);
  for (std::uint8_t flag : {0, 2, 255}) {
    // The record has one field at offset 0, so byte 0 is its flag.
    record.buffer_[0] = flag;
    EXPECT_EQ(Execute(record.Parameters()), (Values{"NULL"})) << int(flag);
  }
  // The bytes of 42 were never touched, so setting the flag back to 1 is enough to make the value
  // appear again.
  record.buffer_[0] = 1;
  EXPECT_EQ(Execute(record.Parameters()), (Values{"42"}));
}

TEST_F(QueryStatementTest, BlobAndMemoValuesArriveByLengthAndHandle) {
  Prepare("INSERT INTO t VALUES (?, ?, ?)");
  // The second blob needs its explicit length: it begins with a zero byte, and built from the bare
  // literal the view would be empty.
  const std::string_view blobs[] = {"memo text", std::string_view("\0\1\2", 3)};
  TParamRecord record;
  record.AddBlob(stMEMO, 9, 1);
  record.AddBlob(stNONE, 3, 2);
  record.AddBlob(stMEMO, 0, 1);  // an empty memo is an empty text
  // A memo gains a terminating zero and a plain BLOB does not: 9 bytes of memo arrive as 10, 3
  // bytes of BLOB stay 3. The third value has length 0 with a valid handle, so the length decides
  // and only the terminator arrives. The middle string states its size, 7 characters of prefix
  // plus 3 bytes, because it contains a zero.
  EXPECT_EQ(Execute(record.Parameters(blobs)),
            (Values{std::string("blob[10]memo text") + '\0', std::string("blob[3]\0\1\2", 10),
                    std::string("blob[1]") + '\0'}));
}

TEST_F(QueryStatementTest, ValuesOutsideTheBufferOrWithoutHandleAreRefused) {
  Prepare("INSERT INTO t VALUES (?)");
  TDataCursorBase* result = nullptr;
  std::string plan;
  struct Case {
    const char* what;
    TParamRecord record;
  };
  TParamRecord short_buffer;
  short_buffer.AddInteger(7);
  // An integer takes 5 bytes, flag included. Cutting to 3 leaves the flag and half of the value,
  // so the field starts inside the buffer and ends outside it.
  short_buffer.buffer_.resize(3);
  TParamRecord bad_handle;
  // Handles count from 1 and the run below passes a single blob, so handle 2 is one past the end.
  bad_handle.AddBlob(stMEMO, 4, 2);
  TParamRecord too_long;
  // The handle is valid here, but the length claims 100 bytes of a blob that has 4.
  too_long.AddBlob(stNONE, 100, 1);
  const std::string_view one_blob[] = {"abcd"};
  for (auto* record : {&short_buffer, &bad_handle, &too_long}) {
    try {
      statement_->ExecuteStatement(result, record->Parameters(one_blob), false, plan);
      ADD_FAILURE() << "bound a value that is not there";
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_SQLEXEC);
      EXPECT_NE(e.ErrorMessage().find("parameter 1"), std::string::npos) << e.ErrorMessage();
    }
  }
  // All three were refused while binding, before the engine was asked to run anything.
  EXPECT_EQ(execution_.Executed, 0);
}

TEST_F(QueryStatementTest, ParameterWhereTheMatrixForbidsItIsRefused) {
  struct Case {
    const char* sql;
    std::int32_t column;
  };
  // Columns count from 1 and point at the marker itself: in the first text "SELECT a, " takes ten
  // characters, so the question mark is at 11.
  for (const Case& c : {Case{"SELECT a, ? FROM t", 11}, Case{"SELECT a FROM t GROUP BY ?", 26},
                        Case{"SELECT a FROM t HAVING COUNT(*) > ?", 35},
                        Case{"SELECT a FROM t ORDER BY ?", 26},
                        Case{"CREATE TABLE t (a INT DEFAULT ?)", 31},
                        Case{"CREATE TABLE t (a INT TEXT INDEX (a) STOP WORDS ?)", 49}}) {
    TParseFailure f = Fail(c.sql);
    EXPECT_EQ(f.Code, VEDRIX_SQLPARSE) << c.sql;
    EXPECT_NE(f.Message.find("?"), std::string::npos) << c.sql << ": " << f.Message;
    EXPECT_EQ(f.Column, c.column) << c.sql;
  }
  // Where the matrix allows it: WHERE, ON, VALUES and SET.
  EXPECT_EQ(Prepare("SELECT a FROM t JOIN u ON u.k = ? WHERE a = ?").Parsed().FQueryType, skSelect);
  // Markers in ON and in WHERE add up to one count for the statement.
  EXPECT_EQ(statement_->ParametersCount(), 2);
}

TEST_F(QueryStatementTest, SecondPrepareParsesTheNewTextAlone) {
  Prepare("SELECT a, b FROM t WHERE a = ?");
  TDataQuery* first = statement_->DataQuery();
  EXPECT_EQ(statement_->ParametersCount(), 1);
  TDataQuery& second = Prepare("DELETE FROM u");
  EXPECT_EQ(Summary(second), "DELETE | from=u");
  EXPECT_EQ(statement_->StatementType(), skDelete);
  EXPECT_EQ(statement_->ParametersCount(), 0);
  EXPECT_EQ(statement_->TableName(), "u");
  EXPECT_EQ(execution_.Prepared, 2);
  // The engine has to be given the new query: the pointer from the first prepare is dangling by
  // now.
  EXPECT_EQ(execution_.PreparedQuery, &second);
  (void)first;  // freed by the second prepare
  EXPECT_EQ(Execute({}), Values{});
}

TEST_F(QueryStatementTest, FailedPrepareLeavesNothingToExecute) {
  Prepare("SELECT a FROM t WHERE a = ?");
  Fail("SELECT a FROM t WHERE a = ? garbage");
  // The failing text differs from the good one only by its tail, yet the earlier query is not kept
  // as a fallback: the statement counts as unprepared and has no parameters.
  EXPECT_FALSE(statement_->Prepared());
  EXPECT_EQ(statement_->ParametersCount(), 0);
  EXPECT_EQ(ExecuteFailureCode("not been prepared"), VEDRIX_SQLEXEC);
  // The refusal comes from the statement itself, so the engine never saw a run.
  EXPECT_EQ(execution_.Executed, 0);
  // A later prepare works again.
  Prepare("SELECT a FROM t");
  EXPECT_EQ(Execute({}), Values{});
}

TEST_F(QueryStatementTest, LiveWishAndRowLimitReachSelectOnly) {
  statement_->SetWantLiveResult(true);
  statement_->SetMaxNumOfRows(5);
  Prepare("SELECT a FROM t");
  EXPECT_TRUE(execution_.PreparedWantLive);
  EXPECT_EQ(execution_.PreparedMaxRows, 5);
  statement_->SetWantLiveResult(false);
  Prepare("SELECT a FROM t");
  EXPECT_FALSE(execution_.PreparedWantLive);
  Prepare("UPDATE t SET a = 1");
  // The wish was last set to false and the row limit is still 5, yet the engine sees true and -1
  // for an UPDATE: neither setting is passed on for this kind.
  EXPECT_TRUE(execution_.PreparedWantLive);
  EXPECT_EQ(execution_.PreparedMaxRows, -1);
  statement_->SetMaxNumOfRows(7);
  // A limit set after preparation is written into the query already prepared, without a new
  // prepare.
  EXPECT_EQ(statement_->DataQuery()->Prepared().FMaxNumOfRows, 7);
}

TEST_F(QueryStatementTest, TableNameAndLocaleOfEachKind) {
  struct Case {
    const char* sql;
    const char* table;
  };
  // The name comes back without database prefix, brackets or extension. DROP INDEX gives the table
  // and not the index, RENAME gives the old name, and a SELECT gives an empty name even when it
  // has an INTO target.
  for (const Case& c : {Case{"INSERT INTO db\\[t.dat] VALUES (1)", "t"}, Case{"UPDATE t SET a = 1", "t"},
                        Case{"DELETE FROM t", "t"}, Case{"CREATE TABLE x (a INT)", "x"},
                        Case{"DROP INDEX db\\x.i", "x"}, Case{"RENAME TABLE x TO y", "x"},
                        Case{"SELECT a INTO r FROM t", ""}, Case{"START TRANSACTION", ""},
                        Case{"COMMIT", ""}}) {
    Prepare(c.sql);
    EXPECT_EQ(statement_->TableName(), c.table) << c.sql;
    EXPECT_EQ(statement_->LocaleID(), 0) << c.sql;
  }
  Prepare("SELECT a FROM t LOCALE CODE 1031");
  EXPECT_EQ(statement_->LocaleID(), 1031);
}

TEST_F(QueryStatementTest, SourceTableNamesKeepTheirDirectory) {
  // The four sources are a bare name, a bracketed relative path, a name in the Memory database and
  // a quoted absolute path with an alias.
  TDataQuery& q = Prepare("SELECT a FROM t, [sub/u.DAT], Memory\\m, \"/data/x.dat\" y");
  ASSERT_EQ(q.Parsed().FSourceTables.size(), 4u);
  std::string own = dir_.Path();
  EXPECT_EQ(q.Parsed().FSourceTables[0]->DirectoryName(), own);
  EXPECT_EQ(q.Parsed().FSourceTables[1]->TableName(), "u");
  // A relative directory stays as written and is not joined to the statement's own directory,
  // which only the bare name receives.
  EXPECT_EQ(q.Parsed().FSourceTables[1]->DirectoryName(), "sub");
  EXPECT_EQ(q.Parsed().FSourceTables[1]->AliasName(), "u");
  EXPECT_EQ(q.Parsed().FSourceTables[2]->DirectoryName(), "Memory");
  EXPECT_EQ(q.Parsed().FSourceTables[3]->TableName(), "x");
  EXPECT_EQ(q.Parsed().FSourceTables[3]->DirectoryName(), "/data");
  EXPECT_EQ(q.Parsed().FSourceTables[3]->AliasName(), "y");
}

TEST_F(QueryStatementTest, TransactionsRunOnTheDirectory) {
  Prepare("START TRANSACTION");
  EXPECT_EQ(Execute({}), Values{});
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_EQ(execution_.Executed, 0);  // needs no execution engine
  // The same prepared START TRANSACTION is run again without a new prepare, so the error depends
  // on the directory's state at execution and not on the text.
  EXPECT_EQ(ExecuteFailureCode("Transaction already in progress for " +
                               directory_->ProperDataDirectoryName() + " database"),
            VEDRIX_SQLEXEC);
  Prepare("COMMIT FLUSH");
  Execute({});
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(ExecuteFailureCode("No transaction in progress for " +
                               directory_->ProperDataDirectoryName() + " database"),
            VEDRIX_SQLEXEC);
  // The failed second COMMIT left no transaction open, so ROLLBACK has nothing to end either.
  Prepare("ROLLBACK");
  EXPECT_EQ(ExecuteFailureCode("No transaction in progress"), VEDRIX_SQLEXEC);
  Prepare("START TRANSACTION");
  Execute({});
  Prepare("ROLLBACK WORK");
  Execute({});
  EXPECT_FALSE(directory_->InTransaction());
}

TEST_F(QueryStatementTest, PlanLinesWrapAtEightyColumnsAndJoinWithCrLf) {
  Prepare("SELECT a FROM t");
  const std::string long_line =
      "The expression: t.alpha = u.alpha AND t.beta = u.beta AND t.gamma = u.gamma AND t.delta = "
      "u.delta";
  execution_.PlanToWrite = {"Query Plan", "", long_line, std::string(100, 'x')};
  TDataCursorBase* result = nullptr;
  std::string plan;
  statement_->ExecuteStatement(result, {}, true, plan);
  const std::vector<std::string>& lines = statement_->Plan();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "");
  // The text up to and including the space after the third AND is exactly 80 characters. The break
  // falls behind that space, which stays at the end of the first part.
  EXPECT_EQ(lines[2],
            "The expression: t.alpha = u.alpha AND t.beta = u.beta AND t.gamma = u.gamma AND \r\n"
            "t.delta = u.delta");
  // With no space to break at, the run of 100 is cut hard at 80 and leaves 20. A wrapped line
  // remains a single entry of Plan(), which is why four lines went in and four came out.
  EXPECT_EQ(lines[3], std::string(80, 'x') + "\r\n" + std::string(20, 'x'));
  // CR LF stands between entries and not after the last one. The empty entry shows as two breaks
  // in a row.
  EXPECT_EQ(plan, "Query Plan\r\n\r\n" + lines[2] + "\r\n" + lines[3]);
  // Without a plan request the text stays empty.
  statement_->ExecuteStatement(result, {}, false, plan);
  // The variable still held the previous plan, so this also shows that a run without the request
  // clears the caller's string.
  EXPECT_EQ(plan, "");
}

TEST_F(QueryStatementTest, RowsAffectedAndSaveResultComeFromTheExecution) {
  Prepare("DELETE FROM t");
  execution_.RowsToReport = 12;
  Execute({});
  EXPECT_EQ(statement_->RowsAffected(), 12);
  // The time varies from run to run, so only its sign can be checked.
  EXPECT_GE(statement_->ExecutionTime(), 0.0);
  statement_->SaveResultToTable("db2", "copy");
  EXPECT_EQ(execution_.SavedTo, "db2|copy");
}

// Records each call in the object its client data pointer names, so a test can tell which client
// was reached. Abort and Lost also change their reference arguments, which shows that a hook's
// answer travels back through the forwarder to the caller.
struct Calls {
  std::vector<std::string> seen;
  static void Abort(void* c, std::uint16_t p, bool& abort) {
    static_cast<Calls*>(c)->seen.push_back("abort" + std::to_string(p));
    abort = true;
  }
  static void Progress(void* c, std::uint16_t p) {
    static_cast<Calls*>(c)->seen.push_back("progress" + std::to_string(p));
  }
  static void Stepped(void* c, const std::string& s, std::uint16_t p) {
    static_cast<Calls*>(c)->seen.push_back(s + std::to_string(p));
  }
  static void Lost(void* c, std::uint8_t cause, const std::string& s, bool& go_on, bool& stop) {
    static_cast<Calls*>(c)->seen.push_back("lost" + std::to_string(cause) + s);
    go_on = false;
    stop = true;
  }
  static void Log(void* c, const std::string& s) { static_cast<Calls*>(c)->seen.push_back("log:" + s); }
};

TEST_F(QueryStatementTest, CallbackForwardersReachTheInstalledHooksAndTheirClientData) {
  TQueryStatement& s = *statement_;
  bool abort = false, go_on = true, stop = false;
  // Nothing installed: nothing happens.
  s.DoAbortProgress(10, abort);
  // With no hook installed the flags must come back as they went in, since nobody is there to
  // decide them.
  s.DoDataLost(1, "x", go_on, stop);
  EXPECT_FALSE(abort);
  EXPECT_TRUE(go_on);

  Calls first, second;
  s.SetAbortProgressCallback(&first, &Calls::Abort);
  s.SetProgressCallback(&first, &Calls::Progress);
  s.SetSteppedProgressCallback(&first, &Calls::Stepped);
  s.SetDataLostCallback(&first, &Calls::Lost);
  s.SetLogCallback(&first, &Calls::Log);
  s.DoAbortProgress(10, abort);
  s.DoProgress(20);
  s.DoSteppedProgress("step", 30);
  s.DoDataLost(2, "ctx", go_on, stop);
  EXPECT_TRUE(abort);
  EXPECT_FALSE(go_on);
  EXPECT_TRUE(stop);
  // The log hook was installed with first as its client. After this call the same hook must report
  // to second, without being installed again.
  s.CheckCallbacks(&second);
  s.DoLog("moved");
  EXPECT_EQ(first.seen, (Values{"abort10", "progress20", "step30", "lost2ctx"}));
  EXPECT_EQ(second.seen, (Values{"log:moved"}));
  // Clearing the hook makes DoLog do nothing, so the list of second stays at the one entry it has.
  s.SetLogCallback(nullptr, nullptr);
  s.DoLog("gone");
  EXPECT_EQ(second.seen.size(), 1u);
}

TEST_F(QueryStatementTest, StatementRegistersWithItsDirectoryAndIsAHandle) {
  EXPECT_EQ(directory_->QueryStatementCount(), 1u);
  EXPECT_TRUE(TSafeObject::IsObject(statement_->Handle(), THandleType::Statement));
  // Copied while the statement lives, because the check after the reset needs the number and can
  // no longer ask the statement for it.
  THandle handle = statement_->Handle();
  {
    // Construction alone enters a statement in the directory's list and the end of the scope takes
    // it out, without any prepare.
    TQueryStatement other(*directory_, execution_);
    EXPECT_EQ(directory_->QueryStatementCount(), 2u);
  }
  EXPECT_EQ(directory_->QueryStatementCount(), 1u);
  statement_.reset();
  EXPECT_EQ(directory_->QueryStatementCount(), 0u);
  EXPECT_FALSE(TSafeObject::IsObject(handle, THandleType::Statement));
}

TEST_F(QueryStatementTest, ResetFreesTheQueryAndExecuteIsRefusedAfterIt) {
  Prepare("SELECT a FROM t WHERE a = ?");
  statement_->Reset();
  // Unlike a failed prepare, Reset is the caller's own request, but it ends in the same state: no
  // query, no parameters, and execution refused with the same message.
  EXPECT_EQ(statement_->DataQuery(), nullptr);
  EXPECT_EQ(statement_->ParametersCount(), 0);
  EXPECT_EQ(ExecuteFailureCode("not been prepared"), VEDRIX_SQLEXEC);
  // Preparing again builds new parts.
  Prepare("SELECT a FROM t");
  EXPECT_NE(statement_->DataQuery(), nullptr);
}

TEST_F(QueryStatementTest, RightsAreCheckedByKindAndExtraTablesAreKept) {
  struct Seen {
    std::vector<int> rights;
    static void Check(void* c, TDataDirectory*, std::uint8_t right) {
      // Stored as int so that the list compares with, and prints as, numbers instead of
      // characters.
      static_cast<Seen*>(c)->rights.push_back(right);
    }
  } seen;
  session_->SetCheckRightsCallback(&seen, &Seen::Check);
  for (const char* sql : {"DELETE FROM t", "EMPTY TABLE t", "OPTIMIZE TABLE t", "START TRANSACTION",
                          "RENAME TABLE t TO u"}) {
    Prepare(sql).CheckRights(directory_);
  }
  // Five statements give four entries: START TRANSACTION asks for no right, and EMPTY TABLE asks
  // for the same one as DELETE.
  EXPECT_EQ(seen.rights, (std::vector<int>{drDelete, drDelete, drMaintain, drRename}));
  // The callback holds the address of a local variable, so it has to be removed before the test
  // ends and seen goes away.
  session_->SetCheckRightsCallback(nullptr, nullptr);

  TDataQuery& q = Prepare("SELECT a FROM t");
  TExpContextObject* extra = q.AddExtraSourceTable("sub/other.dat");
  ASSERT_EQ(q.Prepared().FExtraTables.size(), 1u);
  // The prepared query owns the extra table and the caller gets a plain pointer to it, valid only
  // as long as that entry exists.
  EXPECT_EQ(extra, q.Prepared().FExtraTables[0].get());
  EXPECT_EQ(q.Prepared().FExtraTables[0]->TableName(), "other");
  EXPECT_EQ(q.Prepared().FExtraTables[0]->DirectoryName(), "sub");
}

}  // namespace
}  // namespace vedrix::sql_testing
