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
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/collation.h"
#include "engine/server/data_handlers.h"
#include "engine/server/table_handler_support.h"
#include "engine/server/wire_format.h"

namespace vedrix {
namespace {

// Servers and clients from 4.16 on send the table's password with its
// description.
constexpr TEngineVersion kTablePasswordVersion = 41600;
// Locate names at most this many fields (the 256-byte field-number item).
constexpr std::uint16_t kMaxLocateFields = 128;

template <typename Encodable, std::size_t Size>
void PackEncoded(TMessageWriter& reply, const Encodable& value) {
  std::array<std::uint8_t, Size> bytes{};
  value.EncodeTo(bytes.data());
  reply.Pack(bytes.data(), bytes.size());
}

}  // namespace

// The table description of an open cursor.
void PackTableInfo(THandlerContext& context, TLocalDataCursor& cursor) {
  TDataTable& table = *cursor.DataTable();
  const TDataDirectory& directory = cursor.DataDirectory();
  const auto rights = static_cast<TDatabaseRights>(directory.ServerRights);
  const TDatabaseRights writes = RightBit(TDatabaseRight::drInsert) | RightBit(TDatabaseRight::drUpdate) |
                                 RightBit(TDatabaseRight::drDelete);
  TMessageWriter& reply = context.Reply();
  reply.PackBoolean((rights & writes) == 0 || cursor.ReadOnly());
  reply.PackBoolean(cursor.MarkedReadOnly());
  PackEncoded<TDataHeader, TDataHeader::kEncodedLength>(reply, table.DataFile().Header());
  if (context.ClientVersion() >= kTablePasswordVersion) reply.PackString(cursor.Password());
  for (std::uint16_t i = 1; i <= table.FieldCount(); ++i) {
    PackEncoded<TFieldDefinition, TFieldDefinition::kEncodedLength>(reply,
                                                                     *cursor.GetPhysicalFieldDefinitionByPos(i));
  }
  PackEncoded<TIndexHeader, TIndexHeader::kEncodedLength>(reply, table.IndexFile().Header());
  for (std::uint8_t i = 0; i <= table.IndexCount(); ++i) {
    PackEncoded<TIndexDefinition, TIndexDefinition::kEncodedLength>(reply, table.GetIndexDefinition(i));
  }
  PackEncoded<TIndexDefinition, TIndexDefinition::kEncodedLength>(reply, table.GetIndexDefinition(kTextIndexSlot));
  if (table.HasBlobFields()) {
    PackEncoded<TBlobHeader, TBlobHeader::kEncodedLength>(reply, table.BlobFile().Header());
  } else {
    const std::array<std::uint8_t, TBlobHeader::kEncodedLength> none{};
    reply.Pack(none.data(), none.size());
  }
}

namespace {

void CreateCursor(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  context.Reply().PackInt32(context.Objects().AddCursor(std::make_unique<TLocalDataCursor>(directory)));
}

void OpenCursor(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  const std::string name = context.ReadTableName(cursor.DataDirectory());
  const bool exclusive = context.Items().UnpackBoolean();
  const bool read_only = context.Items().UnpackBoolean();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drRead);
  cursor.SetTableName(name);
  cursor.SetExclusive(exclusive);
  cursor.SetReadOnly(read_only);
  {
    // The notice of an index file rebuilt at the open goes to the client's
    // cursor, as a local open tells its own cursor's log.
    TClientReports reports(context, cursor, {.Log = true});
    cursor.OpenCursor(true);
  }
  if (cursor.DataTable()->ClientUseCount() == 1) PackTableInfo(context, cursor);
  context.PackCursorInfo(cursor);
  context.Reply().PackByte(cursor.IndexPos());
}

void CloseCursor(THandlerContext& context) { context.ReadCursor().CloseCursor(true); }

void FreeCursor(THandlerContext& context) { context.Objects().FreeCursor(context.Items().UnpackInt32()); }

// An index by name; physical record order, which has no name, comes as a
// position item after the (empty) name.
void SetIndexName(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  std::string name;
  context.Items().UnpackString(name);
  if (context.Items().RemainingReplySize() > 0) {
    if (context.Items().UnpackByte() != kPhysicalOrder) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
    cursor.SetIndexPos(kPhysicalOrder);
  } else {
    cursor.SetIndexName(name);
  }
  context.PackCursorInfo(cursor);
}

// After the state of a positioning without a read: the cursor's current
// record, so that the client's copy is the server's. A client that does not
// read it ignores it.
void PackPositionedRecord(THandlerContext& context, TLocalDataCursor& cursor) {
  const std::vector<std::uint8_t>& record = cursor.CurrentRecord();
  if (static_cast<std::int32_t>(record.size()) == cursor.RecordSize()) {
    context.Reply().Pack(record.data(), record.size());
  }
}

void SetToBegin(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  cursor.SetToBegin();
  context.PackCursorInfo(cursor);
  PackPositionedRecord(context, cursor);
}

void SetToEnd(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  cursor.SetToEnd();
  context.PackCursorInfo(cursor);
  PackPositionedRecord(context, cursor);
}

// A logical record number; with the physical flag (an item a client adds
// only then) the live record of that physical number becomes current for a
// change, and the reply carries the record too.
void SetToRecordNumber(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  const std::int32_t number = context.Items().UnpackInt32();
  const bool physical = context.Items().RemainingReplySize() > 0 && context.Items().UnpackBoolean();
  if (!physical) {
    cursor.SetToRecordNumber(number);
    context.PackCursorInfo(cursor);
    PackPositionedRecord(context, cursor);
    return;
  }
  cursor.SetCurrentRecordForChange(number);
  context.PackCursorInfo(cursor);
  const std::vector<std::uint8_t>& record = cursor.CurrentRecord();
  context.Reply().Pack(record.data(), record.size());
}

// The source cursor goes back to the record its client stands on; when
// that record is gone the bookmark leads to another one, and the source
// has no record to give (as a local source whose record was deleted).
TLocalDataCursor& ReadSourcePosition(THandlerContext& context) {
  TLocalDataCursor& source = context.ReadCursor();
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
  TLocalDataCursor& cursor = context.ReadPosition();
  TLocalDataCursor& source = ReadSourcePosition(context);
  cursor.SetToDataCursor(source);
  context.PackCursorInfo(cursor);
}

void GetCurrentRecord(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const bool lock = context.Items().UnpackBoolean();
  const std::uint16_t result = cursor.GetCurrentRecord(record.data(), lock);
  context.Reply().PackWord(result);
  context.PackCursorInfo(cursor);
  context.Reply().Pack(record.data(), record.size());
}

// Up to N records one by one, each as result, cursor state and record;
// the first result other than 0 ends the reply.
void ReadRecords(THandlerContext& context, bool forward) {
  TLocalDataCursor& cursor = context.ReadPosition();
  const std::int32_t count = context.ReadCount(kMaxBlockRecords);
  if (count > 1) cursor.SetServerSynched(false);
  std::vector<std::uint8_t> record(cursor.RecordSize());
  TCursorInfo info;
  // The block's reads run as one read pass: the table read lock and the
  // change check are taken once per stretch of records, not per record.
  TCursorReadPass pass({&cursor}, count);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint16_t result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
    context.Reply().PackWord(result);
    CursorInfoOf(cursor, info);
    PackCursorInfo(context.Reply(), info);
    context.Reply().Pack(record.data(), record.size());
    if (result != 0) break;
    pass.Step();
  }
}

void CancelRecord(THandlerContext& context) { context.ReadCursor().CancelRecord(); }

void FlushBuffers(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  // The request's five flags, in the order of the options.
  TCursorFlushOptions options;
  for (bool* flag : {&options.ForceFlush, &options.AdjustBuffers, &options.ForceDataHeader,
                     &options.ForceIndexHeader, &options.ForceBlobHeader}) {
    *flag = context.Items().UnpackBoolean();
  }
  cursor.FlushBuffers(options);
}

void FlushOSBuffers(THandlerContext& context) { context.ReadCursor().FlushOSBuffers(); }

// A forced refresh comes with a true flag after the handle; a client that
// sends none asks for the refresh after another user's change only.
void Refresh(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  const bool force = context.Items().RemainingReplySize() > 0 && context.Items().UnpackBoolean();
  // Another user's change is taken first in either case; the forced one
  // then refreshes range, filters and position also without one.
  cursor.Refresh();
  if (force) cursor.ForceRefresh();
  context.PackCursorInfo(cursor);
}

void SetToBookmark(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  const std::vector<std::uint8_t> bookmark = context.ReadBookmark(cursor);
  const bool near_set = context.Items().UnpackBoolean();
  const bool suppress = context.Items().UnpackBoolean();
  const bool result = cursor.SetToBookmark(bookmark.data(), near_set, suppress);
  context.Reply().PackBoolean(result);
  context.PackCursorInfo(cursor);
  PackPositionedRecord(context, cursor);
}

void Find(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  const std::vector<std::uint8_t> key = context.ReadBlock(cursor.IndexDescription().KeySize);
  const std::int32_t fields = context.Items().UnpackInt32();
  const bool soft_seek = context.Items().UnpackBoolean();
  const std::uint16_t partial = context.Items().UnpackWord();
  const bool return_record = context.Items().UnpackBoolean();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  const bool found = cursor.Find(true, key.data(), fields, soft_seek, partial, record.data());
  context.Reply().PackBoolean(found);
  context.PackCursorInfo(cursor);
  if (return_record) {
    context.Reply().Pack(record.data(), record.size());
    PackPositionedRecord(context, cursor);
  }
}

void Locate(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  const std::uint16_t count = context.Items().UnpackWord();
  if (count == 0 || count > kMaxLocateFields) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
  const std::vector<std::uint8_t> numbers = context.ReadBlock(kMaxLocateFields * 2);
  std::array<std::uint16_t, kMaxLocateFields> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i] = static_cast<std::uint16_t>(numbers[2 * i] | (numbers[2 * i + 1] << 8));
  }
  const std::vector<std::uint8_t> values = context.ReadRecord(cursor);
  const bool case_insensitive = context.Items().UnpackBoolean();
  const std::uint16_t partial = context.Items().UnpackWord();
  const bool return_record = context.Items().UnpackBoolean();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  const bool found = cursor.Locate(count, fields.data(), values.data(), case_insensitive, partial, record.data());
  context.Reply().PackBoolean(found);
  context.PackCursorInfo(cursor);
  if (return_record) {
    context.Reply().Pack(record.data(), record.size());
    PackPositionedRecord(context, cursor);
  }
}

void SetRange(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  const std::size_t key_size = cursor.IndexDescription().KeySize;
  const std::vector<std::uint8_t> begin = context.ReadBlock(key_size);
  const std::int32_t begin_fields = context.Items().UnpackInt32();
  const std::vector<std::uint8_t> end = context.ReadBlock(key_size);
  const std::int32_t end_fields = context.Items().UnpackInt32();
  // An end the client left open has no bound (not the all-zero key).
  cursor.SetRange(true, begin_fields == kOpenRangeEnd ? nullptr : begin.data(), begin_fields,
                  end_fields == kOpenRangeEnd ? nullptr : end.data(), end_fields);
  context.PackCursorInfo(cursor);
}

void ResetRange(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  cursor.ResetRange();
  context.PackCursorInfo(cursor);
}

// A table lock keeps every other user from changing the table: a user who
// may change nothing in the database may not take one.
void LockTable(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  context.RequireWriteRight(cursor.DataDirectory());
  cursor.LockTable();
  context.PackCursorInfo(cursor);
}

void UnlockTable(THandlerContext& context) { context.ReadCursor().UnlockTable(); }

// A record by its physical number, the cursor's position untouched.
void LockRecord(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  cursor.LockRecord(context.Items().UnpackInt32());
}

void UnlockRecord(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  cursor.UnlockRecord(context.Items().UnpackInt32());
}

void LockSemaphore(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  context.Reply().PackBoolean(cursor.LockSemaphore(context.Items().UnpackInt32()));
}

void UnlockSemaphore(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  context.Reply().PackBoolean(cursor.UnlockSemaphore(context.Items().UnpackInt32()));
}

// The header of a named table of the cursor's database; the user must be
// allowed to read that database, and an enciphered table's password comes
// back only when the session knows it already.
void GetDataHeader(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  const std::string name = context.ReadTableName(cursor.DataDirectory());
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drRead);
  // The client's cursor may be open on a table (its own, or another): its
  // name cannot change then. Its own table's header comes from the open
  // table; any other from a cursor of the same directory made for the read.
  TDataHeader header;
  std::string password;
  if (cursor.IsOpen() && SameNames(cursor.TableName(), name)) {
    password = cursor.GetDataHeader(header);
  } else if (cursor.IsOpen()) {
    TLocalDataCursor reader(cursor.DataDirectory());
    reader.SetTableName(name);
    password = reader.GetDataHeader(header);
  } else {
    cursor.SetTableName(name);
    password = cursor.GetDataHeader(header);
  }
  PackEncoded<TDataHeader, TDataHeader::kEncodedLength>(context.Reply(), header);
  context.Reply().PackString(password);
}

void TableExists(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  const std::string name = context.ReadTableName(directory);
  context.Reply().PackBoolean(directory.DataTableExists(name, false, false));
}

void TableSize(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  TDataTable* table = cursor.DataTable();
  if (table == nullptr) GetEngineBase().RaiseError(VEDRIX_NOCURRREC);
  context.Reply().PackInt64(table->DataFileSize() + table->IndexFileSize() + table->BlobFileSize());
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
