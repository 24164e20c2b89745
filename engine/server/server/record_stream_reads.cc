// Record blocks in the fixed layout and their stream.
#include "engine/server/server/record_stream_reads.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor_read_pass.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/wire/record_stream.h"

namespace vedrix {
namespace {

// A block's entries are kept below this many bytes; a block asked for with
// more records (of long records) brings fewer, which the client takes as
// it takes any block.
constexpr std::size_t kMaxBlockEntryBytes = 16 * 1024 * 1024;

// One block after the state byte: the entry count and the entries, each
// read straight into its place in the reply. True when the block ended
// without meeting the end (or the beginning) of the cursor's records, so
// that a stream may go on; the state byte says so when `may_continue`.
bool PackRecordBlock(TMessageWriter& reply, TCursorServices& cursor, bool forward, std::int32_t count,
                     bool may_continue) {
  const TRecordEntryLayout layout{static_cast<std::size_t>(cursor.BookmarkSize()),
                                  static_cast<std::size_t>(cursor.Layout().RecordSize())};
  const std::size_t entry_size = layout.Size();
  const auto fitting = static_cast<std::int32_t>(std::max<std::size_t>(1, kMaxBlockEntryBytes / entry_size));
  count = std::min(count, fitting);
  const std::size_t state_at = reply.PackReserved(1);
  const std::size_t count_at = reply.PackReserved(4);
  const std::size_t entries_at = reply.PackReserved(static_cast<std::size_t>(count) * entry_size);
  TCursorInfo info;
  std::int32_t read = 0;
  bool ended = count == 0;
  {
    // The block's reads run as one read pass: the table read lock and the
    // change check are taken once per stretch of records, not per record,
    // and never held while the block is sent.
    TCursorReadPass pass({&cursor}, count);
    while (read < count) {
      std::uint8_t* entry = reply.ReservedBytes(entries_at) + static_cast<std::size_t>(read) * entry_size;
      std::uint8_t* record = entry + layout.RecordOffset();
      const std::uint16_t result = forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record);
      CursorInfoOf(cursor, info);
      if (info.Bookmark.size() != layout.BookmarkSize) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
      TRecordEntryHead{.Result = result,
                       .RecordNumber = info.RecordNumber,
                       .PhysicalRecordNumber = info.PhysicalRecordNumber,
                       .RecordCount = info.RecordCount,
                       .PhysicalRecordsUsed = info.PhysicalRecordsUsed,
                       .LastAutoIncValue = info.LastAutoIncValue,
                       .LastUpdated = info.LastUpdated,
                       .TotalRecordCount = info.TotalRecordCount,
                       .Bof = info.Bof,
                       .Eof = info.Eof}
          .EncodeTo(entry);
      if (layout.BookmarkSize > 0) {
        std::memcpy(entry + layout.BookmarkOffset(), info.Bookmark.data(), layout.BookmarkSize);
      }
      ++read;
      if (result != 0) {
        ended = true;
        break;
      }
      pass.Step();
    }
  }
  reply.CutLastItem(entries_at, static_cast<std::size_t>(read) * entry_size);
  EncodeInt32(reply.ReservedBytes(count_at), read);
  *reply.ReservedBytes(state_at) = may_continue && !ended ? 1 : 0;
  return !ended;
}

}  // namespace

void ReadRecordStream(THandlerContext& context, TCursorServices& cursor, bool forward, std::int32_t count,
                      std::int32_t window) {
  if (window < 0 || window > kMaxStreamWindow) RaiseFramingError("stream window");
  // A stream is never nested in a callback's wait: its replies would be
  // taken for the callback's answer.
  const bool stream = window > 0 && count > 0 && !context.Request().Nested;
  // The server cursor moves on past the client's position.
  if (count > 1 || stream) cursor.SetServerSynched(false);
  if (!PackRecordBlock(context.Reply(), cursor, forward, count, stream) || !stream) return;
  const std::int32_t id = context.LastCursorId();
  context.Request().StreamWindow = window;
  context.Request().NextReply = [id, forward, count](TConnection& connection, TRequest& request) {
    THandlerContext next(connection, request);
    TCursorServices& streamed = next.CursorOf(id);
    if (!streamed.IsOpen()) GetEngineBase().RaiseError(VEDRIX_NOCURRREC);
    return PackRecordBlock(request.Reply, streamed, forward, count, true);
  };
}

}  // namespace vedrix
