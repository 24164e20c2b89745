// The engine's error table and the routine that fills a message template
// from the last-error context. The table lists every code in ascending order,
// so lookups are a binary search.
#include "engine/lib/error_messages.h"

#include <algorithm>
#include <charconv>

namespace vedrix {
namespace {

// Turns an engine error code and the details of the last failure into one English message.
// FormatErrorMessage finds the row through FindErrorMessageEntry, walks its template once and
// draws each placeholder's value from TextItem or NumberItem, as the row's Items array directs.
// All of this reads constant data and the caller's context, so there is no state to set up and no
// order of calls to keep. The shape of the rows is proven while compiling, which lets the run-time
// code search and index without checks of its own. A new row must go in at its sorted place, with
// its items in the order its placeholders appear.
constexpr TErrorMessageEntry kErrorTable[] = {
    {0, "VEDRIX_NONE", nullptr, {}},
    {8705, "VEDRIX_BOF", "Beginning of table '%s' unexpectedly encountered", {TErrorItem::kTable}},
    {8706, "VEDRIX_EOF", "End of table '%s' unexpectedly encountered", {TErrorItem::kTable}},
    {8708, "VEDRIX_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {TErrorItem::kTable}},
    {8709, "VEDRIX_NOCURRREC", "No current record in the table '%s'", {TErrorItem::kTable}},
    {8710, "VEDRIX_RECNOTFOUND", "Record not found in the table '%s'", {TErrorItem::kTable}},
    {8711, "VEDRIX_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {TErrorItem::kTable}},
    {8961, "VEDRIX_HEADERCORRUPT", "Header information corrupt in the table '%s'", {TErrorItem::kTable}},
    {8962, "VEDRIX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {TErrorItem::kTable}},
    {8963, "VEDRIX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {TErrorItem::kTable}},
    {8965, "VEDRIX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {TErrorItem::kTable}},
    {9217, "VEDRIX_READERR", "Error reading from the table or backup file '%s'", {TErrorItem::kTable}},
    {9218, "VEDRIX_WRITEERR", "Error writing to the table or backup file '%s'", {TErrorItem::kTable}},
    {9477, "VEDRIX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {TErrorItem::kTable}},
    {9479, "VEDRIX_TABLEFULL", "The table '%s' is full and cannot contain any more data", {TErrorItem::kTable}},
    {9480, "VEDRIX_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {TErrorItem::kDatabase}},
    {9482, "VEDRIX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {TErrorItem::kTable}},
    {9487, "VEDRIX_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {TErrorItem::kTable}},
    {9492, "VEDRIX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {TErrorItem::kTable}},
    {9494, "VEDRIX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {TErrorItem::kTable}},
    {9498, "VEDRIX_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {TErrorItem::kTable}},
    {9729, "VEDRIX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {TErrorItem::kIndex, TErrorItem::kTable}},
    {9730, "VEDRIX_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {TErrorItem::kField, TErrorItem::kTable}},
    {9731, "VEDRIX_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {TErrorItem::kField, TErrorItem::kTable}},
    {9732, "VEDRIX_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {TErrorItem::kField, TErrorItem::kTable}},
    {9985, "VEDRIX_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {TErrorItem::kField, TErrorItem::kTable}},
    {9993, "VEDRIX_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {TErrorItem::kTable}},
    {9998, "VEDRIX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {TErrorItem::kTable}},
    {10000, "VEDRIX_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {TErrorItem::kField, TErrorItem::kTable}},
    {10006, "VEDRIX_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {TErrorItem::kField, TErrorItem::kTable}},
    {10010, "VEDRIX_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {TErrorItem::kTable}},
    {10015, "VEDRIX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {TErrorItem::kTable}},
    {10022, "VEDRIX_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {TErrorItem::kIndex, TErrorItem::kTable}},
    {10023, "VEDRIX_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {TErrorItem::kField, TErrorItem::kIndex, TErrorItem::kTable}},
    {10026, "VEDRIX_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {TErrorItem::kIndex, TErrorItem::kTable}},
    {10027, "VEDRIX_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {TErrorItem::kIndex, TErrorItem::kTable}},
    {10029, "VEDRIX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {TErrorItem::kTable}},
    {10030, "VEDRIX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {TErrorItem::kTable}},
    {10031, "VEDRIX_TABLEOPEN", "The table '%s' is already in use", {TErrorItem::kTable}},
    {10038, "VEDRIX_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {TErrorItem::kField, TErrorItem::kTable}},
    {10050, "VEDRIX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {TErrorItem::kTable}},
    {10051, "VEDRIX_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {TErrorItem::kTable, TErrorItem::kMessage, TErrorItem::kLine, TErrorItem::kColumn}},
    {10221, "VEDRIX_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {TErrorItem::kDatabase}},
    {10222, "VEDRIX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {TErrorItem::kDatabase}},
    {10223, "VEDRIX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {TErrorItem::kDatabase}},
    {10224, "VEDRIX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {TErrorItem::kDatabase}},
    {10225, "VEDRIX_READLOCK", "Cannot read lock the table '%s'", {TErrorItem::kTable}},
    {10226, "VEDRIX_READUNLOCK", "Cannot read unlock the table '%s'", {TErrorItem::kTable}},
    {10227, "VEDRIX_WRITELOCK", "Cannot write lock the table '%s'", {TErrorItem::kTable}},
    {10228, "VEDRIX_WRITEUNLOCK", "Cannot write unlock the table '%s'", {TErrorItem::kTable}},
    {10229, "VEDRIX_TRANSLOCK", "Transaction cannot lock the database '%s'", {TErrorItem::kDatabase}},
    {10230, "VEDRIX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {TErrorItem::kDatabase}},
    {10241, "VEDRIX_LOCKED", "Cannot lock the table '%s'", {TErrorItem::kTable}},
    {10242, "VEDRIX_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {TErrorItem::kTable}},
    {10253, "VEDRIX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {TErrorItem::kTable}},
    {10258, "VEDRIX_RECLOCKFAILED", "Cannot lock record in the table '%s'", {TErrorItem::kTable}},
    {10498, "VEDRIX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {TErrorItem::kTable}},
    {10753, "VEDRIX_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {TErrorItem::kField, TErrorItem::kTable}},
    {11010, "VEDRIX_OSENOENT", "Table or backup file '%s' does not exist", {TErrorItem::kTable}},
    {11012, "VEDRIX_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {TErrorItem::kTable}},
    {11013, "VEDRIX_OSEACCES", "Access denied to table or backup file '%s'", {TErrorItem::kTable}},
    {11014, "VEDRIX_OSEBADF", "Invalid operating system file handle for the table '%s'", {TErrorItem::kTable}},
    {11016, "VEDRIX_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "VEDRIX_OSENODEV", "Access denied to logical operating system device for the table '%s'", {TErrorItem::kTable}},
    {11025, "VEDRIX_OSENOTSAM", "The table or backup file '%s' has been moved", {TErrorItem::kTable}},
    {11047, "VEDRIX_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {TErrorItem::kOSError, TErrorItem::kTable}},
    {11276, "VEDRIX_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {TErrorItem::kRemote}},
    {11277, "VEDRIX_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {TErrorItem::kRemote}},
    {11279, "VEDRIX_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {TErrorItem::kMessage, TErrorItem::kRemote}},
    {11280, "VEDRIX_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {TErrorItem::kRemote}},
    {11281, "VEDRIX_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {TErrorItem::kRemote}},
    {11282, "VEDRIX_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {TErrorItem::kRemote}},
    {11283, "VEDRIX_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {TErrorItem::kRemote}},
    {11284, "VEDRIX_REMOTECALLBACK", nullptr, {}},
    {11285, "VEDRIX_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {TErrorItem::kRemote}},
    {11286, "VEDRIX_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {TErrorItem::kRemote}},
    {11287, "VEDRIX_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {TErrorItem::kRemote}},
    {11288, "VEDRIX_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kDatabase, TErrorItem::kRemote}},
    {11289, "VEDRIX_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kRemote}},
    {11290, "VEDRIX_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "VEDRIX_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kRemote}},
    {11292, "VEDRIX_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kRemote}},
    {11293, "VEDRIX_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "VEDRIX_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {TErrorItem::kDatabase, TErrorItem::kRemote}},
    {11295, "VEDRIX_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {TErrorItem::kDatabase, TErrorItem::kRemote}},
    {11296, "VEDRIX_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "VEDRIX_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kDatabase, TErrorItem::kRemote}},
    {11298, "VEDRIX_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kDatabase, TErrorItem::kRemote}},
    {11299, nullptr, "The procedure name is either invalid or blank", {}},
    {11300, nullptr, "The procedure '%s' does not exist on the database server at '%s'", {TErrorItem::kProcedure, TErrorItem::kRemote}},
    {11301, nullptr, "The procedure '%s' already exists on the database server at '%s'", {TErrorItem::kProcedure, TErrorItem::kRemote}},
    {11302, nullptr, "The procedure user name is either invalid or blank", {}},
    {11303, nullptr, "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kProcedure, TErrorItem::kRemote}},
    {11304, nullptr, "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {TErrorItem::kUser, TErrorItem::kProcedure, TErrorItem::kRemote}},
    {11305, nullptr, "The event name is either invalid or blank", {}},
    {11306, nullptr, "The event '%s' does not exist on the database server at '%s'", {TErrorItem::kEvent, TErrorItem::kRemote}},
    {11307, nullptr, "The event '%s' already exists on the database server at '%s'", {TErrorItem::kEvent, TErrorItem::kRemote}},
    {11308, "VEDRIX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {TErrorItem::kRemote}},
    {11309, "VEDRIX_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {TErrorItem::kTable, TErrorItem::kMessage}},
    {11310, "VEDRIX_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {TErrorItem::kTable, TErrorItem::kMessage}},
    {11312, "VEDRIX_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {TErrorItem::kTable, TErrorItem::kMessage}},
    {11313, "VEDRIX_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {TErrorItem::kTable, TErrorItem::kMessage}},
    {11314, "VEDRIX_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {TErrorItem::kTable, TErrorItem::kMessage}},
    {11949, "VEDRIX_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {TErrorItem::kMessage, TErrorItem::kLine, TErrorItem::kColumn}},
    {11950, "VEDRIX_SQLEXEC", "SQL execution error - %s", {TErrorItem::kMessage}},
    {12035, "VEDRIX_OLDVERSION", "The table '%s' is not the correct version", {TErrorItem::kTable}},
    {12036, "VEDRIX_BADSIGNATURE", "The table or backup file '%s' is not valid", {TErrorItem::kTable}},
    {12292, "VEDRIX_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {TErrorItem::kField, TErrorItem::kIndex, TErrorItem::kTable}},
    {13060, "VEDRIX_TABLEEXISTS", "The table '%s' already exists", {TErrorItem::kTable}},
    {15001, "VEDRIX_COMPRESS", "Error compressing data", {}},
    {15002, "VEDRIX_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "VEDRIX_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {TErrorItem::kTable}},
};

// Each template has at most four placeholders; a table with a mismatch would
// render the wrong text, so the count is checked once at compile time.
constexpr int CountPlaceholders(const char* text) {
  int count = 0;
  // The null test comes first because some rows, such as code 0 and 11284, carry no template at
  // all; they count as zero placeholders, which agrees with their empty item list.
  for (; text != nullptr && *text != '\0'; ++text) {
    // Reading text[1] stays inside the string: text[0] is '%' at that point, so the next character
    // is at worst the terminator. Only "%s" and "%u" count, and there is no escape for a percent
    // sign, so any other '%' is plain text. The test must stay the same as the one in
    // FormatErrorMessage, or the compile-time count no longer describes what is filled at run
    // time.
    if (text[0] == '%' && (text[1] == 's' || text[1] == 'u')) ++count;
  }
  return count;
}

// Counts the slots in use. Slots a row leaves out are zero-initialized, which is kNone, so
// {kField, kTable} gives 2 and {} gives 0. The count ignores position, yet the formatter reads
// from slot 0 upwards, so a row must list its items without a kNone in between.
constexpr int CountItems(const std::array<TErrorItem, 4>& items) {
  int count = 0;
  for (TErrorItem item : items) {
    if (item != TErrorItem::kNone) ++count;
  }
  return count;
}

// Proves two properties for the whole table: the codes rise strictly, and each row has as many
// items as placeholders. It does not compare kinds, so whoever adds a row must pair "%s" with a
// text item and "%u" with kLine, kColumn or kOSError; a wrong pairing compiles and renders as
// empty text or as 0.
constexpr bool TableIsConsistent() {
  for (std::size_t i = 0; i < std::size(kErrorTable); ++i) {
    // The i > 0 test keeps the first row from looking at a row before it. Using >= rejects a
    // repeated code as well as a misplaced one, since with duplicates a lookup would reach only
    // the first of them.
    if (i > 0 && kErrorTable[i - 1].Code >= kErrorTable[i].Code) return false;
    // Because Items has four slots, equality here also caps a template at four placeholders. Row
    // 10051 uses the full width: one table, one message, a line and a column make 4 on both sides.
    if (CountPlaceholders(kErrorTable[i].Template) != CountItems(kErrorTable[i].Items)) {
      return false;
    }
  }
  return true;
}
// Evaluating the check here stops the build on a bad row, so nothing has to be verified at
// start-up. The one message covers both failures; look at the order of the codes first, then at
// the item counts of the rows just edited.
static_assert(TableIsConsistent(), "error table out of order or placeholders mismatched");

// Maps a text item to its field in the context. The result is a reference, so it should be used
// while the context is still alive; FormatErrorMessage appends it to its output at once.
const std::string& TextItem(TErrorItem item, const TErrorContext& context) {
  // Static, because the function returns a reference and the fallback must outlive the call.
  static const std::string kEmpty;
  switch (item) {
    case TErrorItem::kRemote: return context.RemoteName;
    case TErrorItem::kUser: return context.UserName;
    case TErrorItem::kDatabase: return context.DatabaseName;
    case TErrorItem::kTable: return context.TableName;
    case TErrorItem::kField: return context.FieldName;
    case TErrorItem::kIndex: return context.IndexName;
    case TErrorItem::kMessage: return context.Message;
    case TErrorItem::kProcedure: return context.ProcedureName;
    case TErrorItem::kEvent: return context.EventName;
    // Reached for kNone and for the numeric items, which have no text form here. A new text item
    // needs its own case above, otherwise its placeholder silently comes out empty.
    default: return kEmpty;
  }
}

// The numeric counterpart of TextItem. The operating system error arrives as a separate argument
// instead of being read from the context, so the caller decides which one is reported.
std::uint32_t NumberItem(TErrorItem item, const TErrorContext& context, std::int32_t os_error) {
  // Numbers are shown unsigned, as their 32-bit pattern.
  switch (item) {
    case TErrorItem::kLine: return static_cast<std::uint32_t>(context.Line);
    case TErrorItem::kColumn: return static_cast<std::uint32_t>(context.Column);
    // The cast is well defined for negative values and wraps modulo 2^32: an os_error of -1 is
    // shown as 4294967295.
    case TErrorItem::kOSError: return static_cast<std::uint32_t>(os_error);
    // Text items and kNone end here and print as 0, so a "%u" paired with the wrong item still
    // yields a well-formed message.
    default: return 0;
  }
}

void AppendUnsigned(std::string& out, std::uint32_t value) {
  // The largest 32-bit value, 4294967295, has ten digits, so 16 characters always suffice and the
  // error code of to_chars needs no test.
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof(digits), value);
  // to_chars writes no terminator; result.ptr marks the end of the digits, so the append has to
  // take a range and not a C string.
  out.append(digits, result.ptr);
}

}  // namespace

// Hands out a view of the static table, not a copy. It stays valid for the life of the program,
// and its elements are read-only.
std::span<const TErrorMessageEntry> ErrorMessageTable() { return kErrorTable; }

// Relies on the strictly ascending codes that the static_assert guarantees. The returned pointer
// refers to the static table, so callers may keep it and must not free it.
const TErrorMessageEntry* FindErrorMessageEntry(TEngineErrorCode code) {
  const auto* end = std::end(kErrorTable);
  // lower_bound yields the first row whose code is not less than the one sought, which need not be
  // a match. Asking for 8707 stops at the row for 8708; asking for 20000 runs past the last row
  // and gives end.
  const auto* it = std::lower_bound(
      std::begin(kErrorTable), end, code,
      [](const TErrorMessageEntry& entry, TEngineErrorCode value) { return entry.Code < value; });
  // The end test has to come before the dereference, since a code above the last row leaves
  // nothing to read. The equality test then turns a near miss, such as 8707 landing on 8708, into
  // nullptr.
  return (it != end && it->Code == code) ? it : nullptr;
}

// Copies the template to the output and replaces placeholders from left to right. For 9729 with
// index "ByName" and table "orders", the first "%s" takes kIndex and the second kTable, giving:
// Duplicate key found in the index 'ByName' of the table 'orders'.
std::string FormatErrorMessage(TEngineErrorCode code, const TErrorContext& context,
                               std::int32_t os_error) {
  const TErrorMessageEntry* entry = FindErrorMessageEntry(code);
  // Two different cases share the fallback text: a code with no row, and a row whose template is
  // null, such as 0 or 11284. Code 0 therefore also yields the unknown-error text, so callers
  // should ask for a message only when there is an error to report.
  if (entry == nullptr || entry->Template == nullptr) return kUnknownErrorMessage;

  std::string out;
  // Counts the placeholders met so far, "%s" and "%u" together, because both kinds draw from the
  // same Items array.
  std::size_t next_item = 0;
  // Only the template is scanned, never the text already put in. A table name that itself contains
  // "%s" is therefore copied literally and cannot use up an item meant for a later placeholder.
  for (const char* p = entry->Template; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
      // The index cannot leave the array: the compile-time check ties the number of placeholders
      // to the number of items, and there are at most four. For 11949 the slots 0, 1 and 2 supply
      // the message, the line and the column.
      const TErrorItem item = entry->Items[next_item++];
      if (p[1] == 's') {
        // The value goes in as it stands. The quotes around names belong to the template, so an
        // empty name shows as ''.
        out += TextItem(item, context);
      } else {
        AppendUnsigned(out, NumberItem(item, context, os_error));
      }
      // Steps onto the 's' or 'u'; the loop's own increment then moves past it. Without this the
      // letter would be printed after the value.
      ++p;
      // Whatever follows would be cut off anyway once the limit is reached, so stopping changes
      // nothing in the result and saves filling further values. The test sits after a placeholder
      // because that is where the text can grow by an arbitrary amount; literal text adds one
      // character per pass.
      if (out.size() >= kMaxErrorMessageLength) break;
    } else {
      out += *p;
    }
  }
  // A single long value can overshoot the limit, so the cut is still needed after the early stop.
  // With 8705 and a table name of 300 characters, the 20 characters before the name plus the name
  // make 320; the result keeps 254, which is the lead-in and the first 234 characters of the name.
  // The size test matters too, because resize on a shorter string would pad it with zero
  // characters.
  if (out.size() > kMaxErrorMessageLength) out.resize(kMaxErrorMessageLength);
  return out;
}

}  // namespace vedrix
