// Every request and reply description, both ways: a sample of each message
// written with PackMessage reads back equal with UnpackMessage and uses up
// the block; every shorter block (the message cut after any byte) either
// raises the framing error or, where the description ends in trailing or
// repeated items, reads back a value that writes exactly the bytes that
// were left; and values the reader must refuse raise the framing error.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/wire/blob_messages.h"
#include "engine/server/wire/callback_types.h"
#include "engine/server/wire/admin_messages.h"
#include "engine/server/wire/backup_messages.h"
#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/filter_messages.h"
#include "engine/server/wire/procedure_messages.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/data_log_record.h"
#include "engine/server/wire/directory_messages.h"
#include "engine/server/wire/exchange_messages.h"
#include "engine/server/wire/index_messages.h"
#include "engine/server/wire/maintenance_messages.h"
#include "engine/server/wire/open_messages.h"
#include "engine/server/wire/session_messages.h"
#include "engine/server/wire/statement_messages.h"
#include "engine/server/wire/transaction_messages.h"
#include "engine/server/wire/wire_format.h"
#include "wire_test_support.h"

namespace vedrix::test {
namespace {

// Successive values make a shifted or swapped item compare unequal, which a constant fill would
// hide. The value wraps at 256, so Bytes(3000, 5) repeats its pattern from index 256 on.
TWireBytes Bytes(std::size_t size, std::uint8_t first) {
  TWireBytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// The numbers all differ, so two fields read in the wrong order cannot compare equal, and the
// negative auto-increment value checks that the sign survives. The 8-byte bookmark matters to the
// out-of-range test, which reads this state with room for 4 bytes.
TCursorInfo SampleState() {
  return TCursorInfo{.RecordNumber = 7,
                     .PhysicalRecordNumber = 12,
                     .RecordCount = 100,
                     .PhysicalRecordsUsed = 130,
                     .LastAutoIncValue = -5,
                     .LastUpdated = 45123.25,
                     .TotalRecordCount = 140,
                     .Bookmark = Bytes(8, 1),
                     .Bof = false,
                     .Eof = true};
}

// Views the bytes without copying them, so their storage must outlive each message that holds the
// result.
TSizedBlob Sized(std::span<const std::uint8_t> bytes) {
  TSizedBlob blob;
  blob.Bytes = bytes;
  return blob;
}

// A sender that reads the bytes straight into the message, and reads fewer
// than it reserved room for: the reader gets what was read.
TSizedBlob FilledShort(std::span<const std::uint8_t> bytes) {
  // For the 3000 sample bytes, Bytes is the first 2000, which is what a reader must get back.
  // FillSize reserves room for all 3000, then Fill writes 2000 and returns that number as the true
  // length. The storage needs more than 1000 bytes, or the subtraction would wrap.
  TSizedBlob blob = Sized(bytes.first(bytes.size() - 1000));
  blob.FillSize = bytes.size();
  blob.Fill = [bytes](std::uint8_t* into) {
    std::memcpy(into, bytes.data(), bytes.size() - 1000);
    return static_cast<std::int32_t>(bytes.size() - 1000);
  };
  return blob;
}

// The head shared by many of the cursor requests below. Its two flags differ, so swapping them
// shows.
TPositionPrefix SamplePrefix() { return TPositionPrefix{42, Bytes(8, 9), true, false}; }

// Sets just what the tests need to tell definitions apart and leaves the rest at its defaults; the
// number and the name are what distinguish two samples.
TFieldDefinition SampleField(std::uint16_t number, const std::string& name) {
  TFieldDefinition field;
  field.FieldNum = number;
  field.FieldName = name;
  field.DataType = dtINTEGER;
  field.DataSize = 4;
  return field;
}

// A one-column index on field number 1. KeyFieldCount has to match the entries filled in
// KeyFields.
TIndexDefinition SampleIndex(const std::string& name) {
  TIndexDefinition index;
  index.IndexName = name;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = 1;
  return index;
}

// Carries text-index rules with their own stop words and character sets. The list of messages has
// a second sample with default rules, so both forms are covered.
TTableParamItems SampleParams() {
  return TTableParamItems{1031, 2, 7, true, "geheim", "Kunden", 4096, 512, 99,
                          TTextIndexRules{std::vector<std::string>{"der", "die"}, TextToCharSet(" -"),
                                          TextToCharSet("_")}};
}

// Slots 0 and 1 and the full-text slot; slot 2 is not sent with a count of 1.
TIndexSlotList SampleSlots() {
  // The count covers secondary indexes alone: slot 0 holds the primary one and is sent besides, so
  // a count of 1 means slots 0 and 1. The full-text index has a fixed slot of its own and is not
  // counted either.
  TIndexSlotList slots{1, {}};
  slots.Slots[0] = SampleIndex("Primary");
  slots.Slots[1] = SampleIndex("ByName");
  slots.Slots[kTextIndexSlot] = SampleIndex("Text");
  return slots;
}

// A table of two fields with a primary and one secondary index.
TTableInfoItems SampleTableInfo() {
  TTableInfoItems info;
  info.ReadOnly = true;
  info.MarkedReadOnly = false;
  // Has to match the number of entries in Fields. The table description sends no separate count,
  // so a reader learns from this header how many field definitions follow.
  info.Header.FieldCount = 2;
  info.Header.LocaleID = 1031;
  info.Password = "geheim";
  info.Fields = {SampleField(1, "Nr"), SampleField(2, "Name")};
  // One less than the entries in Indexes, because the primary index is not counted: 1 here stands
  // for the two definitions set below.
  info.IndexHeader.IndexCount = 1;
  info.Indexes = {SampleIndex("Primary"), SampleIndex("ByName")};
  info.TextIndex = SampleIndex("Text");
  info.BlobHeader = Bytes(kTableInfoBlobHeaderSize, 3);
  return info;
}

TResultColumns SampleResultFields() {
  TResultColumns columns;
  TFieldDefinition computed = SampleField(2, "Summe");
  // This flag decides what follows the column on the wire. The plain first column has size 0 and
  // no tree; this one is sent with the size 24 and the 24 bytes of its tree.
  computed.ExpressionField = true;
  columns.Items = {TResultColumn{SampleField(1, "Nr"), 0, {}}, TResultColumn{computed, 24, Bytes(24, 6)}};
  return columns;
}

template <typename T>
void PackEncodedByHand(TMessageWriter& w, const T& value) {
  // Writes the value as one raw item of its fixed encoded length, bypassing the message
  // descriptions, so that the expected bytes do not come from the code under test.
  std::vector<std::uint8_t> bytes(T::kEncodedLength);
  value.EncodeTo(bytes.data());
  w.Pack(bytes.data(), bytes.size());
}

// One description under test: writes its sample into a writer, reads a
// value back from a reader and says whether it equals the sample, and
// writes the value it read (for the cut-block check).
struct TMessageCase {
  std::string Name;
  std::function<void(TMessageWriter&)> Pack;
  std::function<bool(TMessageReader&, TMessageWriter&)> UnpackEqualsAndRepack;
};

template <typename M>
TMessageCase Case(std::string name, M sample, TEngineVersion peer = kWireEngineVersion) {
  // Both functions own a copy of the sample, so a case can be kept and run after its maker has
  // returned. A BLOB sample is copied as a view, though, and its bytes must live on elsewhere. The
  // peer version is used for writing and reading alike.
  return TMessageCase{std::move(name), [sample, peer](TMessageWriter& writer) { PackMessage(writer, sample, peer); },
                      [sample, peer](TMessageReader& reader, TMessageWriter& writer) {
                        // The whole value is read before anything is written. If the read raises
                        // an error, it passes to the caller and the second writer stays empty.
                        const M back = UnpackMessage<M>(reader, peer);
                        PackMessage(writer, back, peer);
                        return back == sample;
                      }};
}

// A parameter list with a value, a NULL and a BLOB.
TParameterList SampleParameters() {
  TParameterList list;
  TFieldDefinition number;
  number.FieldName = "Number";
  number.DataType = dtINTEGER;
  number.DataSize = 4;
  const std::int32_t value = 42;
  // Add returns the place of the new parameter, which SetValue and SetBlob then fill. The same
  // definition is reused below with another name; as no value is set for that one, it stays NULL.
  list.SetValue(list.Add(number), &value, sizeof value);
  number.FieldName = "Missing";
  list.Add(number);
  TFieldDefinition memo;
  memo.FieldName = "Memo";
  memo.DataType = dtBLOB;
  memo.SubType = stMEMO;
  list.SetBlob(list.Add(memo), "Ein Memo");
  return list;
}

std::vector<TMessageCase> AllMessages() {
  const TCursorInfo state = SampleState();
  TSentBlobs blobs;
  // One buffer with its bytes and one whose flag is false and which has none, so both forms an
  // entry can take are in the list.
  blobs.Items = {TSentBlob{-3, true, Bytes(40, 2)}, TSentBlob{-4, false, {}}};
  TReadRecordsReply reads;
  // The last read carries a nonzero first item, unlike the others, and still comes with a state
  // and a record: the number does not change the layout.
  reads.Reads.Items = {TRecordRead{0, state, Bytes(20, 3)}, TRecordRead{0, state, Bytes(20, 4)},
                       TRecordRead{8706, state, Bytes(20, 0)}};
  TChangeBlockRequest change{5, Bytes(20, 1), Bytes(8, 2), {}};
  // Three different lengths, 5, 9 and 30, so a reader that took one entry's length for another
  // would be noticed.
  change.Parameters.Items = {Bytes(5, 1), Bytes(9, 2), Bytes(30, 3)};
  // Kept alive by the cases' copies of the span's owner below.
  static const TWireBytes blob_storage = Bytes(3000, 5);
  // Views static storage because the cases run after this function has returned; a view of a local
  // buffer would dangle by then. The lambda made by FilledShort holds the same view.
  const std::span<const std::uint8_t> blob_bytes(blob_storage);
  // Each entry is read whole by one test and cut after each possible byte by the next, so adding a
  // message here covers both. A sample must come back equal: an item that the given peer version
  // does not get has to stay at its default, as the empty braces do in "open directory for a 4.16
  // peer". Optional last items deserve one sample with and one without them, and a sample's block
  // must not be empty, since the cut test wants at least one refusal.
  return {
      Case("cursor", TCursorRequest{17}),
      // ---- sessions, the open of a cursor and a result's description
      Case("connect", TConnectRequest{43100, true, "RECHNER1234", 77}),
      Case("connect reply", TConnectReply{12, 43100}),
      Case("build items", TServerBuildItems{{3}, {{5}}}),
      Case("build items without features", TServerBuildItems{{3}, {}}),
      Case("reconnect", TReconnectRequest{43100, 12, true, "RECHNER1234", 77, Bytes(16, 1)}),
      Case("reconnect without secret", TReconnectRequest{43100, 12, true, "RECHNER1234", 77, std::nullopt}),
      Case("login", TLoginRequest{16, Bytes(16, 2)}),
      Case("login reply", TLoginReply{Bytes(16, 3)}),
      Case("session settings", TSessionParamsRequest{true, false, 15, 100, 2, 20}),
      Case("remove memory tables", TRemoveMemoryTablesRequest{"RECHNER"}),
      Case("create cursor reply", TCreateCursorReply{9}),
      Case("open cursor", TOpenCursorRequest{9, "Kunden", false, true}),
      Case("table description", SampleTableInfo()),
      Case("index position", TIndexPositionItem{kPhysicalOrder}),
      Case("result columns", SampleResultFields()),
      Case("data header", TDataHeaderRequest{9, "Kunden"}),
      Case("data header reply", TDataHeaderReply{SampleTableInfo().Header, "geheim"}),
      Case("table size reply", TTableSizeReply{1LL << 40}),
      Case("flush buffers", TFlushBuffersRequest{9, true, false, true, false, true}),
      Case("semaphore reply", TSemaphoreReply{true}),
      Case("grant blocks", TGrantBlocksRequest{40}),
      Case("callback head", TCallbackHead{kPasswordCallback}),
      Case("position", SamplePrefix()),
      Case("state", TStateReply{state}),
      Case("positioned with record", TPositionedReply{state, Bytes(20, 5)}),
      Case("positioned without record", TPositionedReply{state, std::nullopt}),
      Case("set to record number", TSetToRecordNumberRequest{3, 99, std::nullopt}),
      Case("set to physical record", TSetToRecordNumberRequest{3, 99, true}),
      Case("set index name", TSetIndexNameRequest{SamplePrefix(), "ByName", std::nullopt}),
      Case("set physical order", TSetIndexNameRequest{SamplePrefix(), "", kPhysicalOrder}),
      Case("get current record", TGetCurrentRecordRequest{SamplePrefix(), Bytes(20, 6), true}),
      Case("record read", TRecordRead{0, state, Bytes(20, 7)}),
      Case("read records", TReadRecordsRequest{SamplePrefix(), 1000, std::nullopt}),
      Case("read records with a window", TReadRecordsRequest{SamplePrefix(), 1000, 4}),
      Case("read records reply", reads),
      Case("set to bookmark", TSetToBookmarkRequest{4, Bytes(8, 8), true, false}),
      Case("set to bookmark reply", TSetToBookmarkReply{true, state, Bytes(20, 9)}),
      Case("find", TFindRequest{SamplePrefix(), Bytes(12, 1), 2, true, 3, true}),
      Case("locate", TLocateRequest{SamplePrefix(), 2, Bytes(256, 0), Bytes(20, 1), true, 4, true}),
      Case("search reply", TSearchReply{true, state, Bytes(20, 1), Bytes(20, 2)}),
      Case("search reply without records", TSearchReply{false, state, std::nullopt, std::nullopt}),
      Case("set range", TSetRangeRequest{SamplePrefix(), Bytes(12, 1), 1, Bytes(12, 0), kOpenRangeEnd}),
      Case("append record", TAppendRecordRequest{SamplePrefix(), Bytes(20, 1), true, blobs}),
      Case("modify record", TModifyRecordRequest{SamplePrefix(), Bytes(20, 1), true, false, blobs}),
      Case("delete record", TDeleteRecordRequest{SamplePrefix(), Bytes(20, 1), true}),
      Case("read block", TReadBlockRequest{5, 100}),
      Case("read absolute block", TReadAbsoluteBlockRequest{5, -20, 100}),
      Case("read bookmark block", TReadBookmarkBlockRequest{5, 3, Bytes(8, 1), true, 100}),
      Case("read block reply", TReadBlockReply{0, state, 2, Bytes(40, 1), Bytes(16, 2)}),
      Case("record block", TRecordBlockRequest{5, 2, Bytes(40, 1), Bytes(16, 2)}),
      Case("refresh block reply", TRefreshBlockReply{state, Bytes(40, 1), Bytes(16, 2)}),
      Case("delete block reply", TDeleteBlockReply{state, 2, Bytes(40, 1)}),
      Case("change block", change),
      Case("change block reply", TChangeBlockReply{state, 1, Bytes(20, 1), Bytes(8, 1)}),
      Case("semaphore", TSemaphoreRequest{5, 12}),
      Case("unlock record", TUnlockRecordRequest{SamplePrefix(), 77}),
      Case("open BLOB", TOpenBlobRequest{TBlobField{5, 3, Bytes(20, 1)}, 1, false}),
      Case("open BLOB reply", TOpenBlobReply{Bytes(20, 1), Sized(blob_bytes)}),
      Case("free BLOB", TBlobFieldRequest{TBlobField{5, 3, Bytes(20, 1)}, true}),
      Case("free BLOB reply", TFreeBlobReply{Bytes(20, 4)}),
      Case("data-lost call", TDataLostCallbackItems{3, "Datensatz 17", true, false}),
      Case("refresh", TRefreshRequest{SamplePrefix(), true}),
      Case("refresh without force", TRefreshRequest{SamplePrefix(), std::nullopt}),
      Case("free all BLOBs", TFreeAllBlobsRequest{5, true}),
      Case("get BLOB", TGetBlobRequest{TBlobField{5, 3, Bytes(20, 1)}, 100, 4000, false}),
      Case("get BLOB reply", TGetBlobReply{Sized(blob_bytes)}),
      Case("BLOB reply read in place", TGetBlobReply{FilledShort(blob_bytes)}),
      Case("empty BLOB reply", TGetBlobReply{Sized({})}),
      Case("put BLOB", TPutBlobRequest{TBlobField{5, 3, Bytes(20, 1)}, 10, Sized(blob_bytes), true}),
      Case("truncate BLOB", TTruncateBlobRequest{TBlobField{5, 3, Bytes(20, 1)}, 10, false}),
      Case("record reply", TRecordReply{Bytes(20, 1)}),
      Case("BLOB size reply", TBlobSizeReply{12345}),
      // ---- table maintenance
      Case("create table", TCreateTableRequest{5, "Kunden", true, SampleParams(), false,
                                               {{SampleField(1, "Nr"), SampleField(2, "Name")}}, SampleSlots()}),
      Case("alter table", TAlterTableRequest{5, "Kunden", SampleParams(), true, true, false,
                                             {{SampleField(1, "Nr")}}, SampleSlots()}),
      Case("table params with default stop words",
           TTableParamItems{0, 0, 0, false, "", "", 1024, 256, 0, TTextIndexRules{}}),
      Case("delete table", TTableNameRequest{5, "Alt"}),
      Case("rename table", TRenameTableRequest{5, "Alt", "Neu"}),
      Case("repair table", TRepairTableRequest{5, "Kunden", true, false, true, true, false}),
      Case("repair table reply", TRepairTableReply{true}),
      Case("upgrade table", TUpgradeTableRequest{5, "Kunden", true, false}),
      Case("upgrade table reply", TUpgradeTableReply{true}),
      Case("optimize table", TOptimizeTableRequest{5, "Kunden", "ByName", true, false}),
      Case("optimize table reply", TOptimizeTableReply{1234}),
      Case("copy table", TCopyTableRequest{5, "Archiv", "Kunden2", true, true}),
      Case("text index rules", TTextIndexRulesReply{SampleParams().TextIndex}),
      // ---- indexes
      Case("add index", TAddIndexRequest{SamplePrefix(), {SampleIndex("ByName")}, true, {true}, std::nullopt, std::nullopt}),
      Case("add index for a 4.24 peer",
           TAddIndexRequest{SamplePrefix(), {SampleIndex("ByName")}, true, {}, std::nullopt, std::nullopt}, 42400),
      Case("delete index", TDeleteIndexRequest{SamplePrefix(), "ByName", std::nullopt, std::nullopt}),
      Case("add index asking for the change",
           TAddIndexRequest{SamplePrefix(), {SampleIndex("ByName")}, true, {true}, true, std::nullopt}),
      Case("add index asking for the change and the failure",
           TAddIndexRequest{SamplePrefix(), {SampleIndex("ByName")}, true, {true}, true, true}),
      Case("delete index asking for the change", TDeleteIndexRequest{SamplePrefix(), "ByName", true, std::nullopt}),
      Case("delete index asking for the change and the failure",
           TDeleteIndexRequest{SamplePrefix(), "ByName", true, true}),
      Case("delete all indexes", TDeleteAllIndexesRequest{SamplePrefix(), std::nullopt, std::nullopt}),
      Case("delete all indexes asking for the change", TDeleteAllIndexesRequest{SamplePrefix(), true, std::nullopt}),
      Case("delete all indexes asking for the change and the failure",
           TDeleteAllIndexesRequest{SamplePrefix(), true, true}),
      Case("index change reply", TIndexChangeReply{state, TIndexChange{1, {SampleTableInfo().Header}, SampleSlots()}}),
      Case("index change reply in physical order",
           TIndexChangeReply{state, TIndexChange{kPhysicalOrder, {SampleTableInfo().Header}, SampleSlots()}}),
      Case("index change reply without the change", TIndexChangeReply{state, std::nullopt}),
      Case("failed index change", TIndexFailure{true}),
      Case("refused index change", TIndexFailure{false}),
      Case("clone record reply", TCloneRecordReply{0, state, Bytes(20, 1), {{{Bytes(30, 2)}, {}, {Bytes(5, 3)}}}}),
      // ---- exchange
      Case("text exchange", TTextExchangeRequest{SamplePrefix(), "kunden.txt", {';'}, {{SampleField(2, "Name")}},
                                                 "dd.mm.yyyy", "hh:nn", {','}, true, false}),
      Case("text exchange reply", TTextExchangeReply{state, 250}),
      Case("load stream", TLoadStreamRequest{SamplePrefix(), Sized(blob_bytes), {2}, true, {true}}),
      Case("load stream for a 4.16 peer", TLoadStreamRequest{SamplePrefix(), Sized(blob_bytes), {}, true, {}}, 41600),
      Case("save stream", TSaveStreamRequest{SamplePrefix(), {1}, false, std::nullopt}),
      Case("save stream a cache fills from", TSaveStreamRequest{SamplePrefix(), {1}, false, true}),
      Case("save stream reply", TSaveStreamReply{Sized(blob_bytes), state}),
      // ---- databases and backups
      Case("open directory", TOpenDirectoryRequest{"Lager", {true}}),
      Case("open directory for a 4.16 peer", TOpenDirectoryRequest{"Lager", {}}, 41600),
      Case("open directory reply", TOpenDirectoryReply{12, true}),
      Case("directory", TDirectoryRequest{12}),
      Case("table names", TTableNamesReply{std::vector<std::string>{"Kunden", "Artikel", ""}}),
      Case("table exists", TTableExistsRequest{12, "Kunden"}),
      Case("table exists reply", TTableExistsReply{true}),
      Case("session password", TPasswordRequest{"geheim"}),
      Case("backup", TBackupRequest{12, "lager.bkp", "Monatsende", 6, {std::vector<std::string>{"Kunden", "Artikel"}}, true, false}),
      Case("backup of every table", TBackupRequest{12, "lager.bkp", "", 0, {}, false, true}),
      Case("restore", TRestoreRequest{12, "lager.bkp", {std::vector<std::string>{"Kunden"}}, false, true}),
      Case("backup reply", TBackupReply{true}),
      Case("backup info", TBackupInfoRequest{12, "lager.bkp"}),
      Case("backup info reply", TBackupInfoReply{true, "Monatsende", 45123.5, {std::vector<std::string>{"Kunden", "Artikel"}}}),
      // ---- administration
      Case("admin name", TAdminNameRequest{"Lager"}),
      Case("admin number", TAdminNumberRequest{3}),
      Case("admin names reply", TAdminNamesReply{{std::vector<std::string>{"anna", "bert"}}}),
      Case("admin text reply", TAdminTextReply{"Server 1"}),
      Case("admin Int32 reply", TAdminInt32Reply{-7}),
      Case("admin Int64 reply", TAdminInt64Reply{1LL << 40}),
      Case("admin Double reply", TAdminDoubleReply{45123.75}),
      Case("admin found reply", TAdminFoundReply{true}),
      Case("user", TAdminUserRequest{"anna", "pw", "Buchhaltung", true, {5}}),
      Case("user for a 4.08 peer", TAdminUserRequest{"anna", "pw", "", false, {}}, 40800),
      Case("user reply", TAdminUserReply{"", "Buchhaltung", false, {100}}),
      Case("own password", TAdminPasswordRequest{"anna", "neu"}),
      Case("database", TAdminDatabaseRequest{"Lager", "Bestand", "/srv/lager"}),
      Case("database reply", TAdminDatabaseReply{"Bestand", "/srv/lager"}),
      Case("procedure", TAdminProcedureRequest{"Abschluss", "Monatsende"}),
      Case("grantee", TAdminGranteeRequest{"Lager", "anna"}),
      Case("grant", TAdminGrantRequest{"Lager", "anna", 0x7FF}),
      Case("event", TAdminEventRequest{"Nacht", TAdminSchedule{"Sichern", 2, 1.0, 2.0, 0.25, 0.5, 60,
                                                              {{true, false, true, false, false, false, true}}, 3, 4,
                                                              {{true, false, false, false, false, false, false, false,
                                                                false, false, false, true}}}}),
      Case("event reply", TAdminEventReply{TAdminSchedule{}, 45000.5}),
      Case("modify config",
           TModifyConfigRequest{{true, 10, 120, 30, 300, 5, "/tmp", {"10.*"}, {}}}),
      Case("config reply",
           TGetConfigReply{{false, 10, 120, 30, 300, 5, "/tmp", {}, {"192.168.*"}}}),
      Case("log record reply", TAdminLogRecordReply{Bytes(kDataLogRecordSize, 1)}),
      Case("session info reply",
           TAdminSessionInfoReply{true, TAdminSessionInfoItems{4, 45000.25, 45000.5, "anna", "10.0.0.2", true, "10.0.0.2"}}),
      Case("session info reply, not found", TAdminSessionInfoReply{false, std::nullopt}),
      Case("create statement", TCreateStatementRequest{3}),
      Case("statement id", TStatementId{8}),
      Case("prepare", TPrepareStatementRequest{TSQLText{"SELECT * FROM Items"}, true, 100, TSQLTextOffsets{3, 7}}),
      Case("prepare without offsets", TPrepareStatementRequest{TSQLText{"DELETE FROM Items"}, false, 0, std::nullopt}),
      Case("save result", TSaveResultRequest{"", "Kept", true}),
      Case("result set info", TResultSetInfo{9, "Result", true, false, true, false}),
      // Transactions, filters, procedures, statement runs and the server's
      // calls to its client; a peer version where older peers differ.
      Case("start transaction", TStartTransactionRequest{3, {{{"Items", "Orders"}}}}),
      Case("start transaction, whole directory", TStartTransactionRequest{3, {}}),
      Case("start transaction from a 4.05 peer", TStartTransactionRequest{3, {}}, 40500),
      Case("commit", TCommitTransactionRequest{3, true, true}),
      Case("rollback", TRollbackTransactionRequest{3}),
      Case("add expression filter", TAddExpressionFilterRequest{5, TPackedTree{Bytes(60, 1)}, true, true, {}, false}),
      Case("add expression filter from a 4.10 peer",
           TAddExpressionFilterRequest{5, TPackedTree{Bytes(60, 1)}, true, false, {Bytes(4, 0)}, true}, 41000),
      Case("add expression filter reply", TAddExpressionFilterReply{7, 2}),
      Case("add callback filter", TAddCallbackFilterRequest{5, true, {}, false}),
      Case("add callback filter from a 4.10 peer", TAddCallbackFilterRequest{5, true, {Bytes(1, 1)}, false}, 41000),
      Case("filter id", TFilterId{7}),
      Case("filter request", TFilterRequest{SamplePrefix(), 7}),
      Case("activate filter reply", TActivateFilterReply{{0.125}, state}),
      Case("activate filter reply to a 4.05 peer", TActivateFilterReply{{}, state}, 40500),
      Case("record filter call", TRecordFilterCall{Bytes(20, 1), 17, 7}),
      Case("record filter call of an older server", TRecordFilterCall{Bytes(20, 1), 17, std::nullopt}),
      Case("record filter answer", TRecordFilterAnswer{true}),
      Case("procedure", TProcedureRequest{"Tagesabschluss", SampleParameters()}),
      Case("procedure without parameters", TProcedureRequest{"Leer", {}}),
      Case("procedure reply", TProcedureReply{SampleParameters()}),
      Case("procedure progress call", TProcedureProgressCall{"Schritt 2", 40, false}),
      Case("procedure progress answer", TProcedureProgressAnswer{true}),
      Case("password answer", TPasswordAnswer{true}),
      Case("execute", TExecuteStatementRequest{SampleParameters(), {{true, true, false, true}}}),
      Case("execute from a 4.10 peer", TExecuteStatementRequest{SampleParameters(), {}}, 41000),
      Case("prepare reply", TPrepareStatementReply{1, true, false, true, {3}}),
      Case("prepare reply to a 4.03 peer", TPrepareStatementReply{2, false, false, false, {}}, 40300),
      Case("statement table name", TStatementTableName{"Items"}),
      Case("live result directory", TLiveResultDirectory{"Zeiten", {4}}),
      Case("live result directory to a 4.23 peer", TLiveResultDirectory{"Zeiten", {}}, 42300),
      Case("execute reply", TExecuteStatementReply{0.25, 17}),
      Case("execution plan", TExecutionPlan{{TSQLText{"Plan:\nscan Items"}}}),
      Case("started transaction", TStartedTransaction{{{{"Items"}}}}),
      Case("progress call", TProgressCall{55}),
      Case("abort progress call", TAbortProgressCall{55, false}),
      Case("abort progress answer", TAbortProgressAnswer{true}),
      Case("stepped progress call", TSteppedProgressCall{"Indizes prüfen", 30}),
      Case("log call", TLogCall{"Tabelle Items: 3 Fehler behoben"}),
      Case("data-lost answer", TDataLostAnswer{true, false}),
      Case("cached update error call",
           TCachedUpdateErrorCall{Bytes(20, 1), Bytes(20, 2), 17, 2, {true},
                                  TErrorItems{"Anna", "Zeiten", "Items", "Name", "ByName", "Schlüssel doppelt", "", "",
                                              {{3, 14}}}}),
      Case("cached update error call to a 4.08 peer",
           TCachedUpdateErrorCall{Bytes(20, 1), Bytes(20, 0), 17, 1, {}, TErrorItems{.Message = "Fehler"}}, 40800),
      Case("cached update error answer", TCachedUpdateErrorAnswer{2}),
  };
}

// Works on bare blocks: BlockOf runs a packing function and strips the frame, Framed puts a block
// behind a fresh header. A cut or hand-written block thus arrives in a correct frame, and whatever
// is refused is refused because of its items.
class WireMessagesTest : public WireTest {
 protected:
  // The message of `block` framed by hand, as a peer that sent only these
  // bytes would.
  std::vector<std::uint8_t> Framed(std::span<const std::uint8_t> block) {
    // The zero fill gives a compression byte of 0, which marks the block as uncompressed, and it
    // supplies the padding. FramedSize rounds up to a multiple of 8: a block of 5 bytes makes 32
    // with the 27 of the header, one of 6 bytes makes 40.
    std::vector<std::uint8_t> message(FramedSize(block.size()), 0);
    const TMD5Digest& signature = signatures_.Own();
    std::memcpy(message.data(), signature.data(), signature.size());
    EncodeInt32(message.data() + kTotalSizeOffset, static_cast<std::int32_t>(message.size()));
    // The tests in this file pick the description themselves and do not look at the code, so its
    // value does not matter.
    EncodeFixed16(message.data() + kCodeOffset, 1000);
    // The exact length without padding. It is what tells the reader where the items end, as the
    // total size above may count up to 7 bytes more.
    EncodeInt32(message.data() + kBlockSizeOffset, static_cast<std::int32_t>(block.size()));
    std::memcpy(message.data() + kMessageHeaderSize, block.data(), block.size());
    return message;
  }
  std::vector<std::uint8_t> BlockOf(const std::function<void(TMessageWriter&)>& pack) {
    // A writer of its own, so packing here does not disturb a message that a test is building in
    // another one.
    TMessageWriter writer(signatures_.Own());
    writer.BeginPack();
    pack(writer);
    // Taken before the message is finished, because the finished message includes padding and its
    // length no longer gives the block's. A block of 4 bytes yields 32 bytes, of which 27 to 30
    // are the block and the last is padding.
    const std::size_t size = writer.BlockSize();
    // The default options compress and encipher nothing, so the packed items sit unchanged behind
    // the header and can be copied out.
    const auto message = writer.EndPack(1000, {});
    return {message.begin() + kMessageHeaderSize, message.begin() + kMessageHeaderSize + size};
  }
};

TEST_F(WireMessagesTest, EveryDescriptionReadsBackWhatWasWritten) {
  for (const TMessageCase& c : AllMessages()) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> block = BlockOf(c.Pack);
    // The frame is a temporary that is gone after this statement, while the reads come later: the
    // reader works on bytes it keeps itself.
    reader_.BeginUnpack(Framed(block), {.Signatures = &signatures_});
    // Needed because a case always writes back what it read. This test does not look at the
    // result; the next one does.
    TMessageWriter again(signatures_.Own());
    again.BeginPack();
    EXPECT_TRUE(c.UnpackEqualsAndRepack(reader_, again));
    // Equality alone would not notice an item that was written but never read, for instance one
    // added to the writing side only. Such an item would be left over here.
    EXPECT_EQ(reader_.RemainingReplySize(), 0u);
  }
}

TEST_F(WireMessagesTest, ACutMessageIsRefusedOrReadsOnlyWhatIsLeft) {
  for (const TMessageCase& c : AllMessages()) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> block = BlockOf(c.Pack);
    std::size_t refused = 0;
    // Starts with an empty block and stops one byte short of the whole, which the test above
    // covers.
    for (std::size_t cut = 0; cut < block.size(); ++cut) {
      const std::span<const std::uint8_t> left(block.data(), cut);
      // A new writer for each cut, so that the bytes compared below come from this cut's value
      // alone.
      TMessageWriter again(signatures_.Own());
      again.BeginPack();
      const TEngineErrorCode code = RaisedCode([&] {
        reader_.BeginUnpack(Framed(left), {.Signatures = &signatures_});
        // A cut block must never pass for the whole sample. Take "refresh": cut just before its
        // last flag, it reads back with no flag and differs from true, while a cut inside the flag
        // is refused. A sample whose last item equals what its absence reads as would fail here.
        EXPECT_FALSE(c.UnpackEqualsAndRepack(reader_, again));
      });
      if (code != 0) {
        // Other error codes are failures too: a short message has to end in the framing error and
        // not, say, in an error from using a half-read value.
        EXPECT_EQ(code, kWireFramingError) << "cut after " << cut;
        ++refused;
        continue;
      }
      // Read without an error: only trailing or repeated items were left
      // out, and the value read is exactly what the bytes say.
      const std::size_t size = again.BlockSize();
      const auto repacked = again.EndPack(1000, {});
      // Header and padding are left out on this side because the cut block has neither.
      const std::span<const std::uint8_t> repacked_block(repacked.data() + kMessageHeaderSize, size);
      // With both ends given, std::equal compares the lengths as well, so a value that writes
      // fewer or more bytes than were left does not pass.
      EXPECT_TRUE(std::equal(repacked_block.begin(), repacked_block.end(), left.begin(), left.end()))
          << "cut after " << cut;
    }
    // Guards the check itself: a description that read nothing at all would accept each cut, and
    // this count would stay 0.
    EXPECT_GT(refused, 0u);
  }
}

// A description packed for an older peer writes exactly the items that
// peer knows, in its order.
TEST_F(WireMessagesTest, OlderPeersGetTheItemsTheyKnow) {
  // Pairs a description packed for a given peer version with the same items written one by one.
  // The bytes are compared, not the values, as an older peer depends on the exact layout.
  struct TLayoutCase {
    std::string Name;
    std::function<void(TMessageWriter&)> Described;
    std::function<void(TMessageWriter&)> ByHand;
  };
  const TCursorInfo state = SampleState();
  const TLayoutCase cases[] = {
      {"activation reply without time",
       [&](TMessageWriter& w) { PackMessage(w, TActivateFilterReply{{0.5}, state}, 40500); },
       [&](TMessageWriter& w) { PackMessage(w, state); }},
      {"activation reply with time",
       [&](TMessageWriter& w) { PackMessage(w, TActivateFilterReply{{0.5}, state}, 40600); },
       [&](TMessageWriter& w) {
         // The time goes ahead of the state. It can therefore not be sent to the 40500 peer as
         // something extra to ignore, because that peer would take it for the start of the state.
         w.PackDouble(0.5);
         PackMessage(w, state);
       }},
      {"filter with the old item",
       [](TMessageWriter& w) { PackMessage(w, TAddCallbackFilterRequest{5, true, {Bytes(2, 7)}, false}, 41000); },
       [](TMessageWriter& w) {
         w.PackInt32(5);
         w.PackBoolean(true);
         // The old raw item sits between the two flags, not at the end, so its place matters as
         // much as its presence. The temporary holding its bytes lives until the call returns.
         w.Pack(Bytes(2, 7).data(), 2);
         w.PackBoolean(false);
       }},
      {"filter without the old item",
       [](TMessageWriter& w) { PackMessage(w, TAddCallbackFilterRequest{5, true, {Bytes(2, 7)}, false}, 41100); },
       [](TMessageWriter& w) {
         // The value packed is the same as in the case before, old item included, yet nothing of
         // it is sent: the peer version decides, not whether the item is set.
         w.PackInt32(5);
         w.PackBoolean(true);
         w.PackBoolean(false);
       }},
      {"prepare reply without parameter count",
       [](TMessageWriter& w) { PackMessage(w, TPrepareStatementReply{3, false, true, false, {2}}, 40300); },
       [](TMessageWriter& w) {
         // The sample has a parameter count of 2, which the 40300 peer does not get. The message
         // ends after the type byte and the three flags.
         w.PackByte(3);
         w.PackBoolean(false);
         w.PackBoolean(true);
         w.PackBoolean(false);
       }},
      {"error items without position",
       [](TMessageWriter& w) { PackMessage(w, TErrorItems{.Message = "kaputt", .Position = {{2, 9}}}, 40800); },
       [](TMessageWriter& w) {
         // The error context is eight texts in a fixed order, empty ones included, and the message
         // is the sixth of them. The position set in the sample is dropped for 40800.
         for (int i = 0; i < 8; ++i) w.PackString(i == 5 ? "kaputt" : "");
       }},
      {"error items with position",
       [](TMessageWriter& w) { PackMessage(w, TErrorItems{.Message = "kaputt", .Position = {{2, 9}}}, 40900); },
       [](TMessageWriter& w) {
         // From 40900 on, line and column follow the eight texts as two Int32 items, the line
         // first.
         for (int i = 0; i < 8; ++i) w.PackString(i == 5 ? "kaputt" : "");
         w.PackInt32(2);
         w.PackInt32(9);
       }},
  };
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compares bare blocks, so a difference is one in the items and not in the header.
    EXPECT_EQ(BlockOf(c.Described), BlockOf(c.ByHand));
  }
}

// Messages whose description replaced code that packed the items one by
// one: the description writes the bytes that code wrote, and reads them
// back to the same value.
TEST_F(WireMessagesTest, DescriptionsWriteTheLayoutPeersExpect) {
  // Adds a reading side to the pair of writers. It is a function and not a value, because some
  // cases read two messages from one block or need a peer version for reading.
  struct TLayoutCase {
    std::string Name;
    std::function<void(TMessageWriter&)> Described;
    std::function<void(TMessageWriter&)> ByHand;
    std::function<bool(TMessageReader&)> ReadsBack;
  };
  const auto reads_back = [](auto sample) {
    // The sample's own type selects the description to read. No peer version is passed, so this
    // suits messages that read the same for the current version; the others bring their own
    // function.
    return [sample](TMessageReader& r) { return UnpackMessage<decltype(sample)>(r) == sample; };
  };
  // The two address lists have different lengths, two entries and one, so exchanging them would
  // change the bytes.
  const TServerSettings settings{true, 10, 120, 30, 300, 5, "/tmp", {"10.*", "192.168.*"}, {"10.0.0.9"}};
  const auto settings_by_hand = [](TMessageWriter& w) {
    w.PackBoolean(true);
    // The five numbers travel as 16-bit words, though they are listed here as int.
    for (const int value : {10, 120, 30, 300, 5}) w.PackWord(static_cast<std::uint16_t>(value));
    w.PackString("/tmp");
    // A list is an Int32 count followed by that many strings: 2 and two texts here, then 1 and one
    // text.
    w.PackInt32(2);
    w.PackString("10.*");
    w.PackString("192.168.*");
    w.PackInt32(1);
    w.PackString("10.0.0.9");
  };
  const TTableInfoItems table = SampleTableInfo();
  const auto table_by_hand = [&table](bool with_password) {
    // The table is captured by reference and must outlive the returned function; it is a local of
    // the test and does.
    return [&table, with_password](TMessageWriter& w) {
      w.PackBoolean(true);
      w.PackBoolean(false);
      PackEncodedByHand(w, table.Header);
      // The password stands between the table header and the field definitions, so a peer of
      // version 41500, which does not expect it, needs a layout without it rather than an empty
      // text.
      if (with_password) w.PackString("geheim");
      // No count goes ahead of the definitions: the field count is inside the table header already
      // written, and the index count inside the index header that follows the fields.
      for (const TFieldDefinition& field : table.Fields) PackEncodedByHand(w, field);
      PackEncodedByHand(w, table.IndexHeader);
      for (const TIndexDefinition& index : table.Indexes) PackEncodedByHand(w, index);
      PackEncodedByHand(w, table.TextIndex);
      w.Pack(table.BlobHeader.data(), table.BlobHeader.size());
    };
  };
  const TResultColumns columns = SampleResultFields();
  const TLayoutCase cases[] = {
      {"connect", [](TMessageWriter& w) { PackMessage(w, TConnectRequest{43100, true, "PC 42", 77}); },
       [](TMessageWriter& w) {
         w.PackCurrency(43100);
         w.PackBoolean(true);
         w.PackString("PC 42");
         w.PackInt32(77);
       },
       reads_back(TConnectRequest{43100, true, "PC 42", 77})},
      {"connect reply to a current client",
       [](TMessageWriter& w) {
         // Two messages are packed into one block with nothing between them, so the second simply
         // continues where the first ends.
         PackMessage(w, TConnectReply{12, 43100});
         PackMessage(w, TServerBuildItems{{3}, {{5}}}, 43100);
       },
       [](TMessageWriter& w) {
         w.PackInt32(12);
         w.PackCurrency(43100);
         w.PackInt32(3);
         w.PackInt32(5);
       },
       [](TMessageReader& r) {
         // The order matters: the version in the first message tells how the second has to be
         // read, and so whether there is anything left to read for it.
         const auto reply = UnpackMessage<TConnectReply>(r);
         const auto build = UnpackMessage<TServerBuildItems>(r, reply.Version);
         return reply == TConnectReply{12, 43100} && build == TServerBuildItems{{3}, {{5}}};
       }},
      {"connect reply to a client before build numbers",
       [](TMessageWriter& w) {
         // The build items are set in the sample, but packed for 42200 they add nothing to the
         // block, so such a client sees a reply that ends after the version.
         PackMessage(w, TConnectReply{12, 43100});
         PackMessage(w, TServerBuildItems{{3}, {{5}}}, 42200);
       },
       [](TMessageWriter& w) {
         w.PackInt32(12);
         w.PackCurrency(43100);
       },
       reads_back(TConnectReply{12, 43100})},
      {"connect reply of a server before build numbers",
       [](TMessageWriter& w) { PackMessage(w, TConnectReply{12, 42200}); },
       [](TMessageWriter& w) {
         w.PackInt32(12);
         w.PackCurrency(42200);
       },
       [](TMessageReader& r) {
         const auto reply = UnpackMessage<TConnectReply>(r);
         // The block is already used up here. With the version 42200 just read, the build items
         // ask for no bytes and come back as their defaults instead of raising the framing error.
         const auto build = UnpackMessage<TServerBuildItems>(r, reply.Version);
         return reply.Version == 42200 && build == TServerBuildItems{};
       }},
      {"reconnect with secret",
       [](TMessageWriter& w) { PackMessage(w, TReconnectRequest{43100, 12, true, "PC 42", 77, Bytes(16, 1)}); },
       [](TMessageWriter& w) {
         w.PackCurrency(43100);
         w.PackInt32(12);
         w.PackBoolean(true);
         w.PackString("PC 42");
         w.PackInt32(77);
         // The secret is the last item and raw, 16 bytes without a flag announcing it. A message
         // without the secret just ends after the Int32 before it.
         w.Pack(Bytes(16, 1).data(), 16);
       },
       reads_back(TReconnectRequest{43100, 12, true, "PC 42", 77, Bytes(16, 1)})},
      {"login", [](TMessageWriter& w) { PackMessage(w, TLoginRequest{16, Bytes(16, 2)}); },
       [](TMessageWriter& w) {
         w.PackInt32(16);
         w.Pack(Bytes(16, 2).data(), 16);
       },
       reads_back(TLoginRequest{16, Bytes(16, 2)})},
      {"login reply", [](TMessageWriter& w) { PackMessage(w, TLoginReply{Bytes(16, 3)}); },
       [](TMessageWriter& w) { w.Pack(Bytes(16, 3).data(), 16); }, reads_back(TLoginReply{Bytes(16, 3)})},
      {"session settings", [](TMessageWriter& w) { PackMessage(w, TSessionParamsRequest{true, false, 15, 100, 2, 20}); },
       [](TMessageWriter& w) {
         // The widths are part of the layout, as a reader expects an item of a certain length: 15
         // and 2 go as bytes, 100 and 20 as words, although all four values would fit in a byte.
         w.PackBoolean(true);
         w.PackBoolean(false);
         w.PackByte(15);
         w.PackWord(100);
         w.PackByte(2);
         w.PackWord(20);
       },
       reads_back(TSessionParamsRequest{true, false, 15, 100, 2, 20})},
      {"open cursor", [](TMessageWriter& w) { PackMessage(w, TOpenCursorRequest{9, "Kunden", false, true}); },
       [](TMessageWriter& w) {
         w.PackInt32(9);
         w.PackString("Kunden");
         w.PackBoolean(false);
         w.PackBoolean(true);
       },
       reads_back(TOpenCursorRequest{9, "Kunden", false, true})},
      {"table description", [&](TMessageWriter& w) { PackMessage(w, table, 41600); }, table_by_hand(true),
       [&](TMessageReader& r) { return UnpackMessage<TTableInfoItems>(r, 41600) == table; }},
      {"table description for a peer before passwords", [&](TMessageWriter& w) { PackMessage(w, table, 41500); },
       table_by_hand(false),
       [&](TMessageReader& r) {
         // The password does not travel to this version, so the value read back has an empty one.
         // It is cleared in the expected table, and the remaining members must still match.
         TTableInfoItems expected = table;
         expected.Password.clear();
         return UnpackMessage<TTableInfoItems>(r, 41500) == expected;
       }},
      {"result columns", [&](TMessageWriter& w) { PackMessage(w, columns); },
       [&](TMessageWriter& w) {
         // A 16-bit count opens the list, unlike the Int32 counts of the lists of names.
         w.PackWord(2);
         PackEncodedByHand(w, columns.Items[0].Definition);
         PackEncodedByHand(w, columns.Items[1].Definition);
         // Size and tree follow the second definition alone. The first column is no expression, so
         // its definition is followed directly by the next one, without a size of 0 in between.
         w.PackInt32(24);
         w.Pack(Bytes(24, 6).data(), 24);
       },
       reads_back(columns)},
      {"data header reply", [&](TMessageWriter& w) { PackMessage(w, TDataHeaderReply{table.Header, "geheim"}); },
       [&](TMessageWriter& w) {
         PackEncodedByHand(w, table.Header);
         w.PackString("geheim");
       },
       reads_back(TDataHeaderReply{table.Header, "geheim"})},
      {"flush buffers", [](TMessageWriter& w) { PackMessage(w, TFlushBuffersRequest{9, true, false, true, false, true}); },
       [](TMessageWriter& w) {
         w.PackInt32(9);
         // The five flags alternate, so exchanging two neighbours would change the bytes.
         for (const bool flag : {true, false, true, false, true}) w.PackBoolean(flag);
       },
       reads_back(TFlushBuffersRequest{9, true, false, true, false, true})},
      {"settings change", [&](TMessageWriter& w) { PackMessage(w, TModifyConfigRequest{settings}); }, settings_by_hand,
       reads_back(TModifyConfigRequest{settings})},
      {"settings reply", [&](TMessageWriter& w) { PackMessage(w, TGetConfigReply{settings}); }, settings_by_hand,
       reads_back(TGetConfigReply{settings})},
  };
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> block = BlockOf(c.ByHand);
    EXPECT_EQ(BlockOf(c.Described), block);
    // Reads the block written by hand, not the one the description wrote, so that an error made
    // the same way in writing and reading cannot cancel itself out.
    reader_.BeginUnpack(Framed(block), {.Signatures = &signatures_});
    EXPECT_TRUE(c.ReadsBack(reader_));
    // For the two-message and older-peer cases, this also shows that the reader asked for exactly
    // what that layout holds.
    EXPECT_EQ(reader_.RemainingReplySize(), 0u);
  }
}

// Values a reader refuses although every item is whole.
TEST_F(WireMessagesTest, ValuesOutOfRangeAreRefused) {
  // Pairs a writer of plain items with the description that has to refuse them. The items are
  // packed one by one where a description would not produce the wrong value.
  struct TBadCase {
    std::string Name;
    std::function<void(TMessageWriter&)> Pack;
    std::function<void(TMessageReader&)> Unpack;
  };
  const auto sent_blob = [](std::int32_t size, std::size_t data) {
    // Writes a list of one BLOB that claims size bytes and carries data bytes. The pair 10 and 9
    // claims one too many, 8 and 9 one too few. With data at 0 the raw item is left out
    // altogether, so the claimed size has to be refused by itself.
    return [size, data](TMessageWriter& w) {
      w.PackInt32(1);  // one buffer
      w.PackInt32(-3);
      w.PackBoolean(true);
      w.PackInt32(size);
      if (data > 0) w.Pack(Bytes(data, 0).data(), data);
    };
  };
  const auto blobs = [](TMessageReader& r) { UnpackMessage<TSentBlobs>(r); };
  const auto sized_stream = [](std::int32_t size, std::size_t data) {
    // The same mismatch for a stream, which is a size and a raw item with nothing around them.
    return [size, data](TMessageWriter& w) {
      w.PackInt32(size);
      w.Pack(Bytes(data, 0).data(), data);
    };
  };
  // The limit cases go one past the named constant, so they follow it when it changes. They send
  // the count or size without the data it claims: the value alone is out of range and must be
  // refused.
  const TBadCase cases[] = {
      {"BLOB size above its data", sent_blob(10, 9), blobs},
      {"BLOB size below its data", sent_blob(8, 9), blobs},
      {"negative BLOB size", sent_blob(-1, 0), blobs},
      {"BLOB size above the limit", sent_blob(kMaxBlockBytes + 1, 0), blobs},
      {"negative BLOB count", [](TMessageWriter& w) { w.PackInt32(-1); }, blobs},
      {"BLOB count above the limit", [](TMessageWriter& w) { w.PackInt32(kMaxSentBlobs + 1); }, blobs},
      {"sized BLOB shorter than its count",
       [](TMessageWriter& w) {
         // Claims 5 bytes and sends 4. The raw item is complete in itself, so just the comparison
         // of the two numbers can find this.
         w.PackInt32(5);
         w.Pack("abcd", 4);
       },
       [](TMessageReader& r) { UnpackMessage<TGetBlobReply>(r); }},
      {"SQL text longer than its length",
       [](TMessageWriter& w) {
         // Claims 3 characters and sends 6. The text is refused, not cut to the length given.
         w.PackInt32(3);
         w.PackString("SELECT");
       },
       [](TMessageReader& r) { UnpackMessage<TSQLText>(r); }},
      {"negative SQL text length", [](TMessageWriter& w) { w.PackInt32(-1); },
       [](TMessageReader& r) { UnpackMessage<TSQLText>(r); }},
      {"Int32 item of two bytes",
       [](TMessageWriter& w) {
         // The first Int32 is right and the second place gets a 16-bit word: an item that is too
         // short is not widened to the type expected.
         w.PackInt32(1);
         w.PackWord(1);
       },
       [](TMessageReader& r) { UnpackMessage<TSetToRecordNumberRequest>(r); }},
      {"packed tree shorter than its size",
       [](TMessageWriter& w) {
         // The tree's size must equal the length of its raw item, here 5 against 4.
         w.PackInt32(5);
         w.Pack("abcd", 4);
       },
       [](TMessageReader& r) { UnpackMessage<TPackedTree>(r); }},
      {"transaction table count above the limit", [](TMessageWriter& w) {
         // The count comes second, after a valid first item. No table names follow it, so the
         // refusal has to come from the number.
         w.PackInt32(3);
         w.PackInt32(kMaxTransactionTables + 1);
       },
       [](TMessageReader& r) { UnpackMessage<TStartTransactionRequest>(r); }},
      {"more field definitions than the message holds",
       [](TMessageWriter& w) {
         // Announces two definitions and sends one, so the read runs out of items at the second.
         w.PackWord(2);
         PackMessage(w, TEncodedItem<TFieldDefinition>{SampleField(1, "Nr")});
       },
       [](TMessageReader& r) { UnpackMessage<TFieldDefinitionList>(r); }},
      {"field definition cut short",
       [](TMessageWriter& w) {
         // The count is right, but the raw item does not have the length of an encoded definition;
         // it is refused and not filled up with zeros.
         w.PackWord(1);
         w.Pack(Bytes(767, 0).data(), 767);
       },
       [](TMessageReader& r) { UnpackMessage<TFieldDefinitionList>(r); }},
      {"stop-word count below -1", [](TMessageWriter& w) { w.PackInt32(-2); },
       [](TMessageReader& r) { UnpackMessage<TTextIndexRules>(r); }},
      {"character above 255", [](TMessageWriter& w) { w.PackWord(0x100); },
       [](TMessageReader& r) { UnpackMessage<TWireCharacter>(r); }},
      {"stream size above its data", sized_stream(10, 9),
       [](TMessageReader& r) { UnpackMessage<TSaveStreamReply>(r); }},
      {"name count above what the message holds",
       [](TMessageWriter& w) {
         // The count is 3 and two names follow, so the list ends early. The block is not taken as
         // a list of two.
         w.PackInt32(3);
         w.PackString("a");
         w.PackString("b");
       },
       [](TMessageReader& r) { UnpackMessage<TTableNamesReply>(r); }},
      {"negative name count", [](TMessageWriter& w) { w.PackInt32(-1); },
       [](TMessageReader& r) { UnpackMessage<TTableNamesReply>(r); }},
      {"backup table count above the limit",
       [](TMessageWriter& w) {
         // Two valid items come first, so the count is reached in its normal place in the request.
         w.PackInt32(12);
         w.PackString("lager.bkp");
         w.PackInt32(kMaxBackupTables + 1);
       },
       [](TMessageReader& r) { UnpackMessage<TRestoreRequest>(r); }},
      {"bookmark longer than the reader's", [](TMessageWriter& w) { PackMessage(w, SampleState()); },
       [](TMessageReader& r) { UnpackCursorInfo(r, 4); }},
      {"index change naming a slot past its count",
       [](TMessageWriter& w) { PackMessage(w, TIndexChange{2, {SampleTableInfo().Header}, SampleSlots()}); },
       [](TMessageReader& r) { UnpackMessage<TIndexChange>(r); }},
      {"index change whose count reaches the full-text slot",
       [](TMessageWriter& w) {
         TIndexSlotList slots = SampleSlots();
         // A count this high would let the secondary indexes run into the slot reserved for the
         // full-text index. The writer packs it without complaint, so the reader is the one that
         // has to refuse.
         slots.Count = kTextIndexSlot;
         PackMessage(w, TIndexChange{0, {SampleTableInfo().Header}, slots});
       },
       [](TMessageReader& r) { UnpackMessage<TIndexChange>(r); }},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Packed outside the check below, so an error raised while writing cannot be mistaken for the
    // reader's refusal.
    const std::vector<std::uint8_t> block = BlockOf(c.Pack);
    EXPECT_EQ(RaisedCode([&] {
                reader_.BeginUnpack(Framed(block), {.Signatures = &signatures_});
                c.Unpack(reader_);
              }),
              kWireFramingError);
  }
}

// What an administrator sends beyond its own limits is an invalid request
// (11308), not a broken message.
TEST_F(WireMessagesTest, AdminItemsBeyondTheirLimitsAreInvalidRequests) {
  // Entry i is read by entry i of the array after it: a list count one past the limit, a negative
  // list count, and an item of 3 bytes where seven flags are expected. Both arrays must be
  // extended together.
  const std::function<void(TMessageWriter&)> packs[] = {
      [](TMessageWriter& w) { w.PackInt32(kMaxAdminListCount + 1); },
      [](TMessageWriter& w) { w.PackInt32(-1); },
      [](TMessageWriter& w) { w.Pack(Bytes(3, 0).data(), 3); },
  };
  const std::function<void(TMessageReader&)> unpacks[] = {
      [](TMessageReader& r) { UnpackMessage<TAdminList>(r); },
      [](TMessageReader& r) { UnpackMessage<TAdminList>(r); },
      [](TMessageReader& r) { UnpackMessage<TAdminFlags<7>>(r); },
  };
  for (std::size_t i = 0; i < std::size(packs); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::uint8_t> block = BlockOf(packs[i]);
    // The frame is valid and each item whole. Similar values elsewhere raise the framing error, so
    // a new administration item with a limit has to raise this other code on purpose to behave
    // like its neighbours.
    EXPECT_EQ(RaisedCode([&] {
                reader_.BeginUnpack(Framed(block), {.Signatures = &signatures_});
                unpacks[i](reader_);
              }),
              VEDRIX_REMOTEINVREQUEST);
  }
}

}  // namespace
}  // namespace vedrix::test
