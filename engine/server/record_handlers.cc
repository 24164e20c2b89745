// Single-record changes: append, modify and delete the record the client
// sends, with the BLOB values the client wrote into its open BLOB buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/data_handlers.h"
#include "engine/server/table_handler_support.h"

namespace vedrix {
namespace {

// The BLOB buffers sent with a record: Int32 count; per buffer its handle
// (one of the record's open BLOBs on this cursor), the engine-allocated
// flag, its size and, above 0, the bytes. Each value replaces the BLOB's
// contents in the record.
void ApplySentBlobs(THandlerContext& context, TCursorServices& cursor, std::uint8_t* record) {
  const std::int32_t count = context.ReadCount(kMaxBlobFieldCount);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t handle = context.Items().UnpackInt32();
    context.Items().UnpackBoolean();  // engine-allocated: the server owns every buffer
    const std::int32_t size = context.ReadCount(kMaxBlockBytes);
    std::vector<std::uint8_t> data;
    if (size > 0) data = context.ReadBlock(static_cast<std::size_t>(size));
    // The field whose slot names the buffer (the negated handle).
    std::uint16_t field = 0;
    for (std::uint16_t pos = 1; pos <= cursor.FieldCount() && field == 0; ++pos) {
      if (cursor.GetFieldDefinitionByPos(pos)->DataType != dtBLOB || !cursor.ValidBlobHandle(pos, record)) continue;
      std::int32_t slot = 0;
      bool blank = false;
      cursor.GetField(pos, record, &slot, blank);
      if (slot == -handle) field = pos;
    }
    if (field == 0) GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST);
    cursor.TruncateBlob(field, record, 0);
    if (size > 0) cursor.PutBlob(field, record, 0, data.data(), size);
  }
}

void AppendRecord(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drInsert);
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  context.Items().UnpackBoolean();  // refresh filter: the cursor always refreshes
  ApplySentBlobs(context, cursor, record.data());
  {
    // A notice of the change (a full-text index mended on the way) reaches
    // the client cursor's log, as a local change tells its own.
    const TClientReports reports(context, cursor, {.Log = true});
    cursor.AppendRecord(record.data(), {.SetRecordHash = true, .SkipKeyChecks = false, .SkipAutoInc = false});
  }
  context.PackCursorInfo(cursor);
  // The record as stored (record number, RecordID, hash, auto-increment
  // values) after the state: a client that does not read it ignores it.
  context.Reply().Pack(record.data(), record.size());
}

void ModifyRecord(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drUpdate);
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const bool unlock = context.Items().UnpackBoolean();
  context.Items().UnpackBoolean();  // refresh filter
  ApplySentBlobs(context, cursor, record.data());
  {
    const TClientReports reports(context, cursor, {.Log = true});  // notices to the client's log
    cursor.ModifyRecord(record.data(), unlock, false);
  }
  context.PackCursorInfo(cursor);
  // The record as stored (its new hash), as after an append.
  context.Reply().Pack(record.data(), record.size());
}

void DeleteRecord(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDelete);
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  context.Items().UnpackBoolean();  // refresh filter
  {
    const TClientReports reports(context, cursor, {.Log = true});  // notices to the client's log
    cursor.DeleteRecord(record.data());
  }
  context.PackCursorInfo(cursor);
}

}  // namespace

void RegisterRecordHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_APPENDRECORD, AppendRecord);
  handlers.Register(REQUEST_MODIFYRECORD, ModifyRecord);
  handlers.Register(REQUEST_DELETERECORD, DeleteRecord);
}

}  // namespace vedrix
