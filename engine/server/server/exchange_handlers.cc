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
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

// Clients from 4.17 on send the stream's mode (and the errors flag with a
// load); from 4.19 on a cached-update error carries the retry flag.
constexpr TEngineVersion kStreamModeVersion = 41700;

// A character sent as 16 bits; the engine's texts are single-byte.
char ReadCharacter(THandlerContext& context) {
  const std::uint16_t value = context.Items().UnpackWord();
  if (value > 0xFF) RaiseFramingError("character");
  return static_cast<char>(value);
}

// Runs an import (or an export) with the items that follow the position.
void RunTextExchange(THandlerContext& context, bool import) {
  TCursorServices& cursor = context.ReadPosition();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, import ? TDatabaseRight::drInsert : TDatabaseRight::drRead);
  std::string file_name;
  context.Items().UnpackString(file_name);
  const std::string path = ConfineExchangeFile(context, directory, file_name);
  const char delimiter = ReadCharacter(context);
  const std::vector<TFieldDefinition> fields = UnpackFieldDefinitions(context.Items());
  std::vector<const TFieldDefinition*> field_list;
  field_list.reserve(fields.size());
  for (const TFieldDefinition& field : fields) field_list.push_back(&field);
  std::string date_format;
  std::string time_format;
  context.Items().UnpackString(date_format);
  context.Items().UnpackString(time_format);
  const char decimal_separator = ReadCharacter(context);
  const bool headers = context.Items().UnpackBoolean();
  const bool progress = context.Items().UnpackBoolean();
  const TClientReports reports(context, cursor, {.Progress = progress});
  const auto count = static_cast<std::uint16_t>(field_list.size());
  std::int32_t moved = 0;
  if (import) {
    moved = cursor.ImportTable(path, delimiter, count, field_list.data(), date_format, time_format, decimal_separator, headers,
                       false);
  } else {
    moved = cursor.ExportTable(path, delimiter, count, field_list.data(), date_format, time_format, decimal_separator, headers,
                       false);
  }
  context.PackCursorInfo(cursor);
  // The records moved, after the state: a client that does not read it
  // ignores it.
  context.Reply().PackInt32(moved);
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
  const auto answer = context.Connection().CallClient(
      kCachedUpdateErrorCallback,
      [&](TMessageWriter& w) {
        const std::uint8_t* old = old_record != nullptr ? old_record : none.data();
        PackMessage(w,
                    TCachedUpdateErrorCall{TWireBytes(record, record + record_size), TWireBytes(old, old + record_size),
                                           record_number, operation, {retrying}, ErrorItemsOf(error)},
                    context.ClientVersion());
      },
      true);
  response = answer != nullptr ? UnpackMessage<TCachedUpdateErrorAnswer>(*answer, context.ClientVersion()).Response : 0;
}

void LoadFromStream(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drInsert);
  const std::int32_t size = context.ReadCount(kMaxBlockBytes);
  const std::vector<std::uint8_t> stream = context.ReadBlock(static_cast<std::size_t>(size));
  const bool modern = context.ClientVersion() >= kStreamModeVersion;
  const std::uint8_t mode = modern ? context.Items().UnpackByte() : 0;
  const bool progress = context.Items().UnpackBoolean();
  const bool send_errors = modern && context.Items().UnpackBoolean();
  const TClientReports reports(context, cursor, {.Progress = progress});
  const bool ask = send_errors && mode == 2;
  cursor.SetCacheErrorCallback(ask ? &context : nullptr, ask ? CacheErrorToClient : nullptr);
  const TScopeExit clear([&cursor] { cursor.SetCacheErrorCallback(nullptr, nullptr); });
  cursor.LoadFromStream(stream.data(), size, mode, false, false);
  context.PackCursorInfo(cursor);
}

void SaveToStream(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drRead);
  const std::uint8_t mode = context.ClientVersion() >= kStreamModeVersion ? context.Items().UnpackByte() : 0;
  const bool progress = context.Items().UnpackBoolean();
  std::vector<std::uint8_t> stream;
  {
    const TClientReports reports(context, cursor, {.Progress = progress});
    cursor.SaveToStream(stream, mode, false);
  }
  context.Reply().PackInt32(static_cast<std::int32_t>(stream.size()));
  context.Reply().Pack(stream.data(), stream.size());
  context.PackCursorInfo(cursor);
}

}  // namespace

void RegisterExchangeHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_IMPORTTABLE, ImportTable);
  handlers.Register(REQUEST_EXPORTTABLE, ExportTable);
  handlers.Register(REQUEST_LOADFROMSTREAM, LoadFromStream);
  handlers.Register(REQUEST_SAVETOSTREAM, SaveToStream);
}

}  // namespace vedrix
