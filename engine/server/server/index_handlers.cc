// Index handlers: add a primary or secondary index (reporting progress and
// asking about records whose keys collide, when the client wants that),
// delete one index or all of them. Adding needs the create right, deleting
// the drop right. The reply is the cursor state, followed by the cursor's
// index and the table's header and index slots when the client asks for
// them; the error reply says, when the client asks, whether the cursor
// changed before the failure (index_messages.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_services.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/table_handler_support.h"
#include "engine/server/wire/index_messages.h"

namespace vedrix {
namespace {

void PackIndexChangeReply(THandlerContext& context, TCursorServices& cursor, bool describe) {
  TIndexChangeReply reply{CursorInfoOf(cursor), std::nullopt};
  if (describe) {
    TDataTable& table = ServedTable(cursor);
    TIndexChange& change = reply.Change.emplace();
    change.Position = cursor.IndexPos();
    change.Header.Value = table.DataFile().Header();
    change.Indexes.Count = table.Headers().IndexCount();
    for (std::uint8_t slot = 0; slot <= change.Indexes.Count; ++slot) {
      change.Indexes.Slots[slot] = table.Headers().GetIndexDefinition(slot);
    }
    change.Indexes.Slots[kTextIndexSlot] = table.Headers().GetIndexDefinition(kTextIndexSlot);
  }
  PackMessage(context.Reply(), reply);
}

// What an index request may change on the cursor that its client follows:
// the index it stands on, its range and the table's index slots.
struct TIndexMark {
  std::uint8_t Position = 0;
  bool Ranged = false;
  std::vector<std::uint8_t> Slots;
  bool operator==(const TIndexMark&) const = default;
};

TIndexMark MarkOf(TCursorServices& cursor) {
  TIndexMark mark{cursor.IndexPos(), cursor.RangeInEffect(), {}};
  const std::size_t count = cursor.IndexCount();
  mark.Slots.resize((count + 1) * TIndexDefinition::kEncodedLength);
  for (std::size_t slot = 0; slot <= count; ++slot) {
    cursor.GetIndexDefinition(static_cast<std::uint8_t>(slot))
        .EncodeTo(mark.Slots.data() + slot * TIndexDefinition::kEncodedLength);
  }
  return mark;
}

// Serves one index request: puts the cursor on the client's record, checks
// `right`, runs `change` and replies with the cursor state (and the change
// when asked). When the request asks for it, a failure is answered here:
// the error reply carries behind the error items whether the cursor
// changed before the failure, so that the client keeps its range after a
// refusal and drops it after a change that failed part-way.
template <typename TIndexRequest>
void ServeIndexChange(THandlerContext& context, const TIndexRequest& request, TDatabaseRight right,
                      const std::function<void(TCursorServices&)>& change) {
  TCursorServices* cursor = nullptr;
  std::optional<TIndexMark> before;
  try {
    cursor = &context.PositionOf(request.Position);
    if (request.ReportFailure.value_or(false)) before = MarkOf(*cursor);
    context.RequireRight(cursor->DataDirectory(), right);
    change(*cursor);
  } catch (const std::exception& error) {
    if (!request.ReportFailure.value_or(false)) throw;
    bool changed = false;
    if (before.has_value()) {
      try {
        changed = !(MarkOf(*cursor) == *before);
      } catch (const std::exception&) {
        changed = true;
      }
    }
    context.Connection().ErrorReply(context.Request(), error);
    PackMessage(context.Reply(), TIndexFailure{changed});
    return;
  }
  PackIndexChangeReply(context, *cursor, request.Describe.value_or(false));
}

void AddIndex(THandlerContext& context, bool primary) {
  const auto request = UnpackMessage<TAddIndexRequest>(context.Items(), context.ClientVersion());
  ServeIndexChange(context, request, TDatabaseRight::drCreate, [&](TCursorServices& cursor) {
    const TClientReports reports(context, cursor,
                                 {.Progress = request.Progress, .DataLost = request.DataLost.Value});
    if (primary) {
      cursor.AddPrimaryIndex(request.Definition.Value);
    } else {
      cursor.AddSecondaryIndex(request.Definition.Value);
    }
  });
}

void AddPrimaryIndex(THandlerContext& context) { AddIndex(context, true); }
void AddSecondaryIndex(THandlerContext& context) { AddIndex(context, false); }

void DeleteIndex(THandlerContext& context) {
  const auto request = UnpackMessage<TDeleteIndexRequest>(context.Items());
  ServeIndexChange(context, request, TDatabaseRight::drDrop,
                   [&](TCursorServices& cursor) { cursor.DeleteIndex(request.Name); });
}

void DeleteAllIndexes(THandlerContext& context) {
  const auto request = UnpackMessage<TDeleteAllIndexesRequest>(context.Items());
  ServeIndexChange(context, request, TDatabaseRight::drDrop,
                   [&](TCursorServices& cursor) { cursor.DeleteAllIndexes(); });
}

}  // namespace

void RegisterIndexHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_ADDPRIMARYINDEX, AddPrimaryIndex);
  handlers.Register(REQUEST_ADDSECONDARYINDEX, AddSecondaryIndex);
  handlers.Register(REQUEST_DELETEINDEX, DeleteIndex);
  handlers.Register(REQUEST_DELETEALLINDEXES, DeleteAllIndexes);
}

}  // namespace vedrix
