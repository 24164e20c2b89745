// Cursor handlers: create, open, close and free a cursor, switch its index,
// position it, search, set ranges, lock, and the facts of a table (data
// header, existence, size).
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_file.h"
#include "engine/core/data_table.h"
#include "engine/core/index_file.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/cursor/index_description.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/collation.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/record_stream_reads.h"
#include "engine/server/server/table_handler_support.h"
#include "engine/server/wire/directory_messages.h"
#include "engine/server/wire/open_messages.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

// Locate names at most this many fields (the 256-byte field-number item).
constexpr std::uint16_t kMaxLocateFields = 128;

}  // namespace

// The table description of an open cursor.
void PackTableInfo(THandlerContext& context, TCursorServices& cursor) {
  TDataTable& table = ServedTable(cursor);
  const TDataDirectory& directory = cursor.DataDirectory();
  const auto rights = static_cast<TDatabaseRights>(directory.ServerRights);
  const TDatabaseRights writes = RightBit(TDatabaseRight::drInsert) | RightBit(TDatabaseRight::drUpdate) |
                                 RightBit(TDatabaseRight::drDelete);
  TTableInfoItems info;
  info.ReadOnly = (rights & writes) == 0 || cursor.ReadOnly();
  info.MarkedReadOnly = cursor.MarkedReadOnly();
  info.Header = table.DataFile().Header();
  info.Password = cursor.Password();
  info.Fields.reserve(table.Headers().FieldCount());
  for (std::uint16_t i = 1; i <= table.Headers().FieldCount(); ++i) {
    info.Fields.push_back(*cursor.Layout().GetPhysicalFieldDefinitionByPos(i));
  }
  info.IndexHeader = table.IndexFile().Header();
  for (std::uint8_t i = 0; i <= table.Headers().IndexCount(); ++i) info.Indexes.push_back(table.Headers().GetIndexDefinition(i));
  info.TextIndex = table.Headers().GetIndexDefinition(kTextIndexSlot);
  if (table.HasBlobFields()) table.BlobFile().Header().EncodeTo(info.BlobHeader.data());
  PackMessage(context.Reply(), info, context.ClientVersion());
}

namespace {

void CreateCursor(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  PackMessage(context.Reply(), TCreateCursorReply{context.Objects().AddCursor(NewLocalCursorServices(directory))});
}

void OpenCursor(THandlerContext& context) {
  auto request = UnpackMessage<TOpenCursorRequest>(context.Items());
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  ConfineTableName(cursor.DataDirectory(), context.UserName(), request.Table);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drRead);
  cursor.SetTableName(request.Table);
  cursor.SetExclusive(request.Exclusive);
  cursor.SetReadOnly(request.ReadOnly);
  {
    // The notice of an index file rebuilt at the open goes to the client's
    // cursor, as a local open tells its own cursor's log.
    TClientReports reports(context, cursor, {.Log = true});
    cursor.OpenCursor(true);
  }
  if (ServedTable(cursor).ClientUseCount() == 1) PackTableInfo(context, cursor);
  context.PackCursorInfo(cursor);
  PackMessage(context.Reply(), TIndexPositionItem{cursor.IndexPos()});
}

void CloseCursor(THandlerContext& context) { context.ReadCursor().CloseCursor(true); }

void FreeCursor(THandlerContext& context) {
  context.Objects().FreeCursor(UnpackMessage<TCursorRequest>(context.Items()).Cursor);
}

// An index by name; physical record order, which has no name, comes as a
// position item after the (empty) name.
void SetIndexName(THandlerContext& context) {
  const auto request = UnpackMessage<TSetIndexNameRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  if (request.Physical) {
    if (*request.Physical != kPhysicalOrder) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
    cursor.SetIndexPos(kPhysicalOrder);
  } else {
    cursor.SetIndexName(request.Name);
  }
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

// After the state of a positioning without a read: the cursor's current
// record, so that the client's copy is the server's. A client that does not
// read it ignores it.
TTrailing<TWireBytes> PositionedRecord(TCursorServices& cursor) {
  const std::vector<std::uint8_t>& record = cursor.CurrentRecord();
  if (static_cast<std::int32_t>(record.size()) != cursor.Layout().RecordSize()) return std::nullopt;
  return record;
}

void PackPositioned(THandlerContext& context, TCursorServices& cursor) {
  PackMessage(context.Reply(), TPositionedReply{CursorInfoOf(cursor), PositionedRecord(cursor)});
}

void SetToBegin(THandlerContext& context) {
  TCursorServices& cursor = context.CursorOf(UnpackMessage<TCursorRequest>(context.Items()).Cursor);
  cursor.SetToBegin();
  PackPositioned(context, cursor);
}

void SetToEnd(THandlerContext& context) {
  TCursorServices& cursor = context.CursorOf(UnpackMessage<TCursorRequest>(context.Items()).Cursor);
  cursor.SetToEnd();
  PackPositioned(context, cursor);
}

// A logical record number; with the physical flag (an item a client adds
// only then) the live record of that physical number becomes current for a
// change, and the reply carries the record too.
void SetToRecordNumber(THandlerContext& context) {
  const auto request = UnpackMessage<TSetToRecordNumberRequest>(context.Items());
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  if (!request.Physical.value_or(false)) {
    cursor.SetToRecordNumber(request.Number);
    PackPositioned(context, cursor);
    return;
  }
  cursor.SetCurrentRecordForChange(request.Number);
  PackMessage(context.Reply(), TPositionedReply{CursorInfoOf(cursor), cursor.CurrentRecord()});
}

// The source cursor goes back to the record its client stands on; when
// that record is gone the bookmark leads to another one, and the source
// has no record to give (as a local source whose record was deleted).
TCursorServices& ReadSourcePosition(THandlerContext& context) {
  TCursorServices& source = context.ReadCursor();
  if (!source.IsOpen()) GetEngineBase().RaiseError(VEDRIX_RECNOTFOUND);
  const std::vector<std::uint8_t> bookmark = context.ReadBookmark(source);
  const bool bof = context.Items().UnpackBoolean();
  const bool eof = context.Items().UnpackBoolean();
  source.VerifyBookmarkPosition(bookmark.data(), bof, eof);
  if (!bof && !eof) {
    std::vector<std::uint8_t> reached(bookmark.size(), 0);
    source.GetBookmark(reached.data());
    if (source.Bof() || source.Eof() || source.CompareBookmarks(reached.data(), bookmark.data()) != 0) {
      GetEngineBase().RaiseError(VEDRIX_RECNOTFOUND);
    }
  }
  return source;
}

void SetToCursor(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  TCursorServices& source = ReadSourcePosition(context);
  cursor.SetToCursor(source);
  context.PackCursorInfo(cursor);
}

void GetCurrentRecord(THandlerContext& context) {
  auto request = UnpackMessage<TGetCurrentRecordRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  CheckItemSize(request.Record, static_cast<std::size_t>(cursor.Layout().RecordSize()), "record");
  TRecordRead read;
  read.Result = cursor.GetCurrentRecord(request.Record.data(), request.Lock);
  CursorInfoOf(cursor, read.State);
  read.Record = std::move(request.Record);
  PackMessage(context.Reply(), read);
}

// Up to N records one by one, each as result, cursor state and record;
// the first result other than 0 ends the reply.
void ReadRecords(THandlerContext& context, bool forward) {
  const auto request = UnpackMessage<TReadRecordsRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  const std::int32_t count = request.Count;
  if (count < 0 || count > kMaxBlockRecords) RaiseFramingError("record count");
  // Clients that read the fixed layout say so with their window.
  if (request.Window) {
    ReadRecordStream(context, cursor, forward, count, *request.Window);
    return;
  }
  if (count > 1) cursor.SetServerSynched(false);
  TRecordRead read;
  read.Record.resize(static_cast<std::size_t>(cursor.Layout().RecordSize()));
  // The block's reads run as one read pass: the table read lock and the
  // change check are taken once per stretch of records, not per record.
  TCursorReadPass pass({&cursor}, count);
  for (std::int32_t i = 0; i < count; ++i) {
    read.Result = forward ? cursor.GetNextRecord(read.Record.data()) : cursor.GetPriorRecord(read.Record.data());
    CursorInfoOf(cursor, read.State);
    PackMessage(context.Reply(), read);
    if (read.Result != 0) break;
    pass.Step();
  }
}

void CancelRecord(THandlerContext& context) { context.ReadCursor().CancelRecord(); }

void FlushBuffers(THandlerContext& context) {
  const auto request = UnpackMessage<TFlushBuffersRequest>(context.Items());
  context.CursorOf(request.Cursor)
      .FlushBuffers({.ForceFlush = request.ForceFlush,
                     .AdjustBuffers = request.AdjustBuffers,
                     .ForceDataHeader = request.ForceDataHeader,
                     .ForceIndexHeader = request.ForceIndexHeader,
                     .ForceBlobHeader = request.ForceBlobHeader});
}

void FlushOSBuffers(THandlerContext& context) { context.ReadCursor().FlushOSBuffers(); }

// A forced refresh comes with a true flag after the handle; a client that
// sends none asks for the refresh after another user's change only.
void Refresh(THandlerContext& context) {
  const auto request = UnpackMessage<TRefreshRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  // Another user's change is taken first in either case; the forced one
  // then refreshes range, filters and position also without one.
  cursor.Refresh();
  if (request.Force.value_or(false)) cursor.ForceRefresh();
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

void SetToBookmark(THandlerContext& context) {
  const auto request = UnpackMessage<TSetToBookmarkRequest>(context.Items());
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  CheckItemSize(request.Bookmark, static_cast<std::size_t>(cursor.BookmarkSize()), "bookmark");
  TSetToBookmarkReply reply;
  reply.Found = cursor.SetToBookmark(request.Bookmark.data(), request.Near, request.SuppressErrors);
  reply.State = CursorInfoOf(cursor);
  reply.Record = PositionedRecord(cursor);
  PackMessage(context.Reply(), reply);
}

// The reply of a search: the record found and the cursor's own record
// only when the client asked for the record.
void PackSearchReply(THandlerContext& context, TCursorServices& cursor, bool found, bool return_record,
                     TWireBytes&& record) {
  TSearchReply reply{found, CursorInfoOf(cursor), std::nullopt, std::nullopt};
  if (return_record) {
    reply.Record = std::move(record);
    reply.Positioned = PositionedRecord(cursor);
  }
  PackMessage(context.Reply(), reply);
}

void Find(THandlerContext& context) {
  const auto request = UnpackMessage<TFindRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  CheckItemSize(request.Key, cursor.IndexDescription().KeySize, "key");
  TWireBytes record(cursor.Layout().RecordSize());
  const bool found = cursor.Find(true, request.Key.data(), request.FieldCount, request.SoftSeek,
                                 request.PartialLength, record.data());
  PackSearchReply(context, cursor, found, request.ReturnRecord, std::move(record));
}

void Locate(THandlerContext& context) {
  const auto request = UnpackMessage<TLocateRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  // No fields: the cursor finds nothing and stays, as for a local caller.
  if (request.FieldCount > kMaxLocateFields) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
  CheckItemSize(request.FieldNumbers, kMaxLocateFields * 2, "locate fields");
  CheckItemSize(request.Values, static_cast<std::size_t>(cursor.Layout().RecordSize()), "record");
  std::array<std::uint16_t, kMaxLocateFields> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i] = static_cast<std::uint16_t>(request.FieldNumbers[2 * i] | (request.FieldNumbers[2 * i + 1] << 8));
  }
  TWireBytes record(cursor.Layout().RecordSize());
  const bool found = cursor.Locate(request.FieldCount, fields.data(), request.Values.data(), request.CaseInsensitive,
                                   request.PartialLength, record.data());
  PackSearchReply(context, cursor, found, request.ReturnRecord, std::move(record));
}

void SetRange(THandlerContext& context) {
  const auto request = UnpackMessage<TSetRangeRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  const std::size_t key_size = cursor.IndexDescription().KeySize;
  CheckItemSize(request.BeginKey, key_size, "range key");
  CheckItemSize(request.EndKey, key_size, "range key");
  // An end the client left open has no bound (not the all-zero key).
  cursor.SetRange(true, request.BeginFields == kOpenRangeEnd ? nullptr : request.BeginKey.data(), request.BeginFields,
                  request.EndFields == kOpenRangeEnd ? nullptr : request.EndKey.data(), request.EndFields);
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

void ResetRange(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  cursor.ResetRange();
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

// A table lock keeps every other user from changing the table: a user who
// may change nothing in the database may not take one.
void LockTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  context.RequireWriteRight(cursor.DataDirectory());
  cursor.LockTable();
  context.PackCursorInfo(cursor);
}

void UnlockTable(THandlerContext& context) { context.ReadCursor().UnlockTable(); }

// A record by its physical number, the cursor's position untouched.
void LockRecord(THandlerContext& context) {
  const auto request = UnpackMessage<TLockRecordRequest>(context.Items());
  context.PositionOf(request.Position).LockRecord(request.RecordNumber);
}

void UnlockRecord(THandlerContext& context) {
  const auto request = UnpackMessage<TUnlockRecordRequest>(context.Items());
  context.PositionOf(request.Position).UnlockRecord(request.RecordNumber);
}

void LockSemaphore(THandlerContext& context) {
  const auto request = UnpackMessage<TSemaphoreRequest>(context.Items());
  PackMessage(context.Reply(), TSemaphoreReply{context.CursorOf(request.Cursor).LockSemaphore(request.Semaphore)});
}

void UnlockSemaphore(THandlerContext& context) {
  const auto request = UnpackMessage<TSemaphoreRequest>(context.Items());
  PackMessage(context.Reply(), TSemaphoreReply{context.CursorOf(request.Cursor).UnlockSemaphore(request.Semaphore)});
}

// The header of a named table of the cursor's database; the user must be
// allowed to read that database, and an enciphered table's password comes
// back only when the session knows it already.
void GetDataHeader(THandlerContext& context) {
  auto request = UnpackMessage<TDataHeaderRequest>(context.Items());
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  ConfineTableName(cursor.DataDirectory(), context.UserName(), request.Table);
  const std::string& name = request.Table;
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drRead);
  // The client's cursor may be open on a table (its own, or another): its
  // name cannot change then. Its own table's header comes from the open
  // table; any other from a cursor of the same directory made for the read.
  TDataHeader header;
  std::string password;
  if (cursor.IsOpen() && SameNames(cursor.TableName(), name)) {
    password = cursor.GetDataHeader(header);
  } else if (cursor.IsOpen()) {
    const std::unique_ptr<TCursorServices> reader = NewLocalCursorServices(cursor.DataDirectory());
    reader->SetTableName(name);
    password = reader->GetDataHeader(header);
  } else {
    cursor.SetTableName(name);
    password = cursor.GetDataHeader(header);
  }
  PackMessage(context.Reply(), TDataHeaderReply{header, password});
}

void TableExists(THandlerContext& context) {
  const auto request = UnpackMessage<TTableExistsRequest>(context.Items());
  TDataDirectory& directory = context.Objects().Directory(request.Directory);
  ConfineTableName(directory, context.UserName(), request.Table);
  PackMessage(context.Reply(), TTableExistsReply{directory.DataTableExists(request.Table, false, false)});
}

void TableSize(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  if (!cursor.IsOpen()) GetEngineBase().RaiseError(VEDRIX_NOCURRREC);
  PackMessage(context.Reply(), TTableSizeReply{cursor.TableSize()});
}

}  // namespace

void RegisterCursorHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_CREATECURSOR, CreateCursor);
  handlers.Register(REQUEST_OPENCURSOR, OpenCursor);
  handlers.Register(REQUEST_CLOSECURSOR, CloseCursor);
  handlers.Register(REQUEST_FREECURSOR, FreeCursor);
  handlers.Register(REQUEST_SETINDEXNAME, SetIndexName);
  handlers.Register(REQUEST_SETTOBEGIN, SetToBegin);
  handlers.Register(REQUEST_SETTOEND, SetToEnd);
  handlers.Register(REQUEST_SETTORECNO, SetToRecordNumber);
  handlers.Register(REQUEST_SETTOCURSOR, SetToCursor);
  handlers.Register(REQUEST_GETCURRECORD, GetCurrentRecord);
  handlers.Register(REQUEST_GETNEXTRECORD, [](THandlerContext& context) { ReadRecords(context, true); });
  handlers.Register(REQUEST_GETPRIORRECORD, [](THandlerContext& context) { ReadRecords(context, false); });
  handlers.Register(REQUEST_CANCELRECORD, CancelRecord);
  handlers.Register(REQUEST_FLUSHBUFFERS, FlushBuffers);
  handlers.Register(REQUEST_FLUSHOSBUFFERS, FlushOSBuffers);
  handlers.Register(REQUEST_REFRESH, Refresh);
  handlers.Register(REQUEST_SETTOBOOKMARK, SetToBookmark);
  handlers.Register(REQUEST_FIND, Find);
  handlers.Register(REQUEST_LOCATE, Locate);
  handlers.Register(REQUEST_SETRANGE, SetRange);
  handlers.Register(REQUEST_RESETRANGE, ResetRange);
  handlers.Register(REQUEST_LOCKTABLE, LockTable);
  handlers.Register(REQUEST_UNLOCKTABLE, UnlockTable);
  handlers.Register(REQUEST_LOCKRECORD, LockRecord);
  handlers.Register(REQUEST_UNLOCKRECORD, UnlockRecord);
  handlers.Register(REQUEST_LOCKSEMAPHORE, LockSemaphore);
  handlers.Register(REQUEST_UNLOCKSEMAPHORE, UnlockSemaphore);
  handlers.Register(REQUEST_GETDATAHEADER, GetDataHeader);
  handlers.Register(REQUEST_TABLEEXISTS, TableExists);
  handlers.Register(REQUEST_TABLESIZE, TableSize);
}

}  // namespace vedrix
