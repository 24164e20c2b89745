// Index handlers: add a primary or secondary index (reporting progress and
// asking about records whose keys collide, when the client wants that),
// delete one index or all of them. Adding needs the create right, deleting
// the drop right.
#include <string>

#include "engine/core/data_directory.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/table_handler_support.h"

namespace vedrix {
namespace {

// Clients from 4.25 on send the data-lost flag with a new index.
constexpr TEngineVersion kIndexDataLostVersion = 42500;

void AddIndex(THandlerContext& context, bool primary) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drCreate);
  const TIndexDefinition definition = UnpackIndexDefinition(context.Items());
  const bool progress = context.Items().UnpackBoolean();
  const bool data_lost = context.ClientVersion() >= kIndexDataLostVersion && context.Items().UnpackBoolean();
  {
    const TClientReports reports(context, cursor, {.Progress = progress, .DataLost = data_lost});
    if (primary) {
      cursor.AddPrimaryIndex(definition);
    } else {
      cursor.AddSecondaryIndex(definition);
    }
  }
  context.PackCursorInfo(cursor);
}

void AddPrimaryIndex(THandlerContext& context) { AddIndex(context, true); }
void AddSecondaryIndex(THandlerContext& context) { AddIndex(context, false); }

void DeleteIndex(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDrop);
  std::string name;
  context.Items().UnpackString(name);
  cursor.DeleteIndex(name);
  context.PackCursorInfo(cursor);
}

void DeleteAllIndexes(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDrop);
  cursor.DeleteAllIndexes();
  context.PackCursorInfo(cursor);
}

}  // namespace

void RegisterIndexHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_ADDPRIMARYINDEX, AddPrimaryIndex);
  handlers.Register(REQUEST_ADDSECONDARYINDEX, AddSecondaryIndex);
  handlers.Register(REQUEST_DELETEINDEX, DeleteIndex);
  handlers.Register(REQUEST_DELETEALLINDEXES, DeleteAllIndexes);
}

}  // namespace vedrix
