// BLOB handlers: open a record's BLOB (its bytes travel with the reply),
// read, write and truncate spans of an open BLOB, its size, and freeing one
// or all BLOB buffers. The record buffer the client sends names the open
// BLOB by its handle; the cursor refuses a handle that is none of its own.
// Sizes and offsets are checked before anything is allocated.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/error_codes.h"
#include "engine/server/wire/blob_messages.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

void CheckOffset(std::int32_t offset) {
  if (offset < 0 || offset > kMaxBlockBytes) RaiseFramingError("BLOB offset");
}

// The cursor of a BLOB request and the record it names, checked against the
// cursor's record size.
TCursorServices& BlobCursor(THandlerContext& context, const TBlobField& blob) {
  TCursorServices& cursor = context.CursorOf(blob.Cursor);
  CheckItemSize(blob.Record, static_cast<std::size_t>(cursor.Layout().RecordSize()), "record");
  return cursor;
}

// The BLOB's bytes are read straight into the reply.
void OpenBlob(THandlerContext& context) {
  auto request = UnpackMessage<TOpenBlobRequest>(context.Items());
  TCursorServices& cursor = BlobCursor(context, request.Blob);
  TWireBytes& record = request.Blob.Record;
  const std::uint16_t field = request.Blob.Field;
  const std::int32_t size = cursor.OpenBlob(field, record.data(), request.Mode, request.Physical);
  TOpenBlobReply reply;
  reply.Record = record;
  reply.Data.FillSize = static_cast<std::size_t>(std::max(size, 0));
  reply.Data.Fill = [&](std::uint8_t* bytes) {
    return cursor.GetBlob(field, record.data(), 0, bytes, size, request.Physical);
  };
  PackMessage(context.Reply(), reply);
}

void FreeBlob(THandlerContext& context) {
  auto request = UnpackMessage<TBlobFieldRequest>(context.Items());
  BlobCursor(context, request.Blob).FreeBlob(request.Blob.Field, request.Blob.Record.data(), request.Physical);
  // The record with the slot as the free left it (the chain back after the
  // last use), as a local free leaves the caller's buffer.
  PackMessage(context.Reply(), TFreeBlobReply{std::move(request.Blob.Record)});
}

void FreeAllBlobs(THandlerContext& context) {
  const auto request = UnpackMessage<TFreeAllBlobsRequest>(context.Items());
  context.CursorOf(request.Cursor).FreeAllBlobs(request.Physical);
}

void GetBlob(THandlerContext& context) {
  const auto request = UnpackMessage<TGetBlobRequest>(context.Items());
  TCursorServices& cursor = BlobCursor(context, request.Blob);
  CheckOffset(request.Offset);
  if (request.Count < 0 || request.Count > kMaxBlockBytes) RaiseFramingError("BLOB count");
  const std::uint16_t field = request.Blob.Field;
  const std::uint8_t* record = request.Blob.Record.data();
  // Never more than the BLOB holds past the offset, whatever was asked.
  const std::int32_t available = cursor.GetBlobSize(field, record, request.Physical) - request.Offset;
  const std::int32_t size = std::max(0, std::min(request.Count, available));
  // The bytes are read straight into the reply.
  TGetBlobReply reply;
  reply.Data.FillSize = static_cast<std::size_t>(size);
  reply.Data.Fill = [&](std::uint8_t* bytes) {
    return cursor.GetBlob(field, record, request.Offset, bytes, size, request.Physical);
  };
  PackMessage(context.Reply(), reply);
}

// The bytes are written from the request's own buffer.
void PutBlob(THandlerContext& context) {
  auto request = UnpackMessage<TPutBlobRequest>(context.Items());
  TCursorServices& cursor = BlobCursor(context, request.Blob);
  CheckOffset(request.Offset);
  cursor.PutBlob(request.Blob.Field, request.Blob.Record.data(), request.Offset, request.Data.Bytes.data(),
                 static_cast<std::int32_t>(request.Data.Bytes.size()), request.Physical);
  PackMessage(context.Reply(), TRecordReply{std::move(request.Blob.Record)});
}

void TruncateBlob(THandlerContext& context) {
  auto request = UnpackMessage<TTruncateBlobRequest>(context.Items());
  TCursorServices& cursor = BlobCursor(context, request.Blob);
  CheckOffset(request.Length);
  cursor.TruncateBlob(request.Blob.Field, request.Blob.Record.data(), request.Length, request.Physical);
  PackMessage(context.Reply(), TRecordReply{std::move(request.Blob.Record)});
}

void GetBlobSize(THandlerContext& context) {
  const auto request = UnpackMessage<TBlobFieldRequest>(context.Items());
  TCursorServices& cursor = BlobCursor(context, request.Blob);
  PackMessage(context.Reply(),
              TBlobSizeReply{cursor.GetBlobSize(request.Blob.Field, request.Blob.Record.data(), request.Physical)});
}

}  // namespace

void RegisterBlobHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_OPENBLOB, OpenBlob);
  handlers.Register(REQUEST_FREEBLOB, FreeBlob);
  handlers.Register(REQUEST_FREEALLBLOBS, FreeAllBlobs);
  handlers.Register(REQUEST_GETBLOB, GetBlob);
  handlers.Register(REQUEST_PUTBLOB, PutBlob);
  handlers.Register(REQUEST_TRUNCATEBLOB, TruncateBlob);
  handlers.Register(REQUEST_GETBLOBSIZE, GetBlobSize);
}

}  // namespace vedrix
