// BLOB handlers: open a record's BLOB (its bytes travel with the reply),
// read, write and truncate spans of an open BLOB, its size, and freeing one
// or all BLOB buffers. The record buffer the client sends names the open
// BLOB by its handle; the cursor refuses a handle that is none of its own.
// Sizes and offsets are checked before anything is allocated.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/error_codes.h"
#include "engine/server/data_handlers.h"
#include "engine/server/wire_format.h"

namespace vedrix {
namespace {

std::int32_t ReadOffset(THandlerContext& context) { return context.ReadCount(kMaxBlockBytes); }

void OpenBlob(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::uint16_t field = context.Items().UnpackWord();
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const std::uint8_t mode = context.Items().UnpackByte();
  const bool physical = context.Items().UnpackBoolean();
  const std::int32_t size = cursor.OpenBlob(field, record.data(), mode, physical);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size > 0 ? size : 0));
  if (!data.empty()) {
    data.resize(static_cast<std::size_t>(cursor.GetBlob(field, record.data(), 0, data.data(), size, physical)));
  }
  context.Reply().Pack(record.data(), record.size());
  context.Reply().PackInt32(static_cast<std::int32_t>(data.size()));
  context.Reply().Pack(data.data(), data.size());
}

void FreeBlob(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::uint16_t field = context.Items().UnpackWord();
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const bool physical = context.Items().UnpackBoolean();
  cursor.FreeBlob(field, record.data(), physical);
  // The record with the slot as the free left it (the chain back after the
  // last use), as a local free leaves the caller's buffer.
  context.Reply().Pack(record.data(), record.size());
}

void FreeAllBlobs(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  cursor.FreeAllBlobs(context.Items().UnpackBoolean());
}

void GetBlob(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::uint16_t field = context.Items().UnpackWord();
  const std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const std::int32_t offset = ReadOffset(context);
  const std::int32_t wanted = context.ReadCount(kMaxBlockBytes);
  const bool physical = context.Items().UnpackBoolean();
  // Never more than the BLOB holds past the offset, whatever was asked.
  const std::int32_t available = cursor.GetBlobSize(field, record.data(), physical) - offset;
  const std::int32_t size = std::max(0, std::min(wanted, available));
  // The bytes are read straight into the reply.
  TMessageWriter& reply = context.Reply();
  const std::size_t count_at = reply.PackReserved(4);
  const std::size_t data_at = reply.PackReserved(static_cast<std::size_t>(size));
  const std::int32_t read =
      size == 0 ? 0 : cursor.GetBlob(field, record.data(), offset, reply.ReservedBytes(data_at), size, physical);
  EncodeInt32(reply.ReservedBytes(count_at), read);
  reply.CutLastItem(data_at, static_cast<std::size_t>(std::clamp(read, 0, size)));
}

void PutBlob(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::uint16_t field = context.Items().UnpackWord();
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const std::int32_t offset = ReadOffset(context);
  const std::int32_t size = context.ReadCount(kMaxBlockBytes);
  // The bytes are written from the request's own buffer.
  const std::span<const std::uint8_t> data = context.Items().UnpackRaw();
  if (data.size() != static_cast<std::size_t>(size)) RaiseFramingError("BLOB bytes");
  const bool physical = context.Items().UnpackBoolean();
  cursor.PutBlob(field, record.data(), offset, data.data(), size, physical);
  context.Reply().Pack(record.data(), record.size());
}

void TruncateBlob(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::uint16_t field = context.Items().UnpackWord();
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const std::int32_t length = ReadOffset(context);
  const bool physical = context.Items().UnpackBoolean();
  cursor.TruncateBlob(field, record.data(), length, physical);
  context.Reply().Pack(record.data(), record.size());
}

void GetBlobSize(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::uint16_t field = context.Items().UnpackWord();
  const std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  const bool physical = context.Items().UnpackBoolean();
  context.Reply().PackInt32(cursor.GetBlobSize(field, record.data(), physical));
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
