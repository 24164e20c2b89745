// Shared reply blocks.
#include "engine/server/wire/wire_blocks.h"

#include "engine/lib/engine_base.h"

namespace vedrix {

// Converts the shared reply groups between engine values and wire items. Errors pass through
// TErrorItems, whose kFields order drives both packing and unpacking. Cursor and result-set groups
// go straight through PackMessage and UnpackMessage, while BLOB lists are coded by hand because
// their count is not sent. Reader and writer must therefore agree on the item order, the peer
// version and the number of BLOBs.
TErrorItems ErrorItemsOf(const TErrorContext& context) {
  // Initialised by position, so the order must follow the members of TErrorItems; the eight names
  // are all strings and a swap would still compile. The extra braces fill the TSince wrapper
  // around the line and column.
  return TErrorItems{context.UserName,      context.DatabaseName, context.TableName, context.FieldName,
                     context.IndexName,     context.Message,      context.ProcedureName, context.EventName,
                     {{context.Line, context.Column}}};
}

TErrorItems ErrorItemsOf(const std::exception& error) {
  // A pointer cast yields null for a foreign exception instead of throwing, which selects the
  // message-only form below.
  if (const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error)) {
    return TErrorItems{engine_error->ErrorUserName(),      engine_error->ErrorDatabaseName(),
                       engine_error->ErrorTableName(),     engine_error->ErrorFieldName(),
                       engine_error->ErrorIndexName(),     engine_error->ErrorMessage(),
                       engine_error->ErrorProcedureName(), engine_error->ErrorEventName(),
                       {{engine_error->ErrorLine(), engine_error->ErrorColumn()}}};
  }
  return TErrorItems{.Message = error.what()};
}

TErrorContext ErrorContextOf(const TErrorItems& items) {
  // Position.Value is 0, 0 when the sender is older than 40900, because reading a TSince item then
  // resets it to its default.
  return TErrorContext{.UserName = items.UserName,
                       .DatabaseName = items.DatabaseName,
                       .TableName = items.TableName,
                       .FieldName = items.FieldName,
                       .IndexName = items.IndexName,
                       .Message = items.Message,
                       .ProcedureName = items.ProcedureName,
                       .EventName = items.EventName,
                       .Line = items.Position.Value.Line,
                       .Column = items.Position.Value.Column};
}

void PackErrorItems(TMessageWriter& writer, const TErrorContext& context, TEngineVersion peer_version) {
  PackMessage(writer, ErrorItemsOf(context), peer_version);
}

TErrorContext UnpackErrorItems(TMessageReader& reader, TEngineVersion sender_version) {
  return ErrorContextOf(UnpackMessage<TErrorItems>(reader, sender_version));
}

TEngineErrorCode PackExceptionItems(TMessageWriter& writer, const std::exception& error,
                                    TEngineVersion peer_version) {
  PackMessage(writer, ErrorItemsOf(error), peer_version);
  // Cast again because the items hold no code; it is returned for the caller to place in the
  // reply.
  const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error);
  return engine_error != nullptr ? engine_error->ErrorCode() : VEDRIX_REMOTEUNKNOWN;
}

void PackCursorInfo(TMessageWriter& writer, const TCursorInfo& info) { PackMessage(writer, info); }

TCursorInfo UnpackCursorInfo(TMessageReader& reader, std::size_t bookmark_size) {
  TCursorInfo info;
  UnpackCursorInfo(reader, bookmark_size, info);
  return info;
}

void UnpackCursorInfo(TMessageReader& reader, std::size_t bookmark_size, TCursorInfo& info) {
  UnpackMessage(reader, info);
  // Checked after the read, so `info` is already overwritten when this raises. A shorter or empty
  // bookmark passes.
  if (info.Bookmark.size() > bookmark_size) RaiseFramingError("bookmark");
}

void PackResultSetInfo(TMessageWriter& writer, const TResultSetInfo& info) { PackMessage(writer, info); }

TResultSetInfo UnpackResultSetInfo(TMessageReader& reader) { return UnpackMessage<TResultSetInfo>(reader); }

void PackBlobBuffers(TMessageWriter& writer, const std::vector<std::vector<std::uint8_t>>& blobs) {
  for (const auto& blob : blobs) {
    // The size goes out even for an empty BLOB, which keeps the positions aligned: BLOBs of 3 and
    // 0 bytes give 3, the data item, then 0.
    writer.PackInt32(static_cast<std::int32_t>(blob.size()));
    if (!blob.empty()) writer.Pack(blob.data(), blob.size());
  }
}

std::vector<std::vector<std::uint8_t>> UnpackBlobBuffers(TMessageReader& reader, std::size_t count,
                                                         std::size_t max_blob_size) {
  std::vector<std::vector<std::uint8_t>> blobs;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t size = reader.UnpackInt32();
    if (size < 0 || static_cast<std::size_t>(size) > max_blob_size) RaiseFramingError("BLOB size out of range");
    std::vector<std::uint8_t> blob;
    // A zero size has no data item after it; reading one here would consume the next BLOB's size.
    if (size > 0) {
      const auto data = reader.UnpackRaw();
      if (data.size() != static_cast<std::size_t>(size)) RaiseFramingError("BLOB size disagrees with its data");
      blob.assign(data.begin(), data.end());
    }
    blobs.push_back(std::move(blob));
  }
  return blobs;
}

}  // namespace vedrix
