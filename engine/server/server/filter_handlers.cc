// Filter handlers: add a filter given as a packed expression tree (read
// through the tree reader's checks) or one that asks the client about each
// record, drop, activate and deactivate a filter. Filters are named by ids
// of the session that belong to one cursor.
#include <cstdint>

#include "engine/cursor/filter_state.h"
#include "engine/expr/pack.h"
#include "engine/cursor/filter_expression.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/filter_messages.h"

namespace vedrix {
namespace {

// A packed evaluation tree, read through the tree reader's checks (and
// renumbered for an old client).
TExpTokenPtr UnpackTree(THandlerContext& context, const TPackedTree& packed) {
  const bool old_numbering = context.ClientVersion() <= kLastOldExpTokenTypeVersion;
  TExpTokenPtr tree;
  UnpackExpTokenTree(packed.Bytes.data(), packed.Bytes.size(), tree, old_numbering);
  if (tree == nullptr) GetEngineBase().RaiseError(kPackedTreeError);
  if (old_numbering) DecodeExpTokenTypes(tree.get());
  return tree;
}

template <typename T>
T ReadItems(THandlerContext& context) {
  return UnpackMessage<T>(context.Items(), context.ClientVersion());
}
template <typename T>
void PackReply(THandlerContext& context, const T& reply) {
  PackMessage(context.Reply(), reply, context.ClientVersion());
}

void AddExpressionFilter(THandlerContext& context) {
  const auto request = ReadItems<TAddExpressionFilterRequest>(context);
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  TExpTokenPtr tree = UnpackTree(context, request.Tree);
  TAddFilterParams params;
  params.NextToken = tree.get();
  params.UseExisting = request.UseExisting;
  params.CalculateCosts = request.CalculateCosts;
  TFilter* filter = cursor.AddFilter(params);
  const std::int32_t id = context.Objects().AddFilter(context.LastCursorId(), filter);
  PackReply(context, TAddExpressionFilterReply{
                    id, static_cast<std::uint8_t>(filter != nullptr ? filter->OptimizeLevel() : olNone)});
}

// Asks the client whether the record passes; no answer counts as "no".
// The question names the filter after the record number (a client that
// does not read it asks its first callback filter).
bool AskClient(void* client_data, std::int32_t record_size, const std::uint8_t* record, std::int32_t record_number) {
  const auto* data = static_cast<const TSessionObjects::TCallbackFilterData*>(client_data);
  TConnection* connection = data->Objects->CurrentConnection();
  if (connection == nullptr) return false;
  const auto answer =
      AskClient<TRecordFilterAnswer>(*connection, kRecordFilterCallback, [&](TMessageWriter& writer) {
        PackMessage(writer, TRecordFilterCall{TWireBytes(record, record + record_size), record_number, data->Id},
                    connection->ClientVersion);
      });
  return answer && answer->Passes;
}

void AddCallbackFilter(THandlerContext& context) {
  const auto request = ReadItems<TAddCallbackFilterRequest>(context);
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  TFilter* filter = cursor.AddFilter(&context.Objects().NextCallbackFilterData(), AskClient, request.UseExisting);
  PackReply(context, TFilterId{context.Objects().AddFilter(context.LastCursorId(), filter)});
}

// The cursor a filter request names, put back where the client stands,
// and the filter: nullptr for filter 0, the null handle that stands for
// every filter of the cursor.
struct TNamedFilter {
  TCursorServices& Cursor;
  std::int32_t Id;
  TFilter* Filter;
};
TNamedFilter ReadFilterRequest(THandlerContext& context) {
  const auto request = ReadItems<TFilterRequest>(context);
  TCursorServices& cursor = context.PositionOf(request.Position);
  TFilter* filter = request.Filter == 0 ? nullptr : context.Objects().Filter(context.LastCursorId(), request.Filter);
  return {cursor, request.Filter, filter};
}

void DropFilter(THandlerContext& context) {
  const TNamedFilter named = ReadFilterRequest(context);
  named.Cursor.DropFilter(named.Filter);
  if (named.Id == 0) {
    context.Objects().ForgetCursorFilters(context.LastCursorId());
  } else {
    context.Objects().ForgetFilter(named.Id);
  }
  PackReply(context, TStateReply{CursorInfoOf(named.Cursor)});
}

void ActivateFilter(THandlerContext& context) {
  const TNamedFilter named = ReadFilterRequest(context);
  named.Cursor.ActivateFilter(named.Filter);
  PackReply(context, TActivateFilterReply{{named.Cursor.FilterExecutionTime()}, CursorInfoOf(named.Cursor)});
}

void DeactivateFilter(THandlerContext& context) {
  const TNamedFilter named = ReadFilterRequest(context);
  named.Cursor.DeactivateFilter(named.Filter);
  PackReply(context, TStateReply{CursorInfoOf(named.Cursor)});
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
