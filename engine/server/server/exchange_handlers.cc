// Exchange handlers: import and export of delimited text files inside the
// database's folder, and the binary table stream in both directions. The
// rights come first, every file name is confined to the folder (and may
// not name a table file), and the stream's size is checked against the
// request before anything is allocated.
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/table_handler_support.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/exchange_messages.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

// Runs an import (or an export).
void RunTextExchange(THandlerContext& context, bool import) {
  const auto request = UnpackMessage<TTextExchangeRequest>(context.Items());
  TCursorServices& cursor = context.PositionOf(request.Position);
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, import ? TDatabaseRight::drInsert : TDatabaseRight::drRead);
  const std::string path = ConfineExchangeFile(context, directory, request.FileName);
  std::vector<const TFieldDefinition*> field_list;
  field_list.reserve(request.Fields.Items.size());
  for (const TFieldDefinition& field : request.Fields.Items) field_list.push_back(&field);
  const TClientReports reports(context, cursor, {.Progress = request.Progress});
  const auto count = static_cast<std::uint16_t>(field_list.size());
  const char delimiter = request.Delimiter.Value;
  const char decimal_separator = request.DecimalSeparator.Value;
  std::int32_t moved = 0;
  if (import) {
    moved = cursor.ImportTable(path, delimiter, count, field_list.data(), request.DateFormat, request.TimeFormat,
                               decimal_separator, request.Headers, false);
  } else {
    moved = cursor.ExportTable(path, delimiter, count, field_list.data(), request.DateFormat, request.TimeFormat,
                               decimal_separator, request.Headers, false);
  }
  // The records moved, after the state: a client that does not read it
  // ignores it.
  PackMessage(context.Reply(), TTextExchangeReply{CursorInfoOf(cursor), moved});
}

void ImportTable(THandlerContext& context) { RunTextExchange(context, true); }
void ExportTable(THandlerContext& context) { RunTextExchange(context, false); }

// Asks the client what to do with a change the stream could not apply; no
// answer fails the change.
void CacheErrorToClient(void* client_data, std::int32_t record_number, std::uint16_t record_size,
                        std::uint8_t* record, std::uint8_t* old_record, const std::exception& error,
                        std::uint8_t operation, bool retrying, std::uint8_t& response) {
  THandlerContext& context = *static_cast<THandlerContext*>(client_data);
  const std::vector<std::uint8_t> none(record_size, 0);
  const auto answer = AskClient<TCachedUpdateErrorAnswer>(
      context.Connection(), kCachedUpdateErrorCallback, [&](TMessageWriter& w) {
        const std::uint8_t* old = old_record != nullptr ? old_record : none.data();
        PackMessage(w,
                    TCachedUpdateErrorCall{TWireBytes(record, record + record_size), TWireBytes(old, old + record_size),
                                           record_number, operation, {retrying}, ErrorItemsOf(error)},
                    context.ClientVersion());
      });
  response = answer ? answer->Response : 0;
}

void LoadFromStream(THandlerContext& context) {
  const auto request = UnpackMessage<TLoadStreamRequest>(context.Items(), context.ClientVersion());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drInsert);
  // The stream is kept apart from the request's buffer, which a nested
  // request during a callback may reuse.
  const std::vector<std::uint8_t> stream(request.Stream.Bytes.begin(), request.Stream.Bytes.end());
  const std::uint8_t mode = request.Mode.Value;
  const TClientReports reports(context, cursor, {.Progress = request.Progress});
  const bool ask = request.SendErrors.Value && mode == 2;
  cursor.SetCacheErrorCallback(ask ? &context : nullptr, ask ? CacheErrorToClient : nullptr);
  const TScopeExit clear([&cursor] { cursor.SetCacheErrorCallback(nullptr, nullptr); });
  cursor.LoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()), mode, false, false);
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

void SaveToStream(THandlerContext& context) {
  const auto request = UnpackMessage<TSaveStreamRequest>(context.Items(), context.ClientVersion());
  TCursorServices& cursor = context.PositionOf(request.Position);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drRead);
  std::vector<std::uint8_t> stream;
  {
    const TClientReports reports(context, cursor, {.Progress = request.Progress});
    if (request.CachedUpdatesSource.value_or(false)) {
      cursor.RequireCachedUpdates().SaveCachedUpdatesSource(stream);
    } else {
      cursor.SaveToStream(stream, request.Mode.Value, false);
    }
  }
  TSaveStreamReply reply;
  reply.Stream.Bytes = stream;
  reply.State = CursorInfoOf(cursor);
  PackMessage(context.Reply(), reply);
}

}  // namespace

void RegisterExchangeHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_IMPORTTABLE, ImportTable);
  handlers.Register(REQUEST_EXPORTTABLE, ExportTable);
  handlers.Register(REQUEST_LOADFROMSTREAM, LoadFromStream);
  handlers.Register(REQUEST_SAVETOSTREAM, SaveToStream);
}

}  // namespace vedrix
