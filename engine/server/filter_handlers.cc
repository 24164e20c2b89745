// Filter handlers: add a filter given as a packed expression tree (read
// through the tree reader's checks) or one that asks the client about each
// record, drop, activate and deactivate a filter. Filters are named by ids
// of the session that belong to one cursor.
#include <cstdint>
#include <vector>

#include "engine/expr/pack.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/client_callbacks.h"
#include "engine/server/data_handlers.h"

namespace vedrix {
namespace {

// Clients before 4.11 send one more item with a new filter; from 4.06 on
// the activation reply carries the filter's execution time.
constexpr TEngineVersion kFilterExtraItemVersion = 41100;
constexpr TEngineVersion kFilterTimeVersion = 40600;
// The server-to-client callback that asks whether a record passes.

void AddExpressionFilter(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  const std::int32_t size = context.ReadCount(kMaxBlockBytes);
  const std::vector<std::uint8_t> packed = context.ReadBlock(static_cast<std::size_t>(size));
  context.Items().UnpackBoolean();  // free tokens: the server's copy is always freed
  const bool use_existing = context.Items().UnpackBoolean();
  if (context.ClientVersion() < kFilterExtraItemVersion) context.Items().SkipUnpack();
  const bool calculate_costs = context.Items().UnpackBoolean();
  const bool old_numbering = context.ClientVersion() <= kLastOldExpTokenTypeVersion;
  TExpTokenPtr tree;
  UnpackExpTokenTree(packed.data(), packed.size(), tree, old_numbering);
  if (tree == nullptr) GetEngineBase().RaiseError(kPackedTreeError);
  if (old_numbering) DecodeExpTokenTypes(tree.get());
  TAddFilterParams params;
  params.NextToken = tree.get();
  params.UseExisting = use_existing;
  params.CalculateCosts = calculate_costs;
  TFilter* filter = cursor.AddFilter(params);
  const std::int32_t id = context.Objects().AddFilter(context.LastCursorId(), filter);
  context.Reply().PackInt32(id);
  context.Reply().PackByte(static_cast<std::uint8_t>(filter != nullptr ? filter->OptimizeLevel() : olNone));
}

// Asks the client whether the record passes; no answer counts as "no".
bool AskClient(void* client_data, std::int32_t record_size, const std::uint8_t* record, std::int32_t record_number) {
  auto* objects = static_cast<TSessionObjects*>(client_data);
  TConnection* connection = objects->CurrentConnection();
  if (connection == nullptr) return false;
  const auto answer = connection->CallClient(
      kRecordFilterCallback,
      [&](TMessageWriter& writer) {
        writer.Pack(record, static_cast<std::size_t>(record_size));
        writer.PackInt32(record_number);
      },
      true);
  return answer != nullptr && answer->UnpackBoolean();
}

void AddCallbackFilter(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadCursor();
  const bool use_existing = context.Items().UnpackBoolean();
  if (context.ClientVersion() < kFilterExtraItemVersion) context.Items().SkipUnpack();
  context.Items().UnpackBoolean();  // calculate costs: nothing to rate in a callback
  TFilter* filter = cursor.AddFilter(&context.Objects(), AskClient, use_existing);
  context.Reply().PackInt32(context.Objects().AddFilter(context.LastCursorId(), filter));
}

TFilter* ReadFilter(THandlerContext& context) {
  return context.Objects().Filter(context.LastCursorId(), context.Items().UnpackInt32());
}

void DropFilter(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  const std::int32_t id = context.Items().UnpackInt32();
  TFilter* filter = context.Objects().Filter(context.LastCursorId(), id);
  cursor.DropFilter(filter);
  context.Objects().ForgetFilter(id);
  context.PackCursorInfo(cursor);
}

void ActivateFilter(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  cursor.ActivateFilter(ReadFilter(context));
  if (context.ClientVersion() >= kFilterTimeVersion) context.Reply().PackDouble(cursor.FilterExecutionTime());
  context.PackCursorInfo(cursor);
}

void DeactivateFilter(THandlerContext& context) {
  TLocalDataCursor& cursor = context.ReadPosition();
  cursor.DeactivateFilter(ReadFilter(context));
  context.PackCursorInfo(cursor);
}

}  // namespace

void RegisterFilterHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_ADDEXPRFILTER, AddExpressionFilter);
  handlers.Register(REQUEST_ADDCALLBACKFILTER, AddCallbackFilter);
  handlers.Register(REQUEST_DROPFILTER, DropFilter);
  handlers.Register(REQUEST_ACTIVATEFILTER, ActivateFilter);
  handlers.Register(REQUEST_DEACTIVATEFILTER, DeactivateFilter);
}

}  // namespace vedrix
