// Engine errors: every message template filled from the last-error record,
// the 254-character cut, the rules of the last-error record and the pending
// error numbers, the exception's copy of the record, and the translators.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/error_messages.h"
#include "platform/os_error.h"

namespace vedrix {
namespace {

// Checks how the engine turns an error code and a context into a last-error record, a message text
// and a thrown exception. Tests take two routes: SetLastError fills the record directly and
// GetErrorString renders it, while Raise goes through RaiseError and hands back the exception with
// its own copy of the record. OS and socket error numbers wait as pending values on the calling
// thread until a raise moves them into the record. GoogleTest builds a new fixture for each test,
// so no test inherits the record of another engine_, and engine_ is the one registered engine
// object while its test runs.
class EngineErrorTest : public ::testing::Test {
 protected:
  TDataEngineBase engine_;

  // Raises through the engine and returns the exception it threw.
  EVEDRIXEngineError Raise(TEngineErrorCode code, const TErrorContext& context = {}) {
    try {
      engine_.RaiseError(code, context);
    } catch (const EVEDRIXEngineError& e) {
      // Returning by value copies the exception out before the handler ends, so a caller can
      // compare it with the engine's record or with the result of a later raise.
      return e;
    }
    // ADD_FAILURE records the failure without leaving the function. FAIL would not compile here,
    // because it expands to a plain return and this helper returns a value. The exception built
    // below merely satisfies the return type once the test has already failed.
    ADD_FAILURE() << "RaiseError returned";
    return EVEDRIXEngineError(code);
  }
};

TErrorContext FullContext() {
  return {.RemoteName = "srv.example",
          .UserName = "anna",
          .DatabaseName = "Sales",
          .TableName = "customer",
          .FieldName = "Name",
          .IndexName = "ByName",
          .Message = "bad token",
          .ProcedureName = "Nightly",
          .EventName = "Backup",
          .Line = 3,
          .Column = 17};
}

// One row of the expected error table. An empty constant stands for a code that has a message text
// but no symbolic name, as with 11299 to 11307; it is not a wildcard, since the test compares it
// like any other value.
struct ExpectedMessage {
  TEngineErrorCode code;
  const char* constant;
  const char* text;
};

// Every code of the error table, filled from FullContext() with OS error 1117.
const ExpectedMessage kExpectedMessages[] = {
    {0, "VEDRIX_NONE", "An unknown error occurred"},
    {8705, "VEDRIX_BOF", "Beginning of table 'customer' unexpectedly encountered"},
    {8706, "VEDRIX_EOF", "End of table 'customer' unexpectedly encountered"},
    {8708, "VEDRIX_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table 'customer'"},
    {8709, "VEDRIX_NOCURRREC", "No current record in the table 'customer'"},
    {8710, "VEDRIX_RECNOTFOUND", "Record not found in the table 'customer'"},
    {8711, "VEDRIX_ENDOFBLOB", "End of BLOB field in the table 'customer' reached prematurely"},
    {8961, "VEDRIX_HEADERCORRUPT", "Header information corrupt in the table 'customer'"},
    {8962, "VEDRIX_FILECORRUPT", "Data record buffers corrupt in the table 'customer'"},
    {8963, "VEDRIX_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'customer'"},
    {8965, "VEDRIX_INDEXCORRUPT", "Index page buffers corrupt in the table 'customer'"},
    {9217, "VEDRIX_READERR", "Error reading from the table or backup file 'customer'"},
    {9218, "VEDRIX_WRITEERR", "Error writing to the table or backup file 'customer'"},
    {9477, "VEDRIX_RECTOOBIG", "Maximum record size exceeded in the table 'customer'"},
    {9479, "VEDRIX_TABLEFULL", "The table 'customer' is full and cannot contain any more data"},
    {9480, "VEDRIX_DATABASEFULL", "The database 'Sales' is full and cannot contain any more tables"},
    {9482, "VEDRIX_INTERNALLIMIT", "Too many filters defined for the table 'customer'"},
    {9487, "VEDRIX_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table 'customer'"},
    {9492, "VEDRIX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table 'customer'"},
    {9494, "VEDRIX_OPENBLOBLIMIT", "Too many BLOBs opened in the table 'customer'"},
    {9498, "VEDRIX_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table 'customer'"},
    {9729, "VEDRIX_KEYVIOL", "Duplicate key found in the index 'ByName' of the table 'customer'"},
    {9730, "VEDRIX_MINVALERR", "The value for the field 'Name' in the table 'customer' is below the minimum allowable value"},
    {9731, "VEDRIX_MAXVALERR", "The value for the field 'Name' in the table 'customer' is above the maximum allowable value"},
    {9732, "VEDRIX_REQDERR", "A value must be provided for the field 'Name' in the table 'customer'"},
    {9985, "VEDRIX_OUTOFRANGE", "Invalid field number or name 'Name' specified for the table 'customer'"},
    {9993, "VEDRIX_PRIMARYKEYREDEFINE", "A primary index is already defined for the table 'customer' and cannot be added again"},
    {9998, "VEDRIX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table 'customer' specified"},
    {10000, "VEDRIX_INVALIDFLDTYPE", "Invalid field definition specified for the field 'Name' in the table 'customer'"},
    {10006, "VEDRIX_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field 'Name' in the table 'customer'"},
    {10010, "VEDRIX_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table 'customer'"},
    {10015, "VEDRIX_INVALIDPASSWORD", "Password provided for the table 'customer' is invalid"},
    {10022, "VEDRIX_INVALIDINDEXNAME", "Invalid secondary index name 'ByName' specified for the table 'customer'"},
    {10023, "VEDRIX_INVALIDIDXDESC", "Invalid field number 'Name' specified in the index 'ByName' for the table 'customer'"},
    {10026, "VEDRIX_INVALIDKEY", "Invalid key size specified in the index 'ByName' for the table 'customer'"},
    {10027, "VEDRIX_INDEXEXISTS", "The secondary index 'ByName' already exists for the table 'customer'"},
    {10029, "VEDRIX_INVALIDBLOBLEN", "Invalid BLOB length in the table 'customer'"},
    {10030, "VEDRIX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table 'customer' specified"},
    {10031, "VEDRIX_TABLEOPEN", "The table 'customer' is already in use"},
    {10038, "VEDRIX_INVALIDFIELDNAME", "Invalid or duplicate field name 'Name' specified for the table 'customer'"},
    {10050, "VEDRIX_NOSUCHFILTER", "Invalid filter handle specified for the table 'customer'"},
    {10051, "VEDRIX_INVALIDFILTER", "Filter error for the table 'customer' - bad token at line 3, column 17"},
    {10221, "VEDRIX_LOCKREADLOCK", "Cannot read lock the lock file for the database 'Sales'"},
    {10222, "VEDRIX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database 'Sales'"},
    {10223, "VEDRIX_LOCKWRITELOCK", "Cannot write lock the lock file for the database 'Sales'"},
    {10224, "VEDRIX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database 'Sales'"},
    {10225, "VEDRIX_READLOCK", "Cannot read lock the table 'customer'"},
    {10226, "VEDRIX_READUNLOCK", "Cannot read unlock the table 'customer'"},
    {10227, "VEDRIX_WRITELOCK", "Cannot write lock the table 'customer'"},
    {10228, "VEDRIX_WRITEUNLOCK", "Cannot write unlock the table 'customer'"},
    {10229, "VEDRIX_TRANSLOCK", "Transaction cannot lock the database 'Sales'"},
    {10230, "VEDRIX_TRANSUNLOCK", "Transaction cannot unlock the database 'Sales'"},
    {10241, "VEDRIX_LOCKED", "Cannot lock the table 'customer'"},
    {10242, "VEDRIX_UNLOCKFAILED", "Cannot unlock the table or record in the table 'customer'"},
    {10253, "VEDRIX_NEEDEXCLACCESS", "The table 'customer' must be opened exclusively"},
    {10258, "VEDRIX_RECLOCKFAILED", "Cannot lock record in the table 'customer'"},
    {10498, "VEDRIX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table 'customer', a password is required"},
    {10753, "VEDRIX_NOTABLOB", "Invalid BLOB field 'Name' specified for the table 'customer'"},
    {11010, "VEDRIX_OSENOENT", "Table or backup file 'customer' does not exist"},
    {11012, "VEDRIX_OSEMFILE", "Too many operating system files open while attempting to open the table 'customer'"},
    {11013, "VEDRIX_OSEACCES", "Access denied to table or backup file 'customer'"},
    {11014, "VEDRIX_OSEBADF", "Invalid operating system file handle for the table 'customer'"},
    {11016, "VEDRIX_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
    {11023, "VEDRIX_OSENODEV", "Access denied to logical operating system device for the table 'customer'"},
    {11025, "VEDRIX_OSENOTSAM", "The table or backup file 'customer' has been moved"},
    {11047, "VEDRIX_OSUNKNOWN", "An unknown operating system error 1117 occurred with the table or backup file 'customer'"},
    {11276, "VEDRIX_REMOTECOMMLOST", "The connection to the database server at 'srv.example' has been lost"},
    {11277, "VEDRIX_REMOTEENCRYPTREQ", "The database server at 'srv.example' requires an encrypted connection"},
    {11279, "VEDRIX_REMOTEUNKNOWN", "An unknown error ('bad token') occurred with the connection to the database server at 'srv.example', please check the server log"},
    {11280, "VEDRIX_REMOTECONNECT", "A connection to the database server at 'srv.example' cannot be established"},
    {11281, "VEDRIX_REMOTENOLOGIN", "A connection to the database server at 'srv.example' cannot be established, the server is not accepting new logins"},
    {11282, "VEDRIX_REMOTEMAXCONNECT", "A connection to the database server at 'srv.example' cannot be established, the maximum number of server or user connections has been reached"},
    {11283, "VEDRIX_REMOTEADDRESSBLOCK", "A connection to the database server at 'srv.example' cannot be established, the client address is blocked"},
    {11284, "VEDRIX_REMOTECALLBACK", "An unknown error occurred"},
    {11285, "VEDRIX_REMOTECALLBACKERR", "A server callback error occurred for the database server at 'srv.example'"},
    {11286, "VEDRIX_REMOTEVERSION", "A call to the database server at 'srv.example' failed, the client engine version does not match the server"},
    {11287, "VEDRIX_REMOTEINVLOGIN", "A connection to the database server at 'srv.example' cannot be established, the login information provided is invalid"},
    {11288, "VEDRIX_REMOTENOTAUTH", "The user 'anna' is not authorized to perform this operation with the database 'Sales' on the database server at 'srv.example'"},
    {11289, "VEDRIX_REMOTENOTADMIN", "The user 'anna' is not authorized to perform administration functions on the database server at 'srv.example'"},
    {11290, "VEDRIX_REMOTEINVUSER", "The user name is either invalid or blank"},
    {11291, "VEDRIX_REMOTENOUSER", "The user 'anna' does not exist on the database server at 'srv.example'"},
    {11292, "VEDRIX_REMOTEDUPUSER", "The user 'anna' already exists on the database server at 'srv.example'"},
    {11293, "VEDRIX_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {11294, "VEDRIX_REMOTENODB", "The database 'Sales' does not exist on the database server at 'srv.example'"},
    {11295, "VEDRIX_REMOTEDUPDB", "The database 'Sales' already exists on the database server at 'srv.example'"},
    {11296, "VEDRIX_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {11297, "VEDRIX_REMOTENODBUSER", "The database user 'anna' does not exist for the database 'Sales' on the database server at 'srv.example'"},
    {11298, "VEDRIX_REMOTEDUPDBUSER", "The database user 'anna' already exists for the database 'Sales' on the database server at 'srv.example'"},
    {11299, "", "The procedure name is either invalid or blank"},
    {11300, "", "The procedure 'Nightly' does not exist on the database server at 'srv.example'"},
    {11301, "", "The procedure 'Nightly' already exists on the database server at 'srv.example'"},
    {11302, "", "The procedure user name is either invalid or blank"},
    {11303, "", "The procedure user 'anna' does not exist for the database 'Nightly' on the database server at 'srv.example'"},
    {11304, "", "The procedure user 'anna' already exists for the database 'Nightly' on the database server at 'srv.example'"},
    {11305, "", "The event name is either invalid or blank"},
    {11306, "", "The event 'Backup' does not exist on the database server at 'srv.example'"},
    {11307, "", "The event 'Backup' already exists on the database server at 'srv.example'"},
    {11308, "VEDRIX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at 'srv.example'"},
    {11309, "VEDRIX_IMPORTERROR", "An error occurred during the import into the table 'customer' - bad token"},
    {11310, "VEDRIX_EXPORTERROR", "An error occurred during the export from the table 'customer' - bad token"},
    {11312, "VEDRIX_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table 'customer' - bad token"},
    {11313, "VEDRIX_SAVESTREAMERROR", "An error occurred during the saving of the table 'customer' to a stream - bad token"},
    {11314, "VEDRIX_TRIGGERERROR", "An error occurred during a trigger on the table 'customer' - bad token"},
    {11949, "VEDRIX_SQLPARSE", "SQL parsing error - bad token at line 3, column 17"},
    {11950, "VEDRIX_SQLEXEC", "SQL execution error - bad token"},
    {12035, "VEDRIX_OLDVERSION", "The table 'customer' is not the correct version"},
    {12036, "VEDRIX_BADSIGNATURE", "The table or backup file 'customer' is not valid"},
    {12292, "VEDRIX_SEARCHCOLREQD", "Invalid field 'Name' specified for the index 'ByName' in the table 'customer'"},
    {13060, "VEDRIX_TABLEEXISTS", "The table 'customer' already exists"},
    {15001, "VEDRIX_COMPRESS", "Error compressing data"},
    {15002, "VEDRIX_UNCOMPRESS", "Error uncompressing data"},
    {15878, "VEDRIX_CANNOTLOADLDDRV", "The locale support for the table 'customer' is not available or installed"},
};

// Writes a full record for each row and then renders it. GetErrorString takes the code, but the
// names in the text come from the record, so SetLastError has to run first. Row 10051, for
// example, draws on TableName, Message, Line and Column, while row 15001 uses none of them.
TEST_F(EngineErrorTest, EveryTemplateRendersFromTheLastErrorRecord) {
  for (const ExpectedMessage& expected : kExpectedMessages) {
    // The rows share the same two checks, so the trace adds the code to a failure report to show
    // which row it came from.
    SCOPED_TRACE(expected.code);
    // The second argument is the OS error number. Code 11047 prints it, which is why its expected
    // text contains 1117; the other rows show no trace of it.
    engine_.SetLastError(expected.code, 1117, 0, FullContext());
    EXPECT_EQ(engine_.GetErrorString(expected.code), expected.text);
    // The constant is looked up by a static call that needs no record. It also separates codes
    // that share a text: 0 and 11284 both render as "An unknown error occurred" but have different
    // constants.
    EXPECT_EQ(TDataEngineBase::TranslateErrorConstant(expected.code), expected.constant);
  }
}

// The rendering test walks the expected rows, so it would not notice an extra entry in the
// engine's table. This one compares both code lists as whole vectors, which catches a missing,
// extra, repeated or reordered entry. A code added to the engine therefore needs a row here at the
// same position.
TEST_F(EngineErrorTest, ErrorTableHoldsExactlyTheExpectedCodes) {
  std::vector<TEngineErrorCode> table_codes;
  for (const TErrorMessageEntry& entry : ErrorMessageTable()) table_codes.push_back(entry.Code);
  std::vector<TEngineErrorCode> expected_codes;
  for (const ExpectedMessage& expected : kExpectedMessages) expected_codes.push_back(expected.code);
  EXPECT_EQ(table_codes, expected_codes);
}

TEST_F(EngineErrorTest, CodesOutsideTheTableAreUnknownWithoutConstant) {
  // The values sit at the edges and in the gaps of the table: 1 and 8704 lie between 0 and 8705,
  // 8707 between 8706 and 8708, 11278 and 11311 in one-number holes, 15003 just after 15002, and
  // 65535 is the largest 16-bit value. A lookup that settles for the nearest entry would fail on
  // them.
  for (TEngineErrorCode code : {1, 8704, 8707, 11278, 11311, 15003, 65535}) {
    SCOPED_TRACE(code);
    // The record is full on purpose: an unknown code must yield the fixed text and take nothing
    // from the names stored beside it.
    engine_.SetLastError(code, 0, 0, FullContext());
    EXPECT_EQ(engine_.GetErrorString(code), "An unknown error occurred");
    EXPECT_EQ(TDataEngineBase::TranslateErrorConstant(code), "");
  }
}

TEST_F(EngineErrorTest, LongMessagesAreCutTo254Characters) {
  // The path has 6 + 300 + 9 = 315 characters, more than the whole limit by itself, so the cut is
  // certain to fall inside the name whatever the template.
  const std::string path = "/data/" + std::string(300, 'p') + "/customer";
  const std::string full =
      "Maximum or minimum limits on the index page size, the number of indexes, or the number "
      "of fields in an index exceeded in the table '" + path + "'";
  engine_.SetLastError(VEDRIX_INDEXLIMIT, 0, 0, {.TableName = path});
  // The fixed text before the name takes 132 characters, which leaves 122 for the path: "/data/"
  // and 116 of the 300 letters. The rest of the path and the closing quote are lost, and no
  // ellipsis marks the cut.
  EXPECT_EQ(engine_.GetErrorString(VEDRIX_INDEXLIMIT), full.substr(0, 254));

  // A long first item pushes the rest of the template out of the message.
  const std::string index(260, 'i');
  // The text up to the opening quote is 34 characters long, so 220 of the 260 letters fit and the
  // table name, although short and set, does not appear at all.
  engine_.SetLastError(VEDRIX_KEYVIOL, 0, 0, {.TableName = "customer", .IndexName = index});
  EXPECT_EQ(engine_.GetErrorString(VEDRIX_KEYVIOL),
            ("Duplicate key found in the index '" + index).substr(0, 254));

  // Exactly 254 characters stay whole.
  const std::string prefix = "Record not found in the table '";
  // The name is sized to land on the limit: 31 characters of prefix, 222 letters and the closing
  // quote make 254. A cut that is off by one would drop the quote.
  const std::string table(254 - prefix.size() - 1, 't');
  engine_.SetLastError(VEDRIX_RECNOTFOUND, 0, 0, {.TableName = table});
  EXPECT_EQ(engine_.GetErrorString(VEDRIX_RECNOTFOUND), prefix + table + "'");

  // The limit applies to the rendered text before the exception puts its heading in front. "VEDRIX
  // Engine Error # 9487 " adds 27 characters, so the full message has 281 and is not cut a second
  // time.
  const EVEDRIXEngineError e = Raise(VEDRIX_INDEXLIMIT, {.TableName = path});
  EXPECT_EQ(e.Message(), "VEDRIX Engine Error # 9487 " + full.substr(0, 254));
  EXPECT_EQ(e.ErrorTableName(), path);  // the record keeps the whole name
}

// Reads back each field set by FullContext, so a field that RaiseError forgets to copy shows up as
// an empty string or a zero.
TEST_F(EngineErrorTest, RaiseErrorCopiesTheWholeRecordIntoTheException) {
  const EVEDRIXEngineError e = Raise(VEDRIX_KEYVIOL, FullContext());
  EXPECT_EQ(e.ErrorCode(), VEDRIX_KEYVIOL);
  EXPECT_EQ(e.Message(),
            "VEDRIX Engine Error # 9729 Duplicate key found in the index 'ByName' of the table "
            "'customer'");
  EXPECT_EQ(e.ErrorRemoteName(), "srv.example");
  EXPECT_EQ(e.ErrorUserName(), "anna");
  EXPECT_EQ(e.ErrorDatabaseName(), "Sales");
  EXPECT_EQ(e.ErrorTableName(), "customer");
  EXPECT_EQ(e.ErrorFieldName(), "Name");
  EXPECT_EQ(e.ErrorIndexName(), "ByName");
  EXPECT_EQ(e.ErrorMessage(), "bad token");
  EXPECT_EQ(e.ErrorProcedureName(), "Nightly");
  EXPECT_EQ(e.ErrorEventName(), "Backup");
  EXPECT_EQ(e.ErrorLine(), 3);
  EXPECT_EQ(e.ErrorColumn(), 17);
  // Nothing has set a pending OS or socket number on this thread, so both must arrive as zero. A
  // number left behind by an earlier test would break these two checks if it outlived that test's
  // engine.
  EXPECT_EQ(e.OSErrorCode(), 0);
  EXPECT_EQ(e.SocketErrorCode(), 0);

  // Raising also leaves the record in the engine. It stays readable after the exception has been
  // caught, until the next error replaces it.
  EXPECT_EQ(engine_.LastErrorNumber(), VEDRIX_KEYVIOL);
  EXPECT_EQ(engine_.LastErrorContext().IndexName, "ByName");
}

TEST_F(EngineErrorTest, RaiseErrorReplacesTheWholePreviousRecord) {
  Raise(VEDRIX_KEYVIOL, FullContext());
  const EVEDRIXEngineError e = Raise(VEDRIX_NOCURRREC, {.TableName = "x"});
  EXPECT_EQ(e.Message(), "VEDRIX Engine Error # 8709 No current record in the table 'x'");
  EXPECT_EQ(e.ErrorTableName(), "x");
  EXPECT_EQ(e.ErrorIndexName(), "");
  EXPECT_EQ(e.ErrorUserName(), "");
  EXPECT_EQ(e.ErrorLine(), 0);
  EXPECT_EQ(e.ErrorColumn(), 0);
}

TEST_F(EngineErrorTest, CodesWithoutAMessageStillCarryCodeAndTrailingBlank) {
  EXPECT_EQ(Raise(VEDRIX_NONE).Message(), "VEDRIX Engine Error # 0 An unknown error occurred");
  EXPECT_EQ(Raise(VEDRIX_REMOTECALLBACK).Message(),
            "VEDRIX Engine Error # 11284 An unknown error occurred");
  // The template of this code has no place for a name, so a table passed in the context is
  // accepted but does not reach the message.
  EXPECT_EQ(Raise(VEDRIX_COMPRESS, {.TableName = "ignored"}).Message(),
            "VEDRIX Engine Error # 15001 Error compressing data");
}

// Follows one number through its two places: pending until an error is raised, then last, as part
// of that error's record. The move empties the pending place, so one socket failure is reported
// with one error.
TEST_F(EngineErrorTest, PendingSocketErrorIsTakenOverOnceAndCleared) {
  engine_.SetSocketErrorNumber(10054);
  EXPECT_EQ(engine_.PendingSocketErrorNumber(), 10054);
  EVEDRIXEngineError first = Raise(VEDRIX_REMOTECOMMLOST, {.RemoteName = "srv"});
  EXPECT_EQ(first.SocketErrorCode(), 10054);
  EXPECT_EQ(engine_.LastSocketErrorNumber(), 10054);
  EXPECT_EQ(engine_.PendingSocketErrorNumber(), 0);

  // With nothing pending, the second raise stores zero over 10054. Keeping the old number would
  // tie this error to a socket failure that had already been reported.
  EVEDRIXEngineError second = Raise(VEDRIX_REMOTECONNECT, {.RemoteName = "srv"});
  EXPECT_EQ(second.SocketErrorCode(), 0);
  EXPECT_EQ(engine_.LastSocketErrorNumber(), 0);
}

TEST_F(EngineErrorTest, PendingOSErrorIsTakenOverOnceAndCleared) {
  // A sharing violation: OSError maps it and keeps the number pending.
  SetLastOSError(OS_SHARING_VIOLATION);
  // OSError does two jobs: it returns the engine code for the platform's current error and stores
  // the raw number as pending. The raise below depends on the second, because its context has no
  // field for an OS error number.
  EXPECT_EQ(engine_.OSError(), VEDRIX_OSEACCES);
  EXPECT_EQ(engine_.PendingOSErrorNumber(), OS_SHARING_VIOLATION);

  EVEDRIXEngineError first = Raise(VEDRIX_OSEACCES, {.TableName = "customer"});
  EXPECT_EQ(first.OSErrorCode(), OS_SHARING_VIOLATION);
  EXPECT_EQ(engine_.LastOSErrorNumber(), OS_SHARING_VIOLATION);
  EXPECT_EQ(engine_.PendingOSErrorNumber(), 0);

  // The next error has no OS cause of its own.
  EVEDRIXEngineError second = Raise(VEDRIX_OSEACCES, {.TableName = "customer"});
  EXPECT_EQ(second.OSErrorCode(), 0);
  EXPECT_EQ(engine_.LastOSErrorNumber(), 0);
}

// A number without a mapping of its own becomes 11047, and the message is then where the original
// number can still be read. It travels from the platform error through OSError to the pending
// value, from there into the record, and finally into the template.
TEST_F(EngineErrorTest, UnmappedOSErrorShowsItsNumberIn11047) {
  SetLastOSError(ENOSPC);
  // This free function maps the same platform error and must leave it in place. If it reset the
  // error, the OSError call that follows would pick up 0, which also maps to 11047, and the
  // message would show the wrong number.
  EXPECT_EQ(OSErrorToEngineError(), VEDRIX_OSUNKNOWN);
  const auto code = static_cast<TEngineErrorCode>(engine_.OSError());
  // An assertion that ends the test, since raising with another code would select another template
  // and make the text comparison below pointless.
  ASSERT_EQ(code, VEDRIX_OSUNKNOWN);
  const EVEDRIXEngineError e = Raise(code, {.TableName = "/data/customer.dat"});
  EXPECT_EQ(e.Message(), "VEDRIX Engine Error # 11047 An unknown operating system error " +
                             std::to_string(ENOSPC) +
                             " occurred with the table or backup file '/data/customer.dat'");
}

TEST_F(EngineErrorTest, OSErrorsMapToEngineCodes) {
  // Several system errors may share an engine code: ENOENT and ENOTDIR both mean a file that does
  // not exist, EACCES and EEXIST both mean access denied. Zero maps to 11047 and not to
  // VEDRIX_NONE, so the result cannot be used to ask whether an error happened.
  const struct {
    int err;
    TEngineErrorCode code;
  } cases[] = {
      {ENOENT, VEDRIX_OSENOENT}, {ENOTDIR, VEDRIX_OSENOENT}, {EMFILE, VEDRIX_OSEMFILE},
      {EACCES, VEDRIX_OSEACCES}, {EEXIST, VEDRIX_OSEACCES},  {EBADF, VEDRIX_OSEBADF},
      {ENOMEM, VEDRIX_OSENOMEM}, {ENODEV, VEDRIX_OSENODEV},  {EXDEV, VEDRIX_OSENOTSAM},
      {0, VEDRIX_OSUNKNOWN},     {EIO, VEDRIX_OSUNKNOWN},
  };
  for (const auto& c : cases) {
    SetLastOSError(c.err);
    EXPECT_EQ(OSErrorToEngineError(), c.code) << c.err;
    EXPECT_EQ(engine_.OSError(), c.code) << c.err;
    // The pending value is the raw system number, not the mapped code, and each call replaces the
    // one before it. No raise is needed in between.
    EXPECT_EQ(engine_.PendingOSErrorNumber(), c.err);
  }
  // The loop ends with EIO both as the platform error and as the pending number. Clearing the
  // platform error and calling OSError once more overwrites both with 0, so a later raise on this
  // thread does not pick up EIO as its cause.
  SetLastOSError(0);
  engine_.OSError();
}

TEST_F(EngineErrorTest, PendingNumbersBelongToTheFailingThread) {
  engine_.SetSocketErrorNumber(10061);
  // Another thread raising in between neither sees nor clears this thread's number.
  std::int32_t seen_elsewhere = -1;
  std::thread other([&] {
    try {
      engine_.RaiseError(VEDRIX_REMOTECONNECT, {.RemoteName = "a"});
    } catch (const EVEDRIXEngineError& e) {
      seen_elsewhere = e.SocketErrorCode();
    }
  });
  // The join must come before seen_elsewhere is read. It orders the other thread's write ahead of
  // this read, which is why a plain integer is enough. It also guarantees that the foreign raise
  // is over before this thread raises and claims 10061.
  other.join();
  EXPECT_EQ(seen_elsewhere, 0);
  EXPECT_EQ(Raise(VEDRIX_REMOTECONNECT, {.RemoteName = "b"}).SocketErrorCode(), 10061);
}

TEST_F(EngineErrorTest, ErrorLockIsFreeAfterTheExceptionLeaves) {
  Raise(VEDRIX_EOF, {.TableName = "t"});
  // Another thread must get the lock; if RaiseError left it held, that
  // thread blocks and the wait below runs out.
  std::promise<void> locked;
  std::future<void> done = locked.get_future();
  std::thread other([&] {
    engine_.LockLastError();
    engine_.UnlockLastError();
    locked.set_value();
  });
  // The wait is bounded so that a lock still held gives a failed test and not a hung run. When the
  // lock is free, the promise is fulfilled at once and the 20 seconds are not used up.
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    other.join();
  } else {
    // Joining would block for as long as the lock is held, and destroying a thread that is still
    // joinable ends the program. The detach has to precede FAIL, which returns from the test at
    // once.
    other.detach();
    FAIL() << "the last-error lock is still held after RaiseError";
  }
}

// Eight threads raise 300 times each through one engine, 2400 raises sharing a single last-error
// record. The test holds as long as filling the record, rendering the text and copying both into
// the exception happen as one step under the lock. Otherwise a thread could catch an exception
// with another thread's table name.
TEST_F(EngineErrorTest, ConcurrentRaisersEachGetTheirOwnContext) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads are
    // already running. The other captures are shared by reference and stay valid until the joins
    // below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Thread and round together make the name unique, from t0_0 to t7_299, so even a value
        // left from the same thread's previous round counts as a mismatch.
        const std::string table = "t" + std::to_string(t) + "_" + std::to_string(i);
        try {
          engine_.RaiseError(VEDRIX_RECNOTFOUND, {.TableName = table, .Line = t});
        } catch (const EVEDRIXEngineError& e) {
          // The name, the line and the finished text are compared separately, because an exception
          // could hold the right fields and still carry a message rendered from another thread's
          // record.
          if (e.ErrorTableName() != table || e.ErrorLine() != t ||
              e.Message() != "VEDRIX Engine Error # 8710 Record not found in the table '" + table + "'") {
            ++mismatches;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// An engine exception gives back its own code, including 0 for VEDRIX_NONE. The other exception
// types tried here, among them a standard library one, come back as 11047, so a caller cannot tell
// them apart by the code.
TEST_F(EngineErrorTest, ConvertExceptionToCode) {
  EXPECT_EQ(TDataEngineBase::ConvertExceptionToCode(Raise(VEDRIX_KEYVIOL)), VEDRIX_KEYVIOL);
  EXPECT_EQ(TDataEngineBase::ConvertExceptionToCode(Raise(VEDRIX_NONE)), VEDRIX_NONE);
  EXPECT_EQ(TDataEngineBase::ConvertExceptionToCode(EConvertError("'x' is not a valid date")),
            VEDRIX_OSUNKNOWN);
  EXPECT_EQ(TDataEngineBase::ConvertExceptionToCode(EDatabaseError("plain")), VEDRIX_OSUNKNOWN);
  EXPECT_EQ(TDataEngineBase::ConvertExceptionToCode(std::bad_alloc()), VEDRIX_OSUNKNOWN);
}

TEST_F(EngineErrorTest, TranslateRequestConstant) {
  const struct {
    std::uint16_t code;
    const char* name;
  } cases[] = {
      {0, "REQUEST_CONNECTPARAMS"}, {1, "REQUEST_PING"},
      {20, "REQUEST_LOGIN"},        {41, "REQUEST_DELALLMEMTABLES"},
      {451, "REQUEST_TABLESIZE"},   {780, "REQUEST_CALLBACKRESPONSE"},
      {840, ""},                    {901, "REQUEST_GETPROCNAMES"},
      {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
      {1251, "REQUEST_PROCEDURE"},  {1360, "REQUEST_DELETERECORDBLOCK"},
      {2, ""},                      {460, ""},
      {1260, ""},                   {1361, ""},
      {65535, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TDataEngineBase::TranslateRequestConstant(c.code), c.name) << c.code;
  }
}

// Uses TEST without the fixture, because engine_ would already be the registered object and the
// first declaration below would throw.
TEST(EngineObjectRegistration, OneEngineObjectAtATime) {
  {
    TDataEngineBase engine;
    EXPECT_EQ(&GetEngineBase(), &engine);
    // The constructor refuses a second engine while one exists. A destructor does not run for an
    // object whose constructor threw, so the failed attempt must leave the existing registration
    // untouched, which the next check confirms.
    EXPECT_THROW(TDataEngineBase second, std::logic_error);
    EXPECT_EQ(&GetEngineBase(), &engine);
  }
  // Leaving the block destroyed the first engine and released the registration. Without that
  // release this declaration would throw, and so would the fixture of the next test in the same
  // process.
  TDataEngineBase next;
  EXPECT_EQ(&GetEngineBase(), &next);
}

}  // namespace
}  // namespace vedrix
