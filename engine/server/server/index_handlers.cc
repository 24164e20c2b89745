// Index handlers: add a primary or secondary index (reporting progress and
// asking about records whose keys collide, when the client wants that),
// delete one index or all of them. Adding needs the create right, deleting
// the drop right.
#include <string>

#include "engine/core/data_directory.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/table_handler_support.h"
#include "engine/server/wire/index_messages.h"

namespace vedrix {
namespace {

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
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

void AddPrimaryIndex(THandlerContext& context) { AddIndex(context, true); }
void AddSecondaryIndex(THandlerContext& context) { AddIndex(context, false); }

void DeleteIndex(THandlerContext& context) {
  const auto request = UnpackMessage<TDeleteIndexRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDrop);
  cursor.DeleteIndex(request.Name);
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

void DeleteAllIndexes(THandlerContext& context) {
  TCursorServices& cursor = context.PositionOf(UnpackMessage<TPositionPrefix>(context.Items()));
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDrop);
  cursor.DeleteAllIndexes();
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

}  // namespace

void RegisterIndexHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_ADDPRIMARYINDEX, AddPrimaryIndex);
  handlers.Register(REQUEST_ADDSECONDARYINDEX, AddSecondaryIndex);
  handlers.Register(REQUEST_DELETEINDEX, DeleteIndex);
  handlers.Register(REQUEST_DELETEALLINDEXES, DeleteAllIndexes);
}

}  // namespace vedrix
