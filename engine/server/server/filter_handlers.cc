// Filter handlers: add a filter given as a packed expression tree (read
// through the tree reader's checks) or one that asks the client about each
// record, drop, activate and deactivate a filter, and rate a packed tree
// against a cursor's indexes. Filters are named by ids
// of the session that belong to one cursor.
#include <cstdint>
#include <vector>

#include "engine/cursor/filter_state.h"
#include "engine/expr/pack.h"
#include "engine/cursor/filter_expression.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/data_handlers.h"

namespace vedrix {
namespace {

// Clients before 4.11 send one more item with a new filter; from 4.06 on
// the activation reply carries the filter's execution time.
constexpr TEngineVersion kFilterExtraItemVersion = 41100;
constexpr TEngineVersion kFilterTimeVersion = 40600;
// The server-to-client callback that asks whether a record passes.

// A packed evaluation tree of `size` bytes, read through the tree reader's
// checks (and renumbered for an old client).
TExpTokenPtr ReadPackedTree(THandlerContext& context, std::int32_t size) {
  const std::vector<std::uint8_t> packed = context.ReadBlock(static_cast<std::size_t>(size));
  const bool old_numbering = context.ClientVersion() <= kLastOldExpTokenTypeVersion;
  TExpTokenPtr tree;
  UnpackExpTokenTree(packed.data(), packed.size(), tree, old_numbering);
  if (tree == nullptr) GetEngineBase().RaiseError(kPackedTreeError);
  if (old_numbering) DecodeExpTokenTypes(tree.get());
  return tree;
}

// Every node of a rated tree: the node, its operands, then its arguments.
void PackRatings(TMessageWriter& reply, const TExpToken* node) {
  if (node == nullptr) return;
  reply.PackByte(static_cast<std::uint8_t>(node->FOptimizeLevel));
  reply.PackInt32(node->FOptimizeCount);
  reply.PackInt64(node->FOptimizeCost);
  PackRatings(reply, node->LeftExpToken());
  PackRatings(reply, node->RightExpToken());
  for (std::size_t i = 0; i < node->ArgumentCount(); ++i) PackRatings(reply, node->GetArgumentExpToken(i));
}

std::int32_t CountNodes(const TExpToken* node) {
  if (node == nullptr) return 0;
  std::int32_t count = 1 + CountNodes(node->LeftExpToken()) + CountNodes(node->RightExpToken());
  for (std::size_t i = 0; i < node->ArgumentCount(); ++i) count += CountNodes(node->GetArgumentExpToken(i));
  return count;
}

// Rates a tree against the cursor's indexes, as a filter of it would be
// rated, without adding a filter; the reply lists each node's rating.
void RateExpression(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TExpTokenPtr tree = ReadPackedTree(context, context.ReadCount(kMaxBlockBytes));
  const bool calculate_costs = context.Items().UnpackBoolean();
  cursor.GetExpressionOptimizeLevel(tree.get(), calculate_costs);
  context.Reply().PackInt32(CountNodes(tree.get()));
  PackRatings(context.Reply(), tree.get());
}

void AddExpressionFilter(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::int32_t size = context.ReadCount(kMaxBlockBytes);
  TExpTokenPtr tree = ReadPackedTree(context, size);
  context.Items().UnpackBoolean();  // free tokens: the server's copy is always freed
  const bool use_existing = context.Items().UnpackBoolean();
  if (context.ClientVersion() < kFilterExtraItemVersion) context.Items().SkipUnpack();
  const bool calculate_costs = context.Items().UnpackBoolean();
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
// The question names the filter after the record number (a client that
// does not read it asks its first callback filter).
bool AskClient(void* client_data, std::int32_t record_size, const std::uint8_t* record, std::int32_t record_number) {
  const auto* data = static_cast<const TSessionObjects::TCallbackFilterData*>(client_data);
  TConnection* connection = data->Objects->CurrentConnection();
  if (connection == nullptr) return false;
  const auto answer = connection->CallClient(
      kRecordFilterCallback,
      [&](TMessageWriter& writer) {
        writer.Pack(record, static_cast<std::size_t>(record_size));
        writer.PackInt32(record_number);
        writer.PackInt32(data->Id);
      },
      true);
  return answer != nullptr && answer->UnpackBoolean();
}

void AddCallbackFilter(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const bool use_existing = context.Items().UnpackBoolean();
  if (context.ClientVersion() < kFilterExtraItemVersion) context.Items().SkipUnpack();
  context.Items().UnpackBoolean();  // calculate costs: nothing to rate in a callback
  TFilter* filter = cursor.AddFilter(&context.Objects().NextCallbackFilterData(), AskClient, use_existing);
  context.Reply().PackInt32(context.Objects().AddFilter(context.LastCursorId(), filter));
}

// The filter a request names; nullptr for filter 0, the null handle that
// stands for every filter of the cursor.
TFilter* ReadFilter(THandlerContext& context) {
  const std::int32_t id = context.Items().UnpackInt32();
  if (id == 0) return nullptr;
  return context.Objects().Filter(context.LastCursorId(), id);
}

void DropFilter(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  const std::int32_t id = context.Items().UnpackInt32();
  TFilter* filter = id == 0 ? nullptr : context.Objects().Filter(context.LastCursorId(), id);
  cursor.DropFilter(filter);
  if (id == 0) {
    context.Objects().ForgetCursorFilters(context.LastCursorId());
  } else {
    context.Objects().ForgetFilter(id);
  }
  context.PackCursorInfo(cursor);
}

void ActivateFilter(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
  cursor.ActivateFilter(ReadFilter(context));
  if (context.ClientVersion() >= kFilterTimeVersion) context.Reply().PackDouble(cursor.FilterExecutionTime());
  context.PackCursorInfo(cursor);
}

void DeactivateFilter(THandlerContext& context) {
  TCursorServices& cursor = context.ReadPosition();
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
  handlers.Register(REQUEST_GETFILTEROPTIMIZELEVEL, RateExpression);
}

}  // namespace vedrix
