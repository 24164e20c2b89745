// Request 240: the values of the client's current record as a new record.
// Every non-null stored field is copied except auto-increment fields (the
// new record gets its own number); a BLOB is copied into a new BLOB buffer
// of the cursor, opened for writing, whose handle the new record's field
// names, so that an append of the clone writes its own copy. The reply
// carries the bytes of those new buffers, one entry per BLOB field the
// clone holds, in field order.
#include <cstring>
#include <vector>

#include "engine/cursor/record_layout.h"
#include "engine/lib/field_types.h"
#include "engine/server/server/data_handlers.h"

namespace vedrix {
namespace {

constexpr std::uint8_t kBlobRead = 1;
constexpr std::uint8_t kBlobReadWrite = 2;

void CloneCurrentRecord(THandlerContext& context) {
  TCursorServices& cursor = context.PositionOf(UnpackMessage<TPositionPrefix>(context.Items()));
  const std::size_t size = cursor.Layout().RecordSize();
  std::vector<std::uint8_t> current(size, 0);
  std::vector<std::uint8_t> clone(size, 0);
  TCloneRecordReply reply;
  const std::uint16_t result = cursor.GetCurrentRecord(current.data());
  if (result == 0) {
    for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
      const TFieldDefinition& field = *cursor.Layout().GetFieldDefinitionByPos(pos);
      if (field.ExpressionField || field.SubType == stAUTOINC) continue;
      const std::size_t offset = field.Offset;
      if (offset + field.DataSize + 1u > size || current[offset] == 0) continue;
      const auto number = static_cast<std::uint16_t>(pos);
      if (field.DataType != dtBLOB) {
        std::memcpy(clone.data() + offset, current.data() + offset, field.DataSize + 1u);
        continue;
      }
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(cursor.OpenBlob(number, current.data(), kBlobRead)));
      try {
        if (!bytes.empty()) {
          bytes.resize(static_cast<std::size_t>(
              cursor.GetBlob(number, current.data(), 0, bytes.data(), static_cast<std::int32_t>(bytes.size()))));
        }
      } catch (...) {
        cursor.FreeBlob(number, current.data());
        throw;
      }
      cursor.FreeBlob(number, current.data());
      cursor.OpenBlob(number, clone.data(), kBlobReadWrite);
      if (!bytes.empty()) {
        cursor.PutBlob(number, clone.data(), 0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
      }
      reply.Blobs.Items.push_back(TBlobBufferItem{std::move(bytes)});
    }
  }
  reply.Result = result;
  reply.State = CursorInfoOf(cursor);
  reply.Record = std::move(clone);
  PackMessage(context.Reply(), reply);
}

}  // namespace

void RegisterCloneHandler(TDataHandlers& handlers) { handlers.Register(REQUEST_CLONECURRECORD, CloneCurrentRecord); }

}  // namespace vedrix
