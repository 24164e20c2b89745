// Single-record changes: append, modify and delete the record the client
// sends, with the BLOB values the client wrote into its open BLOB buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/table_handler_support.h"

namespace vedrix {
namespace {

// The BLOB buffers sent with a record: per buffer its handle (one of the
// record's open BLOBs on this cursor), the engine-allocated flag (the
// server owns every buffer) and its bytes. Each value replaces the BLOB's
// contents in the record.
void ApplySentBlobs(TCursorServices& cursor, const TSentBlobs& blobs, std::uint8_t* record) {
  for (const TSentBlob& blob : blobs.Items) {
    // The field whose slot names the buffer (the negated handle).
    std::uint16_t field = 0;
    for (std::uint16_t pos = 1; pos <= cursor.Layout().FieldCount() && field == 0; ++pos) {
      if (cursor.Layout().GetFieldDefinitionByPos(pos)->DataType != dtBLOB || !cursor.ValidBlobHandle(pos, record)) continue;
      std::int32_t slot = 0;
      bool blank = false;
      cursor.Layout().GetField(pos, record, &slot, blank);
      if (slot == -blob.Handle) field = pos;
    }
    if (field == 0) GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST);
    cursor.TruncateBlob(field, record, 0);
    if (!blob.Data.empty()) {
      cursor.PutBlob(field, record, 0, blob.Data.data(), static_cast<std::int32_t>(blob.Data.size()));
    }
  }
}

void CheckRecord(const TCursorServices& cursor, const TWireBytes& record) {
  CheckItemSize(record, static_cast<std::size_t>(cursor.Layout().RecordSize()), "record");
}

void AppendRecord(THandlerContext& context) {
  auto request = UnpackMessage<TAppendRecordRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drInsert);
  CheckRecord(cursor, request.Record);
  // The refresh-filter flag is not needed: the cursor always refreshes.
  ApplySentBlobs(cursor, request.Blobs, request.Record.data());
  {
    // A notice of the change (a full-text index mended on the way) reaches
    // the client cursor's log, as a local change tells its own.
    const TClientReports reports(context, cursor, {.Log = true});
    cursor.AppendRecord(request.Record.data(), {.SetRecordHash = true, .SkipKeyChecks = false, .SkipAutoInc = false});
  }
  // The record as stored (record number, RecordID, hash, auto-increment
  // values) after the state: a client that does not read it ignores it.
  PackMessage(context.Reply(), TPositionedReply{CursorInfoOf(cursor), std::move(request.Record)});
}

void ModifyRecord(THandlerContext& context) {
  auto request = UnpackMessage<TModifyRecordRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drUpdate);
  CheckRecord(cursor, request.Record);
  ApplySentBlobs(cursor, request.Blobs, request.Record.data());
  {
    const TClientReports reports(context, cursor, {.Log = true});  // notices to the client's log
    cursor.ModifyRecord(request.Record.data(), request.Unlock, false);
  }
  // The record as stored (its new hash), as after an append.
  PackMessage(context.Reply(), TPositionedReply{CursorInfoOf(cursor), std::move(request.Record)});
}

void DeleteRecord(THandlerContext& context) {
  auto request = UnpackMessage<TDeleteRecordRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDelete);
  CheckRecord(cursor, request.Record);
  {
    const TClientReports reports(context, cursor, {.Log = true});  // notices to the client's log
    cursor.DeleteRecord(request.Record.data());
  }
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

}  // namespace

void RegisterRecordHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_APPENDRECORD, AppendRecord);
  handlers.Register(REQUEST_MODIFYRECORD, ModifyRecord);
  handlers.Register(REQUEST_DELETERECORD, DeleteRecord);
}

}  // namespace vedrix
