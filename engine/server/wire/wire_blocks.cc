// Shared reply blocks.
#include "engine/server/wire/wire_blocks.h"

#include "engine/lib/engine_base.h"

namespace vedrix {

void PackErrorItems(TMessageWriter& writer, const TErrorContext& context, TEngineVersion peer_version) {
  writer.PackString(context.UserName);
  writer.PackString(context.DatabaseName);
  writer.PackString(context.TableName);
  writer.PackString(context.FieldName);
  writer.PackString(context.IndexName);
  writer.PackString(context.Message);
  writer.PackString(context.ProcedureName);
  writer.PackString(context.EventName);
  if (peer_version >= kErrorLineColumnVersion) {
    writer.PackInt32(context.Line);
    writer.PackInt32(context.Column);
  }
}

TErrorContext UnpackErrorItems(TMessageReader& reader, TEngineVersion sender_version) {
  TErrorContext context;
  reader.UnpackString(context.UserName);
  reader.UnpackString(context.DatabaseName);
  reader.UnpackString(context.TableName);
  reader.UnpackString(context.FieldName);
  reader.UnpackString(context.IndexName);
  reader.UnpackString(context.Message);
  reader.UnpackString(context.ProcedureName);
  reader.UnpackString(context.EventName);
  if (sender_version >= kErrorLineColumnVersion) {
    context.Line = reader.UnpackInt32();
    context.Column = reader.UnpackInt32();
  }
  return context;
}

TEngineErrorCode PackExceptionItems(TMessageWriter& writer, const std::exception& error,
                                    TEngineVersion peer_version) {
  if (const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error)) {
    PackErrorItems(writer,
                   TErrorContext{.UserName = engine_error->ErrorUserName(),
                                 .DatabaseName = engine_error->ErrorDatabaseName(),
                                 .TableName = engine_error->ErrorTableName(),
                                 .FieldName = engine_error->ErrorFieldName(),
                                 .IndexName = engine_error->ErrorIndexName(),
                                 .Message = engine_error->ErrorMessage(),
                                 .ProcedureName = engine_error->ErrorProcedureName(),
                                 .EventName = engine_error->ErrorEventName(),
                                 .Line = engine_error->ErrorLine(),
                                 .Column = engine_error->ErrorColumn()},
                   peer_version);
    return engine_error->ErrorCode();
  }
  PackErrorItems(writer, TErrorContext{.Message = error.what()}, peer_version);
  return VEDRIX_REMOTEUNKNOWN;
}

void PackCursorInfo(TMessageWriter& writer, const TCursorInfo& info) { PackMessage(writer, info); }

TCursorInfo UnpackCursorInfo(TMessageReader& reader, std::size_t bookmark_size) {
  TCursorInfo info;
  UnpackCursorInfo(reader, bookmark_size, info);
  return info;
}

void UnpackCursorInfo(TMessageReader& reader, std::size_t bookmark_size, TCursorInfo& info) {
  UnpackMessage(reader, info);
  if (info.Bookmark.size() > bookmark_size) RaiseFramingError("bookmark");
}

void PackResultSetInfo(TMessageWriter& writer, const TResultSetInfo& info) { PackMessage(writer, info); }

TResultSetInfo UnpackResultSetInfo(TMessageReader& reader) { return UnpackMessage<TResultSetInfo>(reader); }

void PackBlobBuffers(TMessageWriter& writer, const std::vector<std::vector<std::uint8_t>>& blobs) {
  for (const auto& blob : blobs) {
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
