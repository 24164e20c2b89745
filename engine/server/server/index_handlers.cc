// Index handlers: add a primary or secondary index (reporting progress and
// asking about records whose keys collide, when the client wants that),
// delete one index or all of them. Adding needs the create right, deleting
// the drop right. The reply is the cursor state, followed by the cursor's
// index and the table's header and index slots when the client asks for
// them (index_messages.h).
#include <string>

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

void AddIndex(THandlerContext& context, bool primary) {
  const auto request = UnpackMessage<TAddIndexRequest>(context.Items(), context.ClientVersion());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drCreate);
  {
    const TClientReports reports(context, cursor,
                                 {.Progress = request.Progress, .DataLost = request.DataLost.Value});
    if (primary) {
      cursor.AddPrimaryIndex(request.Definition.Value);
    } else {
      cursor.AddSecondaryIndex(request.Definition.Value);
    }
  }
  PackIndexChangeReply(context, cursor, request.Describe.value_or(false));
}

void AddPrimaryIndex(THandlerContext& context) { AddIndex(context, true); }
void AddSecondaryIndex(THandlerContext& context) { AddIndex(context, false); }

void DeleteIndex(THandlerContext& context) {
  const auto request = UnpackMessage<TDeleteIndexRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDrop);
  cursor.DeleteIndex(request.Name);
  PackIndexChangeReply(context, cursor, request.Describe.value_or(false));
}

void DeleteAllIndexes(THandlerContext& context) {
  const auto request = UnpackMessage<TDeleteAllIndexesRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDrop);
  cursor.DeleteAllIndexes();
  PackIndexChangeReply(context, cursor, request.Describe.value_or(false));
}

}  // namespace

void RegisterIndexHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_ADDPRIMARYINDEX, AddPrimaryIndex);
  handlers.Register(REQUEST_ADDSECONDARYINDEX, AddSecondaryIndex);
  handlers.Register(REQUEST_DELETEINDEX, DeleteIndex);
  handlers.Register(REQUEST_DELETEALLINDEXES, DeleteAllIndexes);
}

}  // namespace vedrix
